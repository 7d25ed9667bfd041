/*
 * Lists the system's serial ports through libserialport and hands out unopened port objects; a
 * port gets its name only when SerialTransport opens it.
 */
#include "flasher/transport/serial_port_provider.h"

#include "flasher/transport/lib_serial_port_io.h"

#include <libserialport.h>

QStringList LibSerialPortProvider::enumerate()
{
    sp_port **list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char *message = sp_last_error_message();
        const QString text = message ? QString::fromLocal8Bit(message) : QStringLiteral("error desconocido");
        sp_free_error_message(message);
        throw TransportException(QStringLiteral("No se pudieron enumerar los puertos serie: ") + text);
    }
    QStringList names;
    // libserialport ends the list with a null pointer, so a system without ports gives no names.
    for (sp_port **port = list; port && *port; ++port)
        names.append(QString::fromLocal8Bit(sp_get_port_name(*port)));
    sp_free_port_list(list);
    return names;
}

SerialPortHandle LibSerialPortProvider::port(const QString &)
{
    return SerialPortHandle{std::make_unique<LibSerialPortIo>(), nullptr};
}
