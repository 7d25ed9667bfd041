#include "keychain/keychain_loader.h"

#include "utils/program_module.h"

namespace {

struct Module {
    KeychainFunctions functions;
    QString error;
};

Module load()
{
    Module m;
    // Never unloaded: a request may still be answered when the caller is gone.
    const QList<QFunctionPointer> entries =
        openProgramModule(QStringLiteral(ALTROVA_KEYCHAIN_MODULE_NAME), QStringLiteral(ALTROVA_KEYCHAIN_MODULE),
                          {kKeychainReadSymbol, kKeychainWriteSymbol}, &m.error);
    if (entries.size() == 2) {
        m.functions.read = reinterpret_cast<KeychainReadFunction>(entries[0]);
        m.functions.write = reinterpret_cast<KeychainWriteFunction>(entries[1]);
    }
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
