#include "utils/locale_patterns.h"

#include <QHash>

namespace LocalePatterns {
namespace {

struct Patterns {
    const char16_t *date;
    const char16_t *time;
};

const Patterns &patternsOf(const QLocale &locale)
{
    // Taken from ICU 72's DateTimePatternGenerator, skeletons "yMd" and "Hm".
    static const QHash<QLocale::Language, Patterns> table{
        {QLocale::Czech, {u"d. M. y", u"H:mm"}},    {QLocale::German, {u"d.M.y", u"HH:mm"}},
        {QLocale::English, {u"M/d/y", u"HH:mm"}},   {QLocale::Spanish, {u"d/M/y", u"H:mm"}},
        {QLocale::French, {u"dd/MM/y", u"HH:mm"}},  {QLocale::Italian, {u"d/M/y", u"HH:mm"}},
    };
    const auto found = table.constFind(locale.language());
    return found != table.constEnd() ? *found : *table.constFind(QLocale::English);
}

} // namespace

QString cldrDate(const QLocale &locale)
{
    return QString::fromUtf16(patternsOf(locale).date);
}

QString cldrTime(const QLocale &locale)
{
    return QString::fromUtf16(patternsOf(locale).time);
}

QString toQtFormat(const QString &cldr)
{
    // The letters these patterns use mean the same in Qt except the year: a
    // lone CLDR "y" is the full year, Qt's "y" is not a field at all.
    QString out;
    for (qsizetype i = 0; i < cldr.size();) {
        qsizetype run = 1;
        while (i + run < cldr.size() && cldr[i + run] == cldr[i])
            ++run;
        if (cldr[i] == u'y' && run != 2)
            out += QStringLiteral("yyyy");
        else
            out += cldr.mid(i, run);
        i += run;
    }
    return out;
}

QString widenDayMonth(QString cldr)
{
    if (!cldr.contains(QStringLiteral("dd")))
        cldr.replace(u'd', QStringLiteral("dd"));
    if (!cldr.contains(QStringLiteral("MM")))
        cldr.replace(u'M', QStringLiteral("MM"));
    return cldr;
}

QString dateFormat(const QLocale &locale)
{
    return toQtFormat(widenDayMonth(cldrDate(locale)));
}

QString timeFormat(const QLocale &locale)
{
    return toQtFormat(cldrTime(locale));
}

} // namespace LocalePatterns
