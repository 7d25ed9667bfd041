#pragma once

#include "utils/archive/firmware_archive.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// An opened firmware archive and the password that opened it (none for a plain one).
struct FirmwareZip {
    FirmwareArchive archive;
    std::optional<QString> password;
};

// Where the last password that opened a beta archive is kept, protected by
// the operating system. Reads and writes may fail (no keyring, say).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when nothing is stored under the key.
    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<void> writeSecret(QString key, QString value) = 0;
};

inline const QString kBetaZipPasswordKey = QStringLiteral("beta_fw_zip_password");

// Asks the user for an archive password: the text confirmed, or none for Cancel.
using ZipPasswordAsk = std::function<QCoro::Task<std::optional<QString>>(QString errorText, QString initialText)>;

// Opens a firmware archive. A plain archive opens at once (its failure reaches
// the caller). A beta archive opens with the stored password when that still
// works, else with one the user types, asked again until it works; the one
// that worked is stored. None when the user cancelled or `stillShown` (asked
// after every wait) says the asking screen is gone.
QCoro::Task<std::optional<FirmwareZip>> openFirmwareZipAsking(QByteArray bytes, bool isBeta, SecretStore &secrets,
                                                              ZipPasswordAsk ask, std::function<bool()> stillShown);
