#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// A TCP socket, plain or TLS (QtStreamSocket over Qt Network). Its signals
// come straight from the socket underneath, in its order.
class StreamSocket : public QObject {
    Q_OBJECT
public:
    // The kind of the last error.
    enum class Error { remoteClosed, tlsHandshakeFailed, other };

    using QObject::QObject;
    ~StreamSocket() override = default;

    // TLS: the handshake follows, with the peer's chain and name checked.
    virtual void connectToHost(const QString &host, quint16 port) = 0;
    virtual void write(const QByteArray &data) = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray readAll() = 0;
    // Bytes written and not yet handed to the operating system (TLS: before or after encryption).
    virtual bool writePending() const = 0;
    virtual void abort() = 0;
    virtual Error error() const = 0;
    virtual QString errorString() const = 0;
    // The certificate errors the handshake met, in order.
    virtual QStringList tlsErrors() const = 0;

signals:
    // Connected; TLS: once the handshake is done and the certificate accepted.
    void ready();
    void written();
    void readyRead();
    void disconnected();
    void errorOccurred();
};
