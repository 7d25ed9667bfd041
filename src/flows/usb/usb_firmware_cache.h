#pragma once

#include "utils/archive/firmware_archive.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One flavor folder of a firmware archive and the image that would be flashed from it.
struct FirmwareChoice {
    QString dirName;
    QString binName;
};

// A cached firmware archive as the reflash reads it: its flavor folders, each
// with the first ".bin" it holds in archive order, which is both the image
// offered and the one flashed.
class CachedFirmwareArchive {
public:
    // Reads and lists the file; fails when it cannot be read or is no archive.
    static CachedFirmwareArchive open(const QString &path);

    // The flavor folders by name in character-code order.
    QList<FirmwareChoice> choices() const;
    // The image offered for that folder; fails when it cannot be read.
    QByteArray firmware(const QString &dirName) const;

private:
    explicit CachedFirmwareArchive(FirmwareArchive archive) : m_archive(std::move(archive)) {}

    FirmwareArchive m_archive;
};
