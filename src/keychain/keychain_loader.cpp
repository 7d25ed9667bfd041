#include "keychain/keychain_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace {

struct Module {
    KeychainFunctions functions;
    QString error;
};

QStringList candidates()
{
    // Beside the executable first (an installed app), then where the build put it.
    QStringList paths{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ALTROVA_KEYCHAIN_MODULE_NAME))};
    const QString built = QStringLiteral(ALTROVA_KEYCHAIN_MODULE);
    if (QFileInfo(built).absoluteFilePath() != QFileInfo(paths.first()).absoluteFilePath())
        paths << built;
    return paths;
}

Module load()
{
    Module m;
    QStringList failures;
    for (const QString &path : candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        // Never unloaded: a request may still be answered when the caller is gone.
        QLibrary library(path);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        m.functions.read = reinterpret_cast<KeychainReadFunction>(library.resolve(kKeychainReadSymbol));
        m.functions.write = reinterpret_cast<KeychainWriteFunction>(library.resolve(kKeychainWriteSymbol));
        if (m.functions.read && m.functions.write)
            return m;
        m.functions = {};
        failures << path + QStringLiteral(" lacks ") + QLatin1String(kKeychainReadSymbol) + QStringLiteral(" or ")
                        + QLatin1String(kKeychainWriteSymbol);
    }
    m.error = failures.isEmpty() ? QStringLiteral("%1 not found").arg(QStringLiteral(ALTROVA_KEYCHAIN_MODULE_NAME))
                                 : failures.join(QStringLiteral("; "));
    return m;
}

} // namespace

KeychainFunctions keychainFunctions(QString *error)
{
    // The UI thread asks; opened once.
    static const Module module = load();
    if (error)
        *error = module.error;
    return module.functions;
}
