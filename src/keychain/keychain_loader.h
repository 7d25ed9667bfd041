#pragma once

#include "keychain/keychain_module.h"

// The credential store module's functions, opened at the first call and kept;
// both null with the reason in *error when it cannot be opened.
struct KeychainFunctions {
    KeychainReadFunction read = nullptr;
    KeychainWriteFunction write = nullptr;
};
KeychainFunctions keychainFunctions(QString *error);
