/*
 * Serves simulated chips as serial ports and keeps a record of how a client uses them. addBoard()
 * stores a simulator under a port name, enumerate() lists the names, and port() wraps a simulated
 * port in a RecordingPort, which forwards calls and reports opens, closes and RTS changes back to
 * the provider. The mutex covers those reports and the RTS failure setting; boards, names and the
 * enumeration failure are used without it, so set them up before ports are in use on another
 * thread.
 */
#include "fakes/simulated_port_provider.h"

#include "fakes/simulated_serial_port.h"

// Forwards to the simulated port and tells the provider about opens and closes.
class RecordingPort final : public SerialPortIo {
public:
    RecordingPort(SimulatedPortProvider &provider, QString name, std::unique_ptr<SerialPortIo> inner)
        : m_provider(provider), m_name(std::move(name)), m_inner(std::move(inner))
    {
    }

    bool open(const QString &portName) override
    {
        // A null inner port stands for a name without a board. The setters, read, write and flush
        // calls forward without a check, so they need a successful open first.
        if (!m_inner) // as libserialport does for a name it cannot resolve
            throw TransportException(QStringLiteral("No such file or directory"));
        const bool opened = m_inner->open(portName);
        if (opened)
            m_provider.recordOpen(m_name);
        return opened;
    }
    QString lastError() const override { return m_inner ? m_inner->lastError() : QString(); }
    bool isOpen() const override { return m_inner && m_inner->isOpen(); }
    void close() override
    {
        // Closing a port that is not open records nothing, so closes() counts real open-to-closed
        // changes.
        if (m_inner && m_inner->isOpen()) {
            m_inner->close();
            m_provider.recordClose(m_name);
        }
    }
    void configure(int baudRate) override { m_inner->configure(baudRate); }
    void setBaudRate(int baudRate) override { m_inner->setBaudRate(baudRate); }
    void setDtr(bool on) override { m_inner->setDtr(on); }
    void setRts(bool on) override
    {
        // Recorded before forwarding: when this throws, the chip never sees the line change.
        m_provider.recordRts(m_name);
        m_inner->setRts(on);
    }
    QByteArray read(int maxBytes, std::chrono::milliseconds timeout) override
    {
        return m_inner->read(maxBytes, timeout);
    }
    qsizetype write(const QByteArray &bytes, std::chrono::milliseconds timeout) override
    {
        return m_inner->write(bytes, timeout);
    }
    void drain() override { m_inner->drain(); }
    void flushInput() override { m_inner->flushInput(); }
    void flushOutput() override { m_inner->flushOutput(); }

private:
    SimulatedPortProvider &m_provider;
    QString m_name;
    std::unique_ptr<SerialPortIo> m_inner;
};

RomSimulator &SimulatedPortProvider::addBoard(const QString &name, RomPersonality personality,
                                              RomSimulator::Knobs knobs)
{
    auto board = std::make_shared<RomSimulator>(std::move(personality), std::move(knobs));
    m_names.append(name);
    m_boards.insert(name, board);
    return *board;
}

void SimulatedPortProvider::addEmptyPort(const QString &name)
{
    // A silent simulator is still listed and can be opened, but never answers.
    RomSimulator::Knobs knobs;
    knobs.silent = true;
    RomPersonality nothing;
    nothing.name = QStringLiteral("(none)");
    addBoard(name, nothing, knobs);
}

void SimulatedPortProvider::failEnumeration(const QString &text)
{
    m_enumerationFailure = text;
}

RomSimulator *SimulatedPortProvider::board(const QString &name) const
{
    return m_boards.value(name).get();
}

QStringList SimulatedPortProvider::enumerate()
{
    if (m_enumerationFailure)
        throw TransportException(*m_enumerationFailure);
    return m_names;
}

SerialPortHandle SimulatedPortProvider::port(const QString &name)
{
    const std::shared_ptr<RomSimulator> board = m_boards.value(name);
    if (!board)
        return SerialPortHandle{std::make_unique<RecordingPort>(*this, name, nullptr), nullptr};
    // Each call builds a new port on the same simulator, so chip state carries over between ports.
    // The port gets the board by reference and the handle gets the address of its clock, so the
    // board has to outlive both.
    auto inner = std::make_unique<SimulatedSerialPort>(*board, name);
    return SerialPortHandle{std::make_unique<RecordingPort>(*this, name, std::move(inner)), &board->clock()};
}

void SimulatedPortProvider::recordOpen(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    m_opened.append(name);
    m_open[name] = true;
}

void SimulatedPortProvider::recordClose(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    ++m_closes[name];
    m_open[name] = false;
}

QStringList SimulatedPortProvider::opened() const
{
    QMutexLocker lock(&m_mutex);
    return m_opened;
}

int SimulatedPortProvider::closes(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_closes.value(name);
}

bool SimulatedPortProvider::isOpen(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_open.value(name);
}

int SimulatedPortProvider::resets(const QString &name) const
{
    const RomSimulator *chip = board(name);
    // Counts the simulator's own "reset" events; an unknown name gives 0.
    return chip ? int(chip->events().count(QStringLiteral("reset"))) : 0;
}

void SimulatedPortProvider::failRtsFromCall(const QString &name, int call)
{
    QMutexLocker lock(&m_mutex);
    // Calls count from 1 over the provider's whole life, not per open: with 3, the first two RTS
    // changes pass and the third and later ones throw. Zero or less turns the failure off.
    m_rtsFailFrom[name] = call;
}

void SimulatedPortProvider::recordRts(const QString &name)
{
    QMutexLocker lock(&m_mutex);
    // Failing calls are counted too, and the locker frees the mutex when the exception leaves.
    const int call = ++m_rtsCalls[name];
    const int failFrom = m_rtsFailFrom.value(name, 0);
    if (failFrom > 0 && call >= failFrom)
        throw TransportException(QStringLiteral("Input/output error"));
}
