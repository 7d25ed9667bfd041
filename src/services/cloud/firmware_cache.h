#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class PreferencesStore;

// The preferences record of one cached firmware archive (stable or beta, Wi-Fi
// or Bluetooth), read one field at a time: each read is a wait of its own.
class FirmwareCacheRecord {
public:
    FirmwareCacheRecord(PreferencesStore &store, bool beta, bool ble);

    // Where the archive was saved.
    QCoro::Task<std::optional<QString>> path() const { return read(QStringLiteral("_path")); }
    // The archive's name on the server, as the firmware list gives it.
    QCoro::Task<std::optional<QString>> file() const { return read(QStringLiteral("_file")); }
    QCoro::Task<std::optional<QString>> date() const { return read(QStringLiteral("_date")); }
    // The server's hash of the archive when it was fetched.
    QCoro::Task<std::optional<QString>> hash() const { return read(QStringLiteral("_hash")); }

private:
    QCoro::Task<std::optional<QString>> read(const QString &field) const;

    PreferencesStore &m_store;
    QString m_prefix;
};
