/*
 * Opens libarchive at run time and hands out a table of its functions. load() tries up to two
 * library names, looks up each function in turn and returns either a complete table or an error
 * text. loaded() keeps that one result for the life of the process, so a failed attempt is not
 * repeated. get() turns a missing table into an exception, while fileName() reads the same result
 * without throwing.
 */
#include "utils/archive/lib_archive.h"

#include "utils/failures.h"

#include <QLibrary>
#include <QStringList>

#include <optional>

namespace {

struct Loaded {
    std::optional<LibArchive> api;
    QString fileName;
    QString error;
};

template <class F>
bool resolve(QLibrary &library, F &slot, const char *name, QStringList &missing)
{
    // The lookup goes by name alone; the signature comes from the slot's declared type and is not
    // checked at run time.
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot)
        missing << QString::fromLatin1(name);
    return slot != nullptr;
}

Loaded load()
{
    Loaded loaded;
    // The soname the program was built against first, then whatever the
    // platform calls the library.
    const QString soname = QStringLiteral(ALTROVA_LIBARCHIVE_SONAME);
    QLibrary library(soname.isEmpty() ? QStringLiteral("archive") : soname);
    if (!library.load()) {
        // Kept before the second attempt replaces it, so the reported error is about the preferred
        // name.
        const QString first = library.errorString();
        library.setFileName(QStringLiteral("archive"));
        if (!library.load()) {
            loaded.error = first;
            return loaded;
        }
    }
    loaded.fileName = library.fileName();
    // Never unloaded: archives may be read until the program ends.
    LibArchive a{};
    QStringList missing;
// The member's name is pasted into the symbol: read_new looks up "archive_read_new". A member
// added to LibArchive needs a line here too, or it stays null without being listed as missing.
#define ALTROVA_RESOLVE(member) resolve(library, a.member, "archive_" #member, missing)
    ALTROVA_RESOLVE(error_string);
    ALTROVA_RESOLVE(read_new);
    ALTROVA_RESOLVE(read_free);
    ALTROVA_RESOLVE(read_support_format_zip_seekable);
    ALTROVA_RESOLVE(read_add_passphrase);
    ALTROVA_RESOLVE(read_open_memory);
    ALTROVA_RESOLVE(read_next_header);
    ALTROVA_RESOLVE(read_data);
    ALTROVA_RESOLVE(write_new);
    ALTROVA_RESOLVE(write_free);
    ALTROVA_RESOLVE(write_set_format_zip);
    ALTROVA_RESOLVE(write_zip_set_compression_deflate);
    ALTROVA_RESOLVE(write_set_format_option);
    ALTROVA_RESOLVE(write_set_bytes_per_block);
    ALTROVA_RESOLVE(write_open);
    ALTROVA_RESOLVE(write_header);
    ALTROVA_RESOLVE(write_data);
    ALTROVA_RESOLVE(write_close);
    ALTROVA_RESOLVE(entry_new);
    ALTROVA_RESOLVE(entry_free);
    ALTROVA_RESOLVE(entry_pathname);
    ALTROVA_RESOLVE(entry_pathname_utf8);
    ALTROVA_RESOLVE(entry_filetype);
    ALTROVA_RESOLVE(entry_is_encrypted);
    ALTROVA_RESOLVE(entry_set_pathname_utf8);
    ALTROVA_RESOLVE(entry_set_filetype);
    ALTROVA_RESOLVE(entry_set_perm);
    ALTROVA_RESOLVE(entry_set_size);
    ALTROVA_RESOLVE(entry_set_mtime);
#undef ALTROVA_RESOLVE
    // One missing function is enough to leave api empty, so no caller gets a partly filled table.
    if (!missing.isEmpty()) {
        loaded.error = library.fileName() + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "));
        return loaded;
    }
    loaded.api = a;
    return loaded;
}

const Loaded &loaded()
{
    // Made once, by whichever thread comes first.
    static const Loaded loaded = load();
    return loaded;
}

} // namespace

const LibArchive &LibArchive::get()
{
    const Loaded &loaded = ::loaded();
    if (!loaded.api)
        throw GeneralException(QStringLiteral("libarchive is not available: ") + loaded.error);
    return *loaded.api;
}

QString LibArchive::fileName()
{
    return loaded().fileName;
}
