#include "flows/firmware/firmware_zip_opening.h"

#include "l10n/app_localizations.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

namespace {
// With a wrong password the first encrypted image fails to read. A plain
// image listed first (the web UI) would pass any password, so encrypted
// ones come first.
void probeDecrypt(const FirmwareArchive &archive)
{
    int firstBin = -1;
    for (int i = 0; i < archive.entries().size(); ++i) {
        const FirmwareArchive::Entry &entry = archive.entries().at(i);
        if (entry.isFolder || !entry.name.endsWith(QLatin1String(".bin")))
            continue;
        if (entry.isEncrypted) {
            archive.read(i);
            return;
        }
        if (firstBin < 0)
            firstBin = i;
    }
    if (firstBin >= 0)
        archive.read(firstBin);
}

// The archive opened and proved with the password, or none on any failure.
std::optional<FirmwareArchive> tryDecrypt(const QByteArray &bytes, const QString &password)
{
    try {
        FirmwareArchive archive = FirmwareArchive::open(bytes, password);
        probeDecrypt(archive);
        return archive;
    } catch (...) {
        return std::nullopt;
    }
}
} // namespace

QCoro::Task<std::optional<FirmwareZip>> openFirmwareZipAsking(QByteArray bytes, bool isBeta, SecretStore &secrets,
                                                              ZipPasswordAsk ask, std::function<bool()> stillShown)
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
        if (std::optional<FirmwareArchive> archive = tryDecrypt(bytes, *stored)) {
            FirmwareZip opened{*archive, stored};
            co_return opened;
        }
    }
    QString errorText;
    QString initialText = stored.value_or(QString());
    while (stillShown()) {
        std::optional<QString> typed = co_await ask(errorText, initialText);
        if (!stillShown() || !typed)
            co_return std::nullopt;
        if (std::optional<FirmwareArchive> archive = tryDecrypt(bytes, *typed)) {
            try {
                co_await secrets.writeSecret(kBetaZipPasswordKey, *typed);
            } catch (const std::exception &error) {
                debugPrint(QStringLiteral("[BetaZip] storing the password failed: ") + failureText(error));
            }
            FirmwareZip opened{*archive, typed};
            co_return opened;
        }
        errorText = AppLocalizations::of().betaZipPasswordIncorrect();
        initialText = *typed;
    }
    co_return std::nullopt;
}
