#pragma once

#include "utils/archive/firmware_archive.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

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

namespace FirmwareZipOpening {
// The archive opened and proved with the password, or none on any failure.
std::optional<FirmwareArchive> tryPassword(const QByteArray &bytes, const QString &password);
QString wrongPasswordText();
} // namespace FirmwareZipOpening

// Opens a firmware archive. A plain archive opens at once (its failure reaches
// the caller). A beta archive opens with the stored password when that still
// works, else with one the user types, asked again until it works; the one
// that worked is stored. None when the user cancelled or `guard` (a flow's
// ScreenGuard or a view's ViewGuard, checked before and after every question)
// says the asking screen is gone.
template <class Guard>
QCoro::Task<std::optional<FirmwareZip>> openFirmwareZipAsking(QByteArray bytes, bool isBeta, SecretStore &secrets,
                                                              ZipPasswordAsk ask, Guard guard)
{
    if (!isBeta) {
        FirmwareZip plain{FirmwareArchive::open(bytes), std::nullopt};
        co_return plain;
    }
    std::optional<QString> stored;
    try {
        stored = co_await secrets.readSecret(kBetaZipPasswordKey);
    } catch (const std::exception &error) {
        // No keyring or a failed read: as if nothing were stored.
        debugPrint(QStringLiteral("[BetaZip] stored password not available: ") + failureText(error));
    }
    if (stored && !stored->isEmpty()) {
        if (std::optional<FirmwareArchive> archive = FirmwareZipOpening::tryPassword(bytes, *stored)) {
            FirmwareZip opened{*archive, stored};
            co_return opened;
        }
    }
    QString errorText;
    QString initialText = stored.value_or(QString());
    while (guard) {
        std::optional<QString> typed = co_await ask(errorText, initialText);
        if (!guard || !typed)
            co_return std::nullopt;
        if (std::optional<FirmwareArchive> archive = FirmwareZipOpening::tryPassword(bytes, *typed)) {
            try {
                co_await secrets.writeSecret(kBetaZipPasswordKey, *typed);
            } catch (const std::exception &error) {
                debugPrint(QStringLiteral("[BetaZip] storing the password failed: ") + failureText(error));
            }
            FirmwareZip opened{*archive, typed};
            co_return opened;
        }
        errorText = FirmwareZipOpening::wrongPasswordText();
        initialText = *typed;
    }
    co_return std::nullopt;
}
