#pragma once

// A firmware archive made by zip at test time and stored where the firmware
// cache keeps its archives.

#include "support/zip_fixtures.h"

#include <QFile>
#include <QString>

inline bool writeZipFile(const QString &path, const ZipTree &files)
{
    const QByteArray zip = makeZip(files, QStringLiteral("zip"), {});
    QFile file(path);
    return !zip.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(zip) == zip.size();
}
