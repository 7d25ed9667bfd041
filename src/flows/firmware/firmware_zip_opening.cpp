#include "flows/firmware/firmware_zip_opening.h"

#include "l10n/app_localizations.h"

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
} // namespace

std::optional<FirmwareArchive> FirmwareZipOpening::tryPassword(const QByteArray &bytes, const QString &password)
{
    try {
        FirmwareArchive archive = FirmwareArchive::open(bytes, password);
        probeDecrypt(archive);
        return archive;
    } catch (...) {
        return std::nullopt;
    }
}

QString FirmwareZipOpening::wrongPasswordText()
{
    return AppLocalizations::of().betaZipPasswordIncorrect();
}
