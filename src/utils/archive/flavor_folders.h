#pragma once

#include "utils/archive/firmware_archive.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The layout of the maker's firmware archives: one folder per firmware flavor
// holding one image ("*.bin", case counts) and optional descriptions
// "desc.en.txt" and "desc.es.txt"; web-UI images in folders whose names begin
// with "UI". Names separate folders with "/" or "\".

struct FirmwareFlavor {
    QString dirName;
    QString binName;
    QString descEn;
    QString descEs;
    bool operator==(const FirmwareFlavor &) const = default;
};

// The name split at every "/" and "\" (empty parts kept).
QStringList archiveNameParts(const QString &name);
// The part after the last "/" or "\" (the whole name when it has neither).
QString archiveFileName(const QString &name);
// The folder that directly holds the entry; none at the archive's root.
std::optional<QString> enclosingFolder(const QString &name);

// Folders whose name does not begin with "UI" or "." and that directly hold a
// ".bin", sorted by folder name in character-code order. The descriptions are
// read with readEntry (by entry index; its failures reach the caller) and
// decoded as UTF-8 with bad sequences replaced.
QList<FirmwareFlavor> scanFlavorFolders(const QList<FirmwareArchive::Entry> &entries,
                                        const std::function<QByteArray(int)> &readEntry);
QList<FirmwareFlavor> scanFlavorFolders(const FirmwareArchive &archive);

// The first file entry ending in ".bin" whose enclosing folder is exactly
// dirName, or -1.
int flavorImageIndex(const QList<FirmwareArchive::Entry> &entries, const QString &dirName);

// The version at the end of an image name without ".bin": one or two digits,
// ".", two digits and optionally "." and one digit. None when it has none.
std::optional<QString> imageVersion(const QString &nameWithoutBin);

// How the flavor dialog names an image on a given logger.
struct ImageTitle {
    QString shownName;
    QString versionLabel; // empty when the name carries no version
};
// AV_Fw_F5J_2.31.bin on an older standard logger: AV_Fw_F5J, v1.31; on an
// older small-edition one AVL_Fw_F5J, v3.31; on the Bluetooth family the
// version stays as it is.
ImageTitle imageTitle(const QString &binName, bool bleFamily, bool isLumo);

// The description in the user's language: Spanish for "es" (English when
// that is empty), English for every other language (Spanish when that is empty).
QString flavorDescription(const FirmwareFlavor &flavor, const QString &languageCode);
