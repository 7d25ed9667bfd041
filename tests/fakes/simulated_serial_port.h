#pragma once

#include "fakes/rom_simulator.h"
#include "flasher/transport/serial_port_io.h"

// The host's end of a serial line to a RomSimulator. Time is the simulator's
// manual clock: a read that finds nothing jumps to its deadline or to the next
// byte, a write in paced mode takes the wire time of what did not fit the
// system's output buffer, and a drain waits for the last byte to leave.
class SimulatedSerialPort final : public SerialPortIo {
public:
    explicit SimulatedSerialPort(RomSimulator &chip, QString name = RomSimulator::portName)
        : m_chip(chip), m_name(std::move(name))
    {
    }

    bool open(const QString &portName) override;
    QString lastError() const override { return m_lastError; }
    bool isOpen() const override { return m_open; }
    void close() override
    {
        if (m_open)
            m_chip.releaseLines();
        m_open = false;
    }

    void configure(int baudRate) override;
    void setBaudRate(int baudRate) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;

    QByteArray read(int maxBytes, std::chrono::milliseconds timeout) override;
    qsizetype write(const QByteArray &bytes, std::chrono::milliseconds timeout) override;
    void drain() override;
    void flushInput() override;
    void flushOutput() override {}

    int baudRate() const { return m_baud; }
    int reads() const { return m_reads; }

private:
    void requireOpen() const;
    void collect();

    RomSimulator &m_chip;
    QString m_name;
    bool m_open = false;
    QString m_lastError;
    int m_baud = 9600;
    bool m_dtr = false;
    bool m_rts = false;
    QByteArray m_input;   // arrived, not yet read
    FlasherClock::Duration m_txEnd{0};
    int m_reads = 0;
};
