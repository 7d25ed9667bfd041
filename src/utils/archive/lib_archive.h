#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <QString>

// libarchive, opened at its first use. Linked to the program, it and the
// compression and XML libraries under it were loaded and relocated before the
// first frame of every start, for archives that only a firmware update or an
// export reads or writes.
struct LibArchive {
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
    decltype(&::archive_read_add_passphrase) read_add_passphrase;
    decltype(&::archive_read_open_memory) read_open_memory;
    decltype(&::archive_read_next_header) read_next_header;
    decltype(&::archive_read_data) read_data;
    decltype(&::archive_write_new) write_new;
    decltype(&::archive_write_free) write_free;
    decltype(&::archive_write_set_format_zip) write_set_format_zip;
    decltype(&::archive_write_zip_set_compression_deflate) write_zip_set_compression_deflate;
    decltype(&::archive_write_set_format_option) write_set_format_option;
    decltype(&::archive_write_set_bytes_per_block) write_set_bytes_per_block;
    decltype(&::archive_write_open) write_open;
    decltype(&::archive_write_header) write_header;
    decltype(&::archive_write_data) write_data;
    decltype(&::archive_write_close) write_close;
    decltype(&::archive_entry_new) entry_new;
    decltype(&::archive_entry_free) entry_free;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_pathname_utf8) entry_pathname_utf8;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_is_encrypted) entry_is_encrypted;
    decltype(&::archive_entry_set_pathname_utf8) entry_set_pathname_utf8;
    decltype(&::archive_entry_set_filetype) entry_set_filetype;
    decltype(&::archive_entry_set_perm) entry_set_perm;
    decltype(&::archive_entry_set_size) entry_set_size;
    decltype(&::archive_entry_set_mtime) entry_set_mtime;

    // The library's functions, opened on the first call; a GeneralException
    // when the library or one of them cannot be found.
    static const LibArchive &get();
    // The name the library was opened by (empty when it could not be).
    static QString fileName();
};
