#pragma once

// Stand-ins for the boot assets supplied beside the program, in a temporary
// asset root: each file a distinct length and fill, so a merged image shows
// which ones it was built from.

#include "utils/asset_root.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

struct UsbBootAssets {
    QTemporaryDir dir;
    QMap<QString, QByteArray> files; // name under assets/firmware/bootloaders/ -> contents

    UsbBootAssets()
    {
        const QList<std::pair<QString, QByteArray>> standIns{
            {QStringLiteral("bootloader_8m.bin"), QByteArray(0x4A10, char(0xB8))},
            {QStringLiteral("bootloader_16m.bin"), QByteArray(0x4C20, char(0xB6))},
            {QStringLiteral("legacy_8m.partitions.bin"), QByteArray(0xC00, char(0x58))},
            {QStringLiteral("partitions_vex8m.bin"), QByteArray(0xC00, char(0x78))},
            {QStringLiteral("legacy_16m.partitions.bin"), QByteArray(0xC00, char(0x56))},
            {QStringLiteral("partitions_vex16m.bin"), QByteArray(0xC00, char(0x76))},
            {QStringLiteral("boot_app0.bin"), QByteArray(0x1000, char(0xA0))},
        };
        for (const auto &[name, bytes] : standIns)
            put(name, bytes);
        AssetRoot::setFolderForTesting(dir.path());
    }
    ~UsbBootAssets() { AssetRoot::setFolderForTesting(QString()); }

    void put(const QString &name, const QByteArray &bytes)
    {
        const QString folder = dir.filePath(QStringLiteral("assets/firmware/bootloaders"));
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write a stand-in boot asset");
        files[name] = bytes;
    }
    void remove(const QString &name)
    {
        QFile::remove(dir.filePath(QStringLiteral("assets/firmware/bootloaders/") + name));
        files.remove(name);
    }
};
