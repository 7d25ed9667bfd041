/*
 * Lists and extracts ZIP entries from memory with libarchive, whose readers move forward from
 * header to header. Opening copies the bytes and walks all headers once to record the entries;
 * each read starts a fresh reader over the same bytes and walks again to the wanted position. The
 * link between the two passes is the entry's index, so both must count headers alike. The shared
 * data is const once the archive is built, and no reader outlives the call that made it.
 */
#include "utils/archive/firmware_archive.h"

#include <archive.h>
#include <archive_entry.h>

namespace {
// Freeing also closes the reader, so the throwing paths need no cleanup of their own.
struct ReaderFree {
    void operator()(archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// libarchive gives a null text when it recorded no message, hence the fallback.
QString errorOf(archive *a, const char *fallback)
{
    const char *text = archive_error_string(a);
    return QString::fromUtf8(text && *text ? text : fallback);
}

// A reader over the bytes; the central directory is read, so entries come in
// archive order and sizes are known even for streamed entries.
Reader openReader(const QByteArray &bytes, const std::optional<QString> &password)
{
    Reader a(archive_read_new());
    if (!a)
        throw ArchiveException(QStringLiteral("out of memory"));
    archive_read_support_format_zip_seekable(a.get());
    if (password)
        archive_read_add_passphrase(a.get(), password->toUtf8().constData());
    // The memory is read in place, not copied, so the bytes must outlive the returned reader.
    if (archive_read_open_memory(a.get(), bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
        throw ArchiveException(errorOf(a.get(), "not a ZIP archive"));
    return a;
}

QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    // Names that are no valid UTF-8 (old code pages): the raw bytes as Latin-1.
    if (const char *raw = archive_entry_pathname(entry))
        return QString::fromLatin1(raw);
    // An entry without a readable name is still listed, with an empty one, which keeps the later
    // indexes right.
    return {};
}

// A warning still leaves a usable header. End of archive counts as not OK: it ends the loop in
// open but is an error in read.
bool headerOk(int r)
{
    return r == ARCHIVE_OK || r == ARCHIVE_WARN;
}
} // namespace

QString ArchiveException::toString() const
{
    return QStringLiteral("ArchiveException: ") + message();
}

struct FirmwareArchive::Data {
    QByteArray bytes;
    std::optional<QString> password;
    // Position i is the i-th header of the archive, folders included; read relies on this.
    QList<Entry> entries;
};

FirmwareArchive::FirmwareArchive(std::shared_ptr<const Data> data) : m_data(std::move(data)) {}

FirmwareArchive FirmwareArchive::open(const QByteArray &bytes, std::optional<QString> password)
{
    auto data = std::make_shared<Data>();
    // A deep copy: the caller's array may wrap memory it frees.
    data->bytes = QByteArray(bytes.constData(), bytes.size());
    data->password = std::move(password);
    Reader a = openReader(data->bytes, data->password);
    archive_entry *entry = nullptr;
    int r;
    while (headerOk(r = archive_read_next_header(a.get(), &entry))) {
        Entry e;
        e.name = entryName(entry);
        e.isFolder = archive_entry_filetype(entry) == AE_IFDIR;
        e.isEncrypted = archive_entry_is_encrypted(entry) != 0;
        data->entries << e;
    }
    // The loop stops on errors too. Only a true end of archive is accepted, so a partial list is
    // never returned.
    if (r != ARCHIVE_EOF)
        throw ArchiveException(errorOf(a.get(), "damaged ZIP archive"));
    return FirmwareArchive(std::move(data));
}

const QList<FirmwareArchive::Entry> &FirmwareArchive::entries() const
{
    return m_data->entries;
}

const std::optional<QString> &FirmwareArchive::password() const
{
    return m_data->password;
}

// Case counts. The result can go straight to read, which throws on -1.
int FirmwareArchive::indexOf(const QString &name) const
{
    for (int i = 0; i < m_data->entries.size(); ++i) {
        if (!m_data->entries[i].isFolder && m_data->entries[i].name == name)
            return i;
    }
    return -1;
}

QByteArray FirmwareArchive::read(int index) const
{
    if (index < 0 || index >= m_data->entries.size())
        throw ArchiveException(QStringLiteral("no entry %1 in the archive").arg(index));
    if (m_data->entries[index].isFolder)
        throw ArchiveException(QStringLiteral("%1 is a folder").arg(m_data->entries[index].name));
    Reader a = openReader(m_data->bytes, m_data->password);
    archive_entry *entry = nullptr;
    // Index 2 takes three header reads and stops at the third, whose data comes next.
    for (int i = 0; i <= index; ++i) {
        if (!headerOk(archive_read_next_header(a.get(), &entry)))
            throw ArchiveException(errorOf(a.get(), "damaged ZIP archive"));
    }
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), buffer, sizeof buffer);
        // Checksums and AES authentication codes are checked at the end of the
        // data: only a read that reached 0 has proved the entry.
        if (n == 0)
            return out;
        // Any negative code fails the read, ARCHIVE_WARN included, and the blocks gathered so far
        // are dropped with the exception.
        if (n < 0)
            throw ArchiveException(errorOf(a.get(), "cannot read the entry"));
        out.append(buffer, qsizetype(n));
    }
}
