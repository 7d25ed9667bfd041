#pragma once

#include <QLocale>
#include <QString>

// The numeric date ("yMd") and hour-minute ("Hm") patterns of the app's
// languages as the CLDR gives them (ICU 72), and their Qt forms. QLocale's
// short formats are not these patterns. Unknown languages get English.
namespace LocalePatterns {
QString cldrDate(const QLocale &locale);
QString cldrTime(const QLocale &locale);
// A CLDR pattern as a QLocale/QDateTime format string ("y" is a full year).
QString toQtFormat(const QString &cldr);
// The date pattern with two-digit day and month ("M/d/y" -> "MM/dd/y").
QString widenDayMonth(QString cldr);
// Qt formats ready for QLocale::toString.
QString dateFormat(const QLocale &locale);
QString timeFormat(const QLocale &locale);
} // namespace LocalePatterns
