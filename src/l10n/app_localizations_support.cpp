/*
 * Holds the string table in use for the whole process and picks tables by locale. Callers reach
 * the table through of(), which returns a plain reference, while setCurrent() swaps the table
 * behind it. The delegate checks a locale by its language code and loads its table, but loading
 * alone does not make that table current.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_en.h"

#include <vector>

namespace {

struct CurrentTable {
    std::shared_ptr<const AppLocalizations> table = std::make_shared<AppLocalizationsEn>();
    // Replaced tables stay here until the process ends, so references handed out earlier by of()
    // remain valid.
    std::vector<std::shared_ptr<const AppLocalizations>> retired;
};

CurrentTable &current()
{
    static CurrentTable holder;
    return holder;
}

} // namespace

const AppLocalizations &AppLocalizations::of(const QObject *context)
{
    Q_UNUSED(context);
    return *current().table;
}

void AppLocalizations::setCurrent(std::shared_ptr<const AppLocalizations> table)
{
    // A null table is ignored because of() dereferences the current one unchecked.
    if (!table)
        return;
    auto &holder = current();
    if (table == holder.table)
        return;
    holder.retired.push_back(std::move(holder.table));
    holder.table = std::move(table);
}

const AppLocalizationsDelegate &AppLocalizations::delegate()
{
    static const AppLocalizationsDelegate instance;
    return instance;
}

QString AppLocalizations::languageCode(const QLocale &locale)
{
    // Territory plays no part: de_AT and de_DE both give "de".
    return QLocale::languageToCode(locale.language(), QLocale::ISO639Part1);
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale) const
{
    return AppLocalizations::supportedLanguageCodes().contains(AppLocalizations::languageCode(locale));
}

QCoro::Task<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const QLocale &locale) const
{
    co_return std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(locale));
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate &) const
{
    return false;
}

UnsupportedLocaleError::UnsupportedLocaleError(const QLocale &locale)
    : AppFailure(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                                "This is likely an issue with the tool that generated the string tables. "
                                "Please report it, with the steps that led to it.")
                     .arg(locale.name()))
{
}

QString UnsupportedLocaleError::toString() const
{
    return QStringLiteral("UnsupportedLocaleError: ") + message();
}
