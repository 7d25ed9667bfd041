#pragma once

#include "views/usb/usb_dialogs.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// A cached firmware archive as the reflash reads it: its flavor folders, each
// with the first ".bin" it holds in archive order, which is the one offered
// and the one flashed.
class CachedFirmwareArchive {
public:
    virtual ~CachedFirmwareArchive() = default;

    // Reads and decodes the file; fails when it cannot be read or is no archive.
    static std::unique_ptr<CachedFirmwareArchive> open(const QString &path);

    // The flavor folders by name in character-code order.
    virtual QList<FirmwareChoice> choices() const = 0;
    // The image offered for that folder; fails when it cannot be read.
    virtual QByteArray firmware(const QString &dirName) const = 0;
};
