/*
 * Drives one serial port through libserialport. open() finds and opens the port, port() guards the
 * operations that need it open, and close() gives it back. Library results pass through check(),
 * which turns negative codes into exceptions and lets byte counts through. Line settings are
 * changed by filling a config object and applying it to the port.
 */
#include "flasher/transport/lib_serial_port_io.h"

#include <libserialport.h>

#include <memory>

namespace {

// The library allocates the message, so it is copied into a QString before being freed. It
// describes the latest system error, so ask for it right after the failing call.
QString libraryError()
{
    char *message = sp_last_error_message();
    QString text = message ? QString::fromLocal8Bit(message) : QStringLiteral("error desconocido");
    sp_free_error_message(message);
    return text;
}

// Turns a failed library call into a TransportException with the library's text.
int check(int result)
{
    if (result < 0) {
        // Only SP_ERR_FAIL has a system error behind it, so only this case asks for the library's
        // text.
        if (result == SP_ERR_FAIL)
            throw TransportException(libraryError());
        if (result == SP_ERR_ARG)
            throw TransportException(QStringLiteral("Argumento no válido para el puerto serie."));
        if (result == SP_ERR_MEM)
            throw TransportException(QStringLiteral("Sin memoria para el puerto serie."));
        throw TransportException(QStringLiteral("Operación no soportada por el puerto serie."));
    }
    return result;
}

// Frees the config on every way out, including when a check() throws halfway.
struct ConfigDeleter {
    void operator()(sp_port_config *config) const { sp_free_config(config); }
};
using Config = std::unique_ptr<sp_port_config, ConfigDeleter>;

Config newConfig()
{
    sp_port_config *config = nullptr;
    check(sp_new_config(&config));
    return Config(config);
}

// A negative time-out becomes 0 instead of wrapping to a huge unsigned value. Since 0 means no
// limit to the blocking calls, read() and write() branch off before passing it.
unsigned int timeoutMs(std::chrono::milliseconds timeout)
{
    return unsigned(std::max<qint64>(timeout.count(), 0));
}

} // namespace

LibSerialPortIo::~LibSerialPortIo()
{
    close();
}

bool LibSerialPortIo::open(const QString &portName)
{
    // Releases a port held from before; without this its handle would be lost when m_port is
    // overwritten.
    close();
    sp_port *found = nullptr;
    check(sp_get_port_by_name(portName.toLocal8Bit().constData(), &found));
    // Stored before opening, so a port that fails to open is still owned and gets freed by the
    // next close(). m_open stays false, and isOpen() with it.
    m_port = found;
    if (sp_open(m_port, SP_MODE_READ_WRITE) != SP_OK)
        return false;
    m_open = true;
    return true;
}

QString LibSerialPortIo::lastError() const
{
    return libraryError();
}

void LibSerialPortIo::close()
{
    if (!m_port)
        return;
    // A port that was found but never opened is only freed. Results are ignored here, so a failing
    // close does not throw, and a second call does nothing.
    if (m_open)
        sp_close(m_port);
    sp_free_port(m_port);
    m_port = nullptr;
    m_open = false;
}

sp_port *LibSerialPortIo::port() const
{
    if (!isOpen())
        throw TransportException(QStringLiteral("El puerto serie no está abierto."));
    return m_port;
}

void LibSerialPortIo::configure(int baudRate)
{
    // Starts from a blank config; settings not filled in, such as DTR and RTS, are left as they
    // are on the port.
    Config config = newConfig();
    check(sp_set_config_baudrate(config.get(), baudRate));
    check(sp_set_config_bits(config.get(), 8));
    check(sp_set_config_parity(config.get(), SP_PARITY_NONE));
    check(sp_set_config_stopbits(config.get(), 1));
    check(sp_set_config_flowcontrol(config.get(), SP_FLOWCONTROL_NONE));
    check(sp_set_config(port(), config.get()));
}

void LibSerialPortIo::setBaudRate(int baudRate)
{
    Config config = newConfig();
    // Reads the current settings first, so that only the rate changes. setDtr() and setRts() work
    // the same way.
    check(sp_get_config(port(), config.get()));
    check(sp_set_config_baudrate(config.get(), baudRate));
    check(sp_set_config(port(), config.get()));
}

void LibSerialPortIo::setDtr(bool on)
{
    Config config = newConfig();
    check(sp_get_config(port(), config.get()));
    check(sp_set_config_dtr(config.get(), on ? SP_DTR_ON : SP_DTR_OFF));
    check(sp_set_config(port(), config.get()));
}

void LibSerialPortIo::setRts(bool on)
{
    Config config = newConfig();
    check(sp_get_config(port(), config.get()));
    check(sp_set_config_rts(config.get(), on ? SP_RTS_ON : SP_RTS_OFF));
    check(sp_set_config(port(), config.get()));
}

QByteArray LibSerialPortIo::read(int maxBytes, std::chrono::milliseconds timeout)
{
    QByteArray buffer(maxBytes, Qt::Uninitialized);
    // The library waits for ever on a zero time-out; a zero wait is a plain poll.
    // sp_blocking_read would hold a short reply for the whole time-out, so the
    // read returns with the first bytes instead.
    const int got = timeout.count() <= 0
        ? check(sp_nonblocking_read(port(), buffer.data(), size_t(maxBytes)))
        : check(sp_blocking_read_next(port(), buffer.data(), size_t(maxBytes), timeoutMs(timeout)));
    // Cuts off the uninitialized tail; when nothing arrived in time, got is 0 and the result is
    // empty.
    buffer.truncate(got);
    return buffer;
}

qsizetype LibSerialPortIo::write(const QByteArray &bytes, std::chrono::milliseconds timeout)
{
    // Nothing to send succeeds even on a closed port, since port() is not reached.
    if (bytes.isEmpty())
        return 0;
    // This call takes only what fits at the moment, so the count may be below the size: if 60 of
    // 100 bytes are accepted, the caller still has 40 to send.
    if (timeout.count() <= 0)
        return check(sp_nonblocking_write(port(), bytes.constData(), size_t(bytes.size())));
    return check(sp_blocking_write(port(), bytes.constData(), size_t(bytes.size()), timeoutMs(timeout)));
}

void LibSerialPortIo::drain()
{
    check(sp_drain(port()));
}

// Discards bytes received but not yet read.
void LibSerialPortIo::flushInput()
{
    check(sp_flush(port(), SP_BUF_INPUT));
}

// Discards output still waiting, unlike drain(), which lets it go out.
void LibSerialPortIo::flushOutput()
{
    check(sp_flush(port(), SP_BUF_OUTPUT));
}
