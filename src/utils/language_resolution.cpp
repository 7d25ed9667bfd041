/*
 * Matches wanted locale names to the interface languages by their lower-case code alone, so
 * "de-AT" and "DE" both select "de".
 */
#include "utils/language_resolution.h"

const QStringList &supportedLanguages()
{
    static const QStringList languages{QStringLiteral("cs"), QStringLiteral("de"), QStringLiteral("en"),
                                       QStringLiteral("es"), QStringLiteral("fr"), QStringLiteral("it")};
    return languages;
}

QString languageCodeOf(const QString &localeName)
{
    const QString trimmed = localeName.trimmed();
    // Without a separator the whole trimmed name is the code; "pt_BR" stops at i = 2 and leaves
    // "pt".
    qsizetype end = trimmed.size();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == QLatin1Char('-') || trimmed[i] == QLatin1Char('_') || trimmed[i] == QLatin1Char('.')
            || trimmed[i] == QLatin1Char('@')) {
            end = i;
            break;
        }
    }
    return trimmed.left(end).toLower();
}

QString resolveLanguage(const QStringList &preferred, const QStringList &supported)
{
    for (const QString &wanted : preferred) {
        const QString code = languageCodeOf(wanted);
        // A blank name, or one that begins with a separator, has no code and must not match an
        // equally empty entry.
        if (code.isEmpty())
            continue;
        for (const QString &offered : supported) {
            if (languageCodeOf(offered) == code)
                return offered;
        }
    }
    // English is returned even when the supported list does not hold it.
    return QStringLiteral("en");
}
