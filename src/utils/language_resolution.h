#pragma once

#include <QString>
#include <QStringList>

// The languages of the user interface, in the order they are offered.
const QStringList &supportedLanguages();

// The language code of a locale name ("de-AT", "pt_BR", "fr" -> "de", "pt", "fr").
QString languageCodeOf(const QString &localeName);

// The first supported language whose code equals the code of a preferred
// language (country and script ignored), trying the preferred ones in order;
// English when none matches or nothing is preferred.
QString resolveLanguage(const QStringList &preferred, const QStringList &supported = supportedLanguages());
