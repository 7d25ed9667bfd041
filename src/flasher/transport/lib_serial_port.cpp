/*
 * Opens libserialport at run time and fills a table of its function pointers. get() runs load()
 * once and keeps the outcome, good or bad, for the rest of the program. load() hands out the table
 * only when every function was found; otherwise it hands out a text that get() puts into its
 * exception.
 */
#include "flasher/transport/lib_serial_port.h"

#include "flasher/transport/serial_port_io.h"

#include <QLibrary>
#include <QStringList>

#include <optional>

namespace {

// Either api is set, or error says why it is not.
struct Loaded {
    std::optional<LibSerialPort> api;
    QString error;
};

// Notes a missing symbol and carries on, so that one error text can name all of them.
template <class F>
void resolve(QLibrary &library, F &slot, const char *name, QStringList &missing)
{
    slot = reinterpret_cast<F>(library.resolve(name));
    if (!slot)
        missing << QString::fromLatin1(name);
}

Loaded load()
{
    Loaded loaded;
    // The soname the headers belong to first, then whatever the platform calls it.
    QLibrary library(QStringLiteral("serialport"), SP_LIB_VERSION_CURRENT - SP_LIB_VERSION_AGE);
    if (!library.load()) {
        // Saved before the second attempt, which replaces the library's error text; the reported
        // reason is thus that of the versioned name.
        const QString first = library.errorString();
        library.setFileName(QStringLiteral("serialport"));
        if (!library.load()) {
            loaded.error = first;
            return loaded;
        }
    }
    // Never unloaded: ports may be open until the program ends.
    LibSerialPort s{};
    QStringList missing;
// One member name yields both the slot and the symbol: open fills s.open from "sp_open". A
// function added to the struct needs its line here too, or its slot stays null without being
// reported.
#define ALTROVA_RESOLVE(member) resolve(library, s.member, "sp_" #member, missing)
    ALTROVA_RESOLVE(blocking_read_next);
    ALTROVA_RESOLVE(blocking_write);
    ALTROVA_RESOLVE(close);
    ALTROVA_RESOLVE(drain);
    ALTROVA_RESOLVE(flush);
    ALTROVA_RESOLVE(free_config);
    ALTROVA_RESOLVE(free_error_message);
    ALTROVA_RESOLVE(free_port);
    ALTROVA_RESOLVE(free_port_list);
    ALTROVA_RESOLVE(get_config);
    ALTROVA_RESOLVE(get_port_by_name);
    ALTROVA_RESOLVE(get_port_name);
    ALTROVA_RESOLVE(last_error_message);
    ALTROVA_RESOLVE(list_ports);
    ALTROVA_RESOLVE(new_config);
    ALTROVA_RESOLVE(nonblocking_read);
    ALTROVA_RESOLVE(nonblocking_write);
    ALTROVA_RESOLVE(open);
    ALTROVA_RESOLVE(set_config);
    ALTROVA_RESOLVE(set_config_baudrate);
    ALTROVA_RESOLVE(set_config_bits);
    ALTROVA_RESOLVE(set_config_dtr);
    ALTROVA_RESOLVE(set_config_flowcontrol);
    ALTROVA_RESOLVE(set_config_parity);
    ALTROVA_RESOLVE(set_config_rts);
    ALTROVA_RESOLVE(set_config_stopbits);
#undef ALTROVA_RESOLVE
    if (!missing.isEmpty()) {
        loaded.error = library.fileName() + QStringLiteral(" lacks ") + missing.join(QStringLiteral(", "));
        return loaded;
    }
    loaded.api = s;
    return loaded;
}

} // namespace

const LibSerialPort &LibSerialPort::get()
{
    // Made once, by whichever thread comes first (the flasher has a thread of its own).
    static const Loaded loaded = load();
    // A failed load is not tried again: each later call throws with the same text.
    if (!loaded.api)
        throw TransportException(QStringLiteral("libserialport is not available: ") + loaded.error);
    return *loaded.api;
}
