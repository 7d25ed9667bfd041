#pragma once

#include "utils/failures.h"

#include <QByteArray>
#include <QString>

// Text that every failure of the strict reply parser carries. Callers key the
// raw-socket fallbacks on it, so it must stay the same.
inline constexpr const char kHttpParseFailureText[] = "Failed to parse HTTP";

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

    HttpFailure &withResponse(int status, QByteArray body);
    HttpFailure &withRequestSent(bool sent);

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
};
