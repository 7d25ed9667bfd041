#pragma once

#include "utils/failures.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// A ZIP archive's failure: not a ZIP, damaged, a wrong or missing password.
class ArchiveException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override;
};

// A ZIP archive held in memory (plain, ZipCrypto or AES entries). Its entries
// are listed in archive order when it is opened; an entry's bytes are
// decrypted and decompressed only when read. The archive keeps its own copy
// of the bytes and of the password, so callers may drop theirs. Copies share
// the same data.
class FirmwareArchive {
public:
    struct Entry {
        // Full name as stored: folders and file name, "/" or "\" between them.
        QString name;
        bool isFolder = false;
        bool isEncrypted = false;
    };

    // Lists the archive; ArchiveException when it is no ZIP or its directory is damaged.
    // The password is used only when an entry is read.
    static FirmwareArchive open(const QByteArray &bytes, std::optional<QString> password = std::nullopt);

    const QList<Entry> &entries() const;
    const std::optional<QString> &password() const;

    // The entry's bytes. ArchiveException on any failure: a wrong or missing
    // password, a bad checksum or authentication code, damaged data, a folder.
    QByteArray read(int index) const;
    // The first file entry of that exact name, or -1.
    int indexOf(const QString &name) const;

private:
    struct Data;
    explicit FirmwareArchive(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};
