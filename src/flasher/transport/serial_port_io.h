#pragma once

#include "flasher/flasher_exception.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class TransportException : public FlasherException {
public:
    using FlasherException::FlasherException;
    QString typeName() const override { return QStringLiteral("TransportException"); }
};

// The byte-level serial port under SerialTransport. LibSerialPortIo is the real
// one; tests put a simulated board behind it. Failures of the port library
// throw TransportException carrying the library's own text.
class SerialPortIo {
public:
    virtual ~SerialPortIo() = default;

    // Looks the port up and opens it for reading and writing. A name the
    // library cannot resolve throws; an open that fails returns false and
    // leaves the reason in lastError().
    virtual bool open(const QString &portName) = 0;
    virtual QString lastError() const = 0;
    virtual bool isOpen() const = 0;
    // Closes and releases the port; never throws.
    virtual void close() = 0;

    // 8 data bits, no parity, 1 stop bit, no flow control, at this rate.
    virtual void configure(int baudRate) = 0;
    virtual void setBaudRate(int baudRate) = 0;
    virtual void setDtr(bool on) = 0;
    virtual void setRts(bool on) = 0;

    // Returns as soon as some bytes are there (at most maxBytes), or empty
    // once the time-out has passed.
    virtual QByteArray read(int maxBytes, std::chrono::milliseconds timeout) = 0;
    // Blocks until every byte is handed to the system or the time-out passes;
    // returns the number of bytes accepted.
    virtual qsizetype write(const QByteArray &bytes, std::chrono::milliseconds timeout) = 0;
    // Waits until the system has sent all output.
    virtual void drain() = 0;
    virtual void flushInput() = 0;
    virtual void flushOutput() = 0;
};
