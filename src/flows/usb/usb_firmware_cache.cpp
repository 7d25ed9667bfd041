#include "flows/usb/usb_firmware_cache.h"

#include "utils/archive/flavor_folders.h"
#include "utils/failures.h"

#include <QFile>

CachedFirmwareArchive CachedFirmwareArchive::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException(file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw GeneralException(file.errorString());
    // The cached archives are the plain ones.
    return CachedFirmwareArchive(FirmwareArchive::open(bytes));
}

QList<FirmwareChoice> CachedFirmwareArchive::choices() const
{
    const QList<FirmwareArchive::Entry> &entries = m_archive.entries();
    // Only the folders and their images: the descriptions are not read here.
    const QList<FirmwareFlavor> flavors = scanFlavorFolders(entries, [](int) { return QByteArray(); });
    QList<FirmwareChoice> out;
    for (const FirmwareFlavor &flavor : flavors) {
        // The first image, not the scanner's last: the one that firmware() flashes.
        const int index = flavorImageIndex(entries, flavor.dirName);
        out.append({flavor.dirName, archiveFileName(entries.at(index).name)});
    }
    return out;
}

QByteArray CachedFirmwareArchive::firmware(const QString &dirName) const
{
    const int index = flavorImageIndex(m_archive.entries(), dirName);
    if (index < 0)
        throw ArchiveException(QStringLiteral("No se encontró el archivo .bin correspondiente"));
    return m_archive.read(index);
}
