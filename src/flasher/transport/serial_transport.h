#pragma once

#include "flasher/protocol/slip.h"
#include "flasher/transport/flasher_clock.h"
#include "flasher/transport/serial_port_io.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

// The flasher's one serial port: SLIP frames out and in, and the DTR/RTS
// sequences that reset the board. Every call blocks the worker thread.
class SerialTransport {
public:
    static constexpr int defaultBaudRate = 115200;

    // Without a port, libserialport's; without a clock, the machine's steady clock.
    explicit SerialTransport(QString portName, std::unique_ptr<SerialPortIo> io = nullptr,
                             FlasherClock *clock = nullptr);
    ~SerialTransport();
    SerialTransport(const SerialTransport &) = delete;
    SerialTransport &operator=(const SerialTransport &) = delete;

    const QString &portName() const { return m_portName; }
    int baudRate() const { return m_baudRate; }
    FlasherClock &clock() const { return *m_clock; }

    void open();
    void close();
    bool isOpen() const;

    void writeCommand(const QByteArray &packet);
    // The oldest decoded frame, or none once the time-out has passed.
    std::optional<QByteArray> readFrame(std::chrono::milliseconds timeout);
    // Drops whatever arrives during the next 250 ms, then flushInput().
    void discardInput();
    void flushInput();
    void flushOutput();

    void resetToBootloader();
    void hardReset();
    void setBaudRate(int rate);

    // Once the flag is set, the next read slice, busy wait or block loop
    // throws FlasherStopped. The flag outlives the transport.
    void setStopFlag(const std::atomic_bool *flag) { m_stop = flag; }
    void checkStopped() const
    {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            throw FlasherStopped();
    }
    // Waits by the clock without sleeping the thread; checks the stop flag.
    void busySleep(std::chrono::milliseconds duration);

    // Puts a frame back at the head of the frame list (a greeting read too early).
    void pushFrontFrame(const QByteArray &frame) { m_frames.push_front(frame); }
    // Queued frames, for diagnostics and tests.
    qsizetype queuedFrames() const { return qsizetype(m_frames.size()); }

private:
    SerialPortIo &activePort();
    void setDtr(bool on);
    void setRts(bool on);

    QString m_portName;
    int m_baudRate = defaultBaudRate;
    std::unique_ptr<SerialPortIo> m_port;
    bool m_held = false;
    SlipDecoder m_decoder;
    std::deque<QByteArray> m_frames;
    FlasherClock *m_clock;
    const std::atomic_bool *m_stop = nullptr;
};
