/*
 * Tries the candidate paths in turn and returns the entry points of the first library that loads
 * and has every symbol. Reasons for failure are gathered on the way and reported only when no
 * candidate succeeds.
 */
#include "utils/program_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

QList<QFunctionPointer> openProgramModule(const QString &fileName, const QString &builtPath,
                                          const QList<const char *> &symbols, QString *error,
                                          QLibrary::LoadHints hints)
{
    QStringList paths{QDir(QCoreApplication::applicationDirPath()).filePath(fileName)};
    // When the program runs from the build folder both paths can name one file, which is then
    // tried once.
    if (QFileInfo(builtPath).absoluteFilePath() != QFileInfo(paths.first()).absoluteFilePath())
        paths << builtPath;

    QStringList failures;
    for (const QString &path : paths) {
        if (!QFileInfo::exists(path))
            continue;
        // Destroying a QLibrary does not unload it, so the returned pointers outlive this local.
        // Hints must be set before load().
        QLibrary library(path);
        library.setLoadHints(hints);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        QList<QFunctionPointer> found;
        QStringList missing;
        for (const char *symbol : symbols) {
            const QFunctionPointer entry = library.resolve(symbol);
            if (!entry)
                missing << QLatin1String(symbol);
            // Added even when null, so that positions match the symbols; the list is returned only
            // if none is missing.
            found << entry;
        }
        if (missing.isEmpty())
            return found;
        failures << path + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "));
    }
    if (error)
        *error = failures.isEmpty() ? QStringLiteral("%1 not found").arg(fileName) : failures.join(QStringLiteral("; "));
    return {};
}
