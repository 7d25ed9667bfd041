#pragma once

// Firmware archives made by the zip tool at test time, entries in the order given.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtDebug>

#include <utility>

// Writes the files under a scratch folder and zips them, in order, into zipPath.
inline bool makeZip(const QString &zipPath, const QList<std::pair<QString, QByteArray>> &entries)
{
    QTemporaryDir scratch;
    QStringList names;
    for (const auto &[name, bytes] : entries) {
        const QString path = scratch.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        names << name;
    }
    QFile::remove(zipPath);
    QProcess zip;
    zip.setWorkingDirectory(scratch.path());
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), zipPath} + names);
    if (!zip.waitForFinished(60000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
        qWarning() << "zip failed:" << zip.readAllStandardError();
        return false;
    }
    return true;
}
