/*
 * Declares the libserialport-backed port, which owns a single handle from open() until close() or
 * destruction.
 */
#pragma once

#include "flasher/transport/serial_port_io.h"

// A forward declaration is enough for the pointer and keeps the library's header out of the
// including files.
struct sp_port;

// SerialPortIo on libserialport.
class LibSerialPortIo final : public SerialPortIo {
public:
    LibSerialPortIo() = default;
    ~LibSerialPortIo() override;
    // A copy would close and free the same handle twice.
    LibSerialPortIo(const LibSerialPortIo &) = delete;
    LibSerialPortIo &operator=(const LibSerialPortIo &) = delete;

    bool open(const QString &portName) override;
    QString lastError() const override;
    bool isOpen() const override { return m_port && m_open; }
    void close() override;

    void configure(int baudRate) override;
    void setBaudRate(int baudRate) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;

    QByteArray read(int maxBytes, std::chrono::milliseconds timeout) override;
    qsizetype write(const QByteArray &bytes, std::chrono::milliseconds timeout) override;
    void drain() override;
    void flushInput() override;
    void flushOutput() override;

private:
    sp_port *port() const;

    // Owned here; it may be set while m_open is false, after an open that failed.
    sp_port *m_port = nullptr;
    bool m_open = false;
};
