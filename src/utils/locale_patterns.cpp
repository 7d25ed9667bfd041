/*
 * Looks up a language's time and date patterns in a fixed table. The time pattern is returned as
 * stored, while the date pattern passes through the widening step first.
 */
#include "utils/locale_patterns.h"

#include <QHash>
#include <QRegularExpression>

namespace {
struct Patterns {
    const char *hm;
    const char *ymd;
};

// From the CLDR data of ICU 72.
const QHash<QString, Patterns> &table()
{
    static const QHash<QString, Patterns> patterns{
        {QStringLiteral("cs"), {"H:mm", "d. M. y"}},  {QStringLiteral("de"), {"HH:mm", "d.M.y"}},
        {QStringLiteral("en"), {"HH:mm", "M/d/y"}},   {QStringLiteral("es"), {"H:mm", "d/M/y"}},
        {QStringLiteral("fr"), {"HH:mm", "dd/MM/y"}}, {QStringLiteral("it"), {"HH:mm", "d/M/y"}},
    };
    return patterns;
}

const Patterns &patternsOf(const QString &language)
{
    const auto it = table().constFind(language);
    // The English entry must stay in the table, because its iterator is dereferenced without a
    // check.
    return it != table().constEnd() ? *it : *table().constFind(QStringLiteral("en"));
}
} // namespace

namespace LocalePatterns {

QString hourMinute(const QString &language)
{
    return QString::fromLatin1(patternsOf(language).hm);
}

QString yearMonthDay(const QString &language)
{
    return widenedQtDatePattern(QString::fromLatin1(patternsOf(language).ymd));
}

QString widenedQtDatePattern(QString pattern)
{
    // The check keeps an existing "dd" from growing to "dddd", which Qt reads as a day name.
    // "d.M.y" ends as "dd.MM.yyyy".
    if (!pattern.contains(QStringLiteral("dd")))
        pattern.replace(QLatin1Char('d'), QStringLiteral("dd"));
    if (!pattern.contains(QStringLiteral("MM")))
        pattern.replace(QLatin1Char('M'), QStringLiteral("MM"));
    // The lookarounds skip "yy" and "yyyy", so widening a pattern twice changes nothing more.
    static const QRegularExpression loneYear(QStringLiteral("(?<!y)y(?!y)"));
    pattern.replace(loneYear, QStringLiteral("yyyy"));
    return pattern;
}

} // namespace LocalePatterns
