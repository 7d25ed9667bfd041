/*
 * Carries bytes and line levels between a caller and the simulated chip, stamping each with the
 * chip's clock. Incoming bytes go from the chip through collect() into m_input, from which read()
 * hands them out; outgoing bytes go straight to the chip, while m_txEnd remembers when the line
 * falls idle. open() must succeed first, since every other method here except collect() throws on
 * a closed port.
 */
#include "fakes/simulated_serial_port.h"

#include <thread>

bool SimulatedSerialPort::open(const QString &portName)
{
    if (portName != m_name)
        throw TransportException(QStringLiteral("Puerto no encontrado: ") + portName);
    // An unknown name throws, but a refused open returns false and leaves its reason in
    // m_lastError.
    if (m_chip.knobs().openFails) {
        m_lastError = QStringLiteral("Permission denied");
        return false;
    }
    m_open = true;
    return true;
}

void SimulatedSerialPort::requireOpen() const
{
    if (!m_open)
        throw TransportException(QStringLiteral("port closed"));
}

void SimulatedSerialPort::configure(int baudRate)
{
    requireOpen();
    m_baud = baudRate;
}

void SimulatedSerialPort::setBaudRate(int baudRate)
{
    requireOpen();
    // What arrived so far was received at the old rate.
    collect();
    m_baud = baudRate;
}

void SimulatedSerialPort::setDtr(bool on)
{
    requireOpen();
    m_dtr = on;
    m_chip.setLines(m_dtr, m_rts, m_chip.clock().now());
}

void SimulatedSerialPort::setRts(bool on)
{
    requireOpen();
    m_rts = on;
    m_chip.setLines(m_dtr, m_rts, m_chip.clock().now());
}

void SimulatedSerialPort::collect()
{
    m_input.append(m_chip.takeArrived(m_chip.clock().now(), m_baud));
}

QByteArray SimulatedSerialPort::read(int maxBytes, std::chrono::milliseconds timeout)
{
    requireOpen();
    ++m_reads;
    ManualFlasherClock &clock = m_chip.clock();
    const auto deadline = clock.now() + timeout;
    collect();
    while (m_input.isEmpty()) {
        const auto next = m_chip.nextEvent(clock.now());
        if (!next || *next > deadline) {
            // Simulated silence takes no real time, so this knob makes the thread really wait out
            // the rest of the timeout.
            if (m_chip.knobs().wallClockSilence && m_chip.isSilent())
                std::this_thread::sleep_for(deadline - clock.now());
            clock.advanceTo(deadline);
            collect();
            break;
        }
        clock.advanceTo(*next);
        collect();
    }
    // Bytes beyond the chunk stay in m_input, and the next read returns them without moving the
    // clock.
    const int chunk = m_chip.knobs().splitChunk > 0 ? std::min(maxBytes, m_chip.knobs().splitChunk) : maxBytes;
    const QByteArray out = m_input.left(chunk);
    m_input.remove(0, out.size());
    return out;
}

qsizetype SimulatedSerialPort::write(const QByteArray &bytes, std::chrono::milliseconds timeout)
{
    requireOpen();
    ManualFlasherClock &clock = m_chip.clock();
    const auto now = clock.now();
    const auto step = m_chip.byteTime(m_baud);
    if (step.count() == 0) {
        m_chip.receive(bytes, now, m_baud);
        return bytes.size();
    }
    // Byte i leaves the wire at start + (i + 1) * step and may enter the
    // system's buffer once no more than hostTxBuffer bytes are ahead of it.
    const auto start = std::max(now, m_txEnd);
    const auto deadline = now + timeout;
    const qsizetype room = m_chip.knobs().hostTxBuffer;
    qsizetype accepted = 0;
    FlasherClock::Duration lastEntered = now;
    for (; accepted < bytes.size(); ++accepted) {
        const FlasherClock::Duration sent = start + FlasherClock::Duration(step.count() * (accepted + 1));
        // With a 1 ms step, room for 4, an idle line and a 2 ms timeout, byte index 5 enters at 2
        // ms and index 6 would enter at 3 ms, so 6 bytes are accepted and m_txEnd is 6 ms.
        const FlasherClock::Duration entered = std::max(now, sent - FlasherClock::Duration(step.count() * room));
        if (entered > deadline)
            break;
        lastEntered = entered;
    }
    if (accepted == 0) {
        clock.advanceTo(deadline);
        return 0;
    }
    m_txEnd = start + FlasherClock::Duration(step.count() * accepted);
    m_chip.receive(bytes.left(accepted), m_txEnd, m_baud);
    // A partial write uses up its whole timeout; a full one returns once its last byte is
    // buffered, possibly before m_txEnd.
    clock.advanceTo(accepted < bytes.size() ? deadline : lastEntered);
    return accepted;
}

void SimulatedSerialPort::drain()
{
    requireOpen();
    m_chip.clock().advanceTo(m_txEnd);
}

void SimulatedSerialPort::flushInput()
{
    requireOpen();
    // Input waits in two places, here and in the chip, so both are emptied.
    m_input.clear();
    m_chip.dropArrived(m_chip.clock().now());
}
