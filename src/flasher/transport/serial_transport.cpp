/*
 * Carries SLIP frames over one serial port and drives DTR and RTS to reset the board. Commands are
 * encoded and written whole; input is read in short slices and decoded, and surplus frames wait in
 * a queue that the next read serves first. Port access goes through one check that throws while
 * the port is closed, so open() comes first. Reads and waits run by the given clock and look at
 * the stop flag, so FlasherStopped can end them midway.
 */
#include "flasher/transport/serial_transport.h"

#include "flasher/transport/lib_serial_port_io.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr int kReadChunk = 1024;
constexpr auto kReadSlice = 50ms;
constexpr auto kDiscardSlice = 30ms;
constexpr auto kDiscardTime = 250ms;
constexpr auto kMinWriteTimeout = 1000ms;

} // namespace

SerialTransport::SerialTransport(QString portName, std::unique_ptr<SerialPortIo> io, FlasherClock *clock)
    : m_portName(std::move(portName)),
      m_port(io ? std::move(io) : std::make_unique<LibSerialPortIo>()),
      m_clock(clock ? clock : &FlasherClock::system())
{
}

SerialTransport::~SerialTransport()
{
    close();
}

void SerialTransport::open()
{
    if (!m_port->open(m_portName)) {
        const QString reason = m_port->lastError();
        m_port->close();
        throw TransportException(QStringLiteral("No se pudo abrir el puerto ") + m_portName + QStringLiteral(": ")
                                 + reason);
    }
    // Set before configure(): should that throw, close() and the destructor still release the
    // port, which they skip while this is false.
    m_held = true;
    m_port->configure(m_baudRate);
    m_decoder.reset();
    m_frames.clear();
}

void SerialTransport::close()
{
    if (!m_held)
        return;
    m_port->close();
    m_held = false;
}

bool SerialTransport::isOpen() const
{
    return m_held && m_port->isOpen();
}

SerialPortIo &SerialTransport::activePort()
{
    if (!isOpen())
        throw TransportException(QStringLiteral("El puerto serie no está abierto."));
    return *m_port;
}

void SerialTransport::writeCommand(const QByteArray &packet)
{
    SerialPortIo &port = activePort();
    const QByteArray encoded = Slip::encode(packet);
    // A large block takes longer than a second on the wire at low rates
    // (16 KiB at 115200 is about 1.4 s): allow twice its wire time.
    const auto wireTime = std::chrono::milliseconds(encoded.size() * 10 * 1000 / std::max(m_baudRate, 1));
    // At 10 bits a byte, 16384 bytes at 115200 take 1422 ms, so 2844 ms are allowed; at 460800
    // twice 355 ms is under the floor, and 1000 ms applies.
    const auto timeout = std::max<std::chrono::milliseconds>(kMinWriteTimeout, 2 * wireTime);
    const qsizetype written = port.write(encoded, timeout);
    if (written < encoded.size())
        throw TransportException(QStringLiteral("Escritura serie incompleta."));
    port.drain();
}

std::optional<QByteArray> SerialTransport::readFrame(std::chrono::milliseconds timeout)
{
    // A queued frame is returned even with a zero time-out; without one, a zero time-out gives
    // none and reads nothing.
    if (!m_frames.empty()) {
        QByteArray frame = std::move(m_frames.front());
        m_frames.pop_front();
        return frame;
    }
    SerialPortIo &port = activePort();
    const auto deadline = m_clock->now() + timeout;
    while (m_clock->now() < deadline) {
        checkStopped();
        const QByteArray bytes = port.read(kReadChunk, kReadSlice);
        if (bytes.isEmpty())
            continue;
        QList<QByteArray> frames;
        try {
            frames = m_decoder.feed(bytes);
        } catch (const SlipException &) {
            // The rest of that read is lost; the next exchange starts clean
            // instead of closing the broken frame with the next END.
            m_decoder.reset();
            throw;
        }
        if (frames.isEmpty())
            continue;
        // The queue is empty here, so order holds: of three frames in one read, the first is
        // returned and two wait.
        for (qsizetype i = 1; i < frames.size(); ++i)
            m_frames.push_back(frames.at(i));
        return frames.first();
    }
    return std::nullopt;
}

void SerialTransport::discardInput()
{
    SerialPortIo &port = activePort();
    const auto until = m_clock->now() + kDiscardTime;
    while (m_clock->now() < until) {
        checkStopped();
        port.read(kReadChunk, kDiscardSlice);
    }
    flushInput();
}

void SerialTransport::flushInput()
{
    activePort().flushInput();
    // Old input can also sit in a half-decoded frame or in the queue, where it could pass for the
    // reply to the next command.
    m_decoder.reset();
    m_frames.clear();
}

void SerialTransport::flushOutput()
{
    activePort().flushOutput();
}

void SerialTransport::resetToBootloader()
{
    activePort();
    // On the usual ESP reset circuit RTS holds the chip in reset and DTR pulls the boot pin low,
    // which the chip samples as it leaves reset.
    setDtr(false);
    setRts(true);
    busySleep(100ms);
    setDtr(true);
    setRts(false);
    busySleep(50ms);
    setDtr(false);
}

void SerialTransport::hardReset()
{
    activePort();
    setRts(true);
    busySleep(100ms);
    setRts(false);
}

void SerialTransport::setBaudRate(int rate)
{
    SerialPortIo &port = activePort();
    // Kept for the write time-outs and for configure() at a later open().
    m_baudRate = rate;
    port.setBaudRate(rate);
}

void SerialTransport::setDtr(bool on)
{
    activePort().setDtr(on);
}

void SerialTransport::setRts(bool on)
{
    activePort().setRts(on);
}

void SerialTransport::busySleep(std::chrono::milliseconds duration)
{
    // In short steps, so that a stop is seen within a millisecond.
    const auto until = m_clock->now() + duration;
    for (auto now = m_clock->now(); now < until; now = m_clock->now()) {
        checkStopped();
        m_clock->busySleep(std::min<FlasherClock::Duration>(until - now, 1ms));
    }
}
