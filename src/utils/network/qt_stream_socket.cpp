/*
 * Puts a Qt socket behind the StreamSocket interface by relaying its signals and forwarding the
 * calls. Plain or TLS is decided once, in the constructor; later methods recognise TLS by casting
 * the socket to QSslSocket.
 */
#include "utils/network/qt_stream_socket.h"

#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

// The Qt socket is a child of this object and is destroyed with it.
QtStreamSocket::QtStreamSocket(bool tls, QObject *parent)
    : StreamSocket(parent), m_socket(tls ? new QSslSocket(this) : new QTcpSocket(this))
{
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket)) {
        // With TLS, connected would come before the handshake, so ready is tied to encrypted
        // instead.
        connect(ssl, &QSslSocket::encrypted, this, &StreamSocket::ready);
        // Collecting the texts accepts nothing: as ignoreSslErrors() is not called, Qt drops the
        // connection.
        connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            for (const QSslError &e : errors)
                m_tlsErrors << e.errorString();
        });
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, &StreamSocket::written);
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &StreamSocket::ready);
    }
    // TLS sockets signal written from here as well as for encrypted bytes, so one write can raise
    // it several times; writePending() tells whether data remains.
    connect(m_socket, &QTcpSocket::bytesWritten, this, &StreamSocket::written);
    connect(m_socket, &QTcpSocket::readyRead, this, &StreamSocket::readyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &StreamSocket::disconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &StreamSocket::errorOccurred);
}

void QtStreamSocket::connectToHost(const QString &host, quint16 port)
{
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket))
        ssl->connectToHostEncrypted(host, port);
    else
        m_socket->connectToHost(host, port);
}

void QtStreamSocket::write(const QByteArray &data)
{
    m_socket->write(data);
}

qint64 QtStreamSocket::bytesAvailable() const
{
    return m_socket->bytesAvailable();
}

QByteArray QtStreamSocket::readAll()
{
    return m_socket->readAll();
}

bool QtStreamSocket::writePending() const
{
    if (m_socket->bytesToWrite() > 0)
        return true;
    // Encrypted data has left bytesToWrite() but may still wait in the TLS buffer, so zero above
    // is not enough.
    auto *ssl = qobject_cast<QSslSocket *>(m_socket);
    return ssl && ssl->encryptedBytesToWrite() > 0;
}

void QtStreamSocket::abort()
{
    // Closes at once and discards data still waiting to be written.
    m_socket->abort();
}

StreamSocket::Error QtStreamSocket::error() const
{
    // A socket that has met no error also gives other, so ask only after errorOccurred.
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
        return Error::remoteClosed;
    case QAbstractSocket::SslHandshakeFailedError:
        return Error::tlsHandshakeFailed;
    default:
        return Error::other;
    }
}

QString QtStreamSocket::errorString() const
{
    return m_socket->errorString();
}
