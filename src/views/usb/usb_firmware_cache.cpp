/*
 * Unpacks a whole zip file into memory with libarchive and answers firmware queries from that
 * copy. open reads the file, readEntries decodes it into a list, and the LibarchiveCache
 * constructor indexes the list by folder. Both queries then use just the index and the list, so
 * they need no further file access.
 */
#include "views/usb/usb_firmware_cache.h"

#include "utils/failures.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

namespace {
struct Entry {
    QString name;
    QByteArray data;
};

// Provisional reader until the shared archive reader lands.
QList<Entry> readEntries(const QByteArray &zip)
{
    struct Free {
        void operator()(archive *a) const { archive_read_free(a); }
    };
    std::unique_ptr<archive, Free> a(archive_read_new());
    archive_read_support_format_zip(a.get());
    // libarchive reads straight from zip's buffer without copying it, so zip has to stay alive and
    // unchanged until the last entry is read.
    if (archive_read_open_memory(a.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        throw FormatException(QString::fromUtf8(archive_error_string(a.get())));
    QList<Entry> entries;
    archive_entry *entry = nullptr;
    int r;
    while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
        if (archive_entry_filetype(entry) == AE_IFDIR)
            continue;
        Entry e;
        e.name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
        char buffer[65536];
        la_ssize_t n;
        while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0)
            e.data.append(buffer, qsizetype(n));
        if (n < 0)
            throw FormatException(QString::fromUtf8(archive_error_string(a.get())));
        entries << e;
    }
    // Any status but ARCHIVE_OK ends the loop, so a warning from a header counts as a failure here
    // too; only the regular end of the archive passes.
    if (r != ARCHIVE_EOF)
        throw FormatException(QString::fromUtf8(archive_error_string(a.get())));
    return entries;
}

class LibarchiveCache : public CachedFirmwareArchive {
public:
    explicit LibarchiveCache(QList<Entry> entries) : m_entries(std::move(entries))
    {
        static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            const QStringList parts = m_entries[i].name.split(separators);
            if (parts.size() < 2)
                continue;
            // The direct parent names the folder: a/BT/x.bin gives BT, while a bare x.bin has one
            // part and was skipped above. A later b/BT/y.bin has the same key and does not replace
            // x.bin.
            const QString folder = parts.at(parts.size() - 2);
            if (folder.startsWith(QLatin1String("UI")) || folder.startsWith(QLatin1Char('.')))
                continue;
            if (parts.last().endsWith(QLatin1String(".bin")) && !m_first.contains(folder))
                m_first.insert(folder, i);
        }
    }

    QList<FirmwareChoice> choices() const override
    {
        QList<FirmwareChoice> out;
        for (auto it = m_first.cbegin(); it != m_first.cend(); ++it) {
            static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
            out.append({it.key(), m_entries[it.value()].name.split(separators).last()});
        }
        return out;
    }

    QByteArray firmware(const QString &dirName) const override
    {
        const auto it = m_first.constFind(dirName);
        if (it == m_first.cend())
            throw FormatException(QStringLiteral("no firmware in ") + dirName);
        return m_entries[*it].data;
    }

private:
    QList<Entry> m_entries;
    // Folder name to index in m_entries. The indexes hold because the list is not changed after
    // construction; QMap's sorted keys give choices its order.
    QMap<QString, qsizetype> m_first;
};
} // namespace

std::unique_ptr<CachedFirmwareArchive> CachedFirmwareArchive::open(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException(file.errorString());
    return std::make_unique<LibarchiveCache>(readEntries(file.readAll()));
}
