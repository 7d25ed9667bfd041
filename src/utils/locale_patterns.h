#pragma once

#include <QString>

// Date and time patterns of the app's languages, as Qt format strings. The
// toolkit's own short formats differ from these, so they come from a table.
namespace LocalePatterns {

// The 24-hour hour-and-minute pattern (CLDR skeleton "Hm") of a language
// ("cs", "de", "en", "es", "fr", "it"); English for any other.
QString hourMinute(const QString &language);

// The numeric year-month-day pattern (CLDR skeleton "yMd") widened to a
// two-digit day and month; English for any other language.
QString yearMonthDay(const QString &language);

// Widens a CLDR date pattern: when it holds no "dd" every "d" becomes "dd",
// then when it holds no "MM" every "M" becomes "MM"; a lone "y" (the full year)
// becomes Qt's "yyyy".
QString widenedQtDatePattern(QString cldrPattern);

} // namespace LocalePatterns
