#pragma once

#include "utils/failures.h"

#include <QByteArray>
#include <QString>

enum class HttpFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

QString httpFailureKindName(HttpFailureKind kind);

// What the reply parser found wrong with a reply. Only a malformed reply may be
// read again the forgiving way; a cut one is lost whichever way it is read.
enum class HttpParseFault {
    none,
    malformed, // not HTTP as the parser reads it (the logger's chunk-line and head quirks)
    truncated, // ended before its announced length or its last chunk
    tooLarge,  // longer than the caller allows
};

// A failure of the logger HTTP client or of the socket layer under it.
class HttpFailure : public AppFailure {
public:
    HttpFailure(HttpFailureKind kind, QString message, QString underlyingError = {});

    HttpFailureKind kind() const { return m_kind; }
    // Text of the error underneath (socket or parser), empty when there is none.
    const QString &underlyingError() const { return m_underlying; }
    // Status and body of a refused reply (kind badResponse); 0 and empty otherwise.
    int status() const { return m_status; }
    const QByteArray &responseBody() const { return m_body; }
    // True once the whole request had been handed to the connection: a failure
    // after that point may still mean the logger acted on it.
    bool requestSent() const { return m_requestSent; }
    // Set when the reply parser refused the reply.
    HttpParseFault parseFault() const { return m_parseFault; }
    // The TLS handshake failed (an untrusted or expired certificate, no common protocol).
    bool isTlsHandshakeFailure() const { return m_tlsHandshake; }

    HttpFailure &withResponse(int status, QByteArray body);
    HttpFailure &withRequestSent(bool sent);
    HttpFailure &withParseFault(HttpParseFault fault);
    HttpFailure &withTlsHandshakeFailure();

    // The most specific text: the error underneath, else the message, else the kind's name.
    QString detailText() const;

    QString toString() const override;
    bool isTimeout() const override;

private:
    HttpFailureKind m_kind;
    QString m_underlying;
    int m_status = 0;
    QByteArray m_body;
    bool m_requestSent = false;
    HttpParseFault m_parseFault = HttpParseFault::none;
    bool m_tlsHandshake = false;
};
