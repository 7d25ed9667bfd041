#pragma once

#include "utils/network/stream_socket.h"

class QTcpSocket;

// The stream socket over QTcpSocket, or QSslSocket with its default
// configuration (the peer's chain and name verified, no error ever ignored).
class QtStreamSocket final : public StreamSocket {
    Q_OBJECT
public:
    QtStreamSocket(bool tls, QObject *parent);

    void connectToHost(const QString &host, quint16 port) override;
    void write(const QByteArray &data) override;
    qint64 bytesAvailable() const override;
    QByteArray readAll() override;
    bool writePending() const override;
    void abort() override;
    Error error() const override;
    QString errorString() const override;
    QStringList tlsErrors() const override { return m_tlsErrors; }

private:
    QTcpSocket *m_socket;
    QStringList m_tlsErrors;
};
