#pragma once

#include <QString>

#include <functional>

// All the app sees of the module that talks to the system's credential store
// (qtkeychain and the D-Bus secret service under it). The app opens the module
// at the first secret it reads or writes, so none of it loads at start.

struct KeychainReply {
    enum class Status { ok, notFound, failed };
    Status status = Status::failed;
    QString text;  // the secret read
    QString error; // the store's text when failed
};

// Called once, on the thread that started the request, when the store answers.
using KeychainDone = std::function<void(const KeychainReply &)>;

// Never a clear-text fallback: without a usable store the request fails.
using KeychainReadFunction = void (*)(const QString &service, const QString &key, KeychainDone done);
using KeychainWriteFunction = void (*)(const QString &service, const QString &key, const QString &value,
                                       KeychainDone done);

inline constexpr char kKeychainReadSymbol[] = "altrova_keychain_read";
inline constexpr char kKeychainWriteSymbol[] = "altrova_keychain_write";
