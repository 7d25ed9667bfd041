/*
 * Turns ZIP bytes in memory into a list of entries, each with its metadata and unpacked contents.
 * For each header the fields are copied first, then the data is drained. An open, header or data
 * error throws with libarchive's text, so a caller never gets a partial list.
 */
#pragma once

// Reads a ZIP package back with libarchive, entry by entry, in stored order.

#include <QByteArray>
#include <QList>
#include <QString>

#include <archive.h>
#include <archive_entry.h>

#include <ctime>
#include <memory>
#include <stdexcept>

struct ZipEntry {
    QString name;
    QByteArray data;
    // libarchive's name of the entry's method, e.g. "ZIP 2.0 (deflation)".
    QString method;
    bool isDirectory = false;
    // Tells a size that was not set, which reads as 0, from an entry that is really empty.
    bool sizeKnown = false;
    qint64 size = 0;
    time_t mtime = 0;
};

inline QList<ZipEntry> readZipEntries(const QByteArray &zip)
{
    struct Free {
        void operator()(archive *a) const { archive_read_free(a); }
    };
    // The deleter frees the reader on the throwing paths too.
    std::unique_ptr<archive, Free> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    if (archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    QList<ZipEntry> entries;
    archive_entry *entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        ZipEntry e;
        e.name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        e.method = QString::fromUtf8(archive_format_name(a.get()));
        e.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
        e.sizeKnown = archive_entry_size_is_set(entry);
        e.size = archive_entry_size(entry);
        e.mtime = archive_entry_mtime(entry);
        char buffer[65536];
        la_ssize_t n;
        // A 150000-byte entry arrives as 65536, 65536 and 18928 bytes; then 0 ends the loop.
        while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0)
            e.data.append(buffer, qsizetype(n));
        if (n < 0)
            throw std::runtime_error(archive_error_string(a.get()));
        entries << e;
    }
    // Only a clean end of archive passes; even a header that merely gives a warning stops the loop
    // and throws.
    if (r != ARCHIVE_EOF)
        throw std::runtime_error(archive_error_string(a.get()));
    return entries;
}
