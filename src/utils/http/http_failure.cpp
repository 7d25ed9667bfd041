/*
 * Carries what is known about a failed exchange. The constructor sets kind and texts, and the
 * with...() methods add status, body and marks; each returns the same object, so calls can be
 * chained in a throw expression or applied to a caught failure before it is rethrown.
 */
#include "utils/http/http_failure.h"

QString httpFailureKindName(HttpFailureKind kind)
{
    // Without a default case, a compiler can warn when a new kind is left out. `unknown` and
    // values outside the enum reach the return below.
    switch (kind) {
    case HttpFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case HttpFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpFailureKind::badResponse: return QStringLiteral("badResponse");
    case HttpFailureKind::cancel: return QStringLiteral("cancel");
    case HttpFailureKind::connectionError: return QStringLiteral("connectionError");
    case HttpFailureKind::unknown: break;
    }
    return QStringLiteral("unknown");
}

HttpFailure::HttpFailure(HttpFailureKind kind, QString message, QString underlyingError)
    : AppFailure(std::move(message)), m_kind(kind), m_underlying(std::move(underlyingError))
{
}

HttpFailure &HttpFailure::withResponse(int status, QByteArray body)
{
    m_status = status;
    m_body = std::move(body);
    return *this;
}

HttpFailure &HttpFailure::withRequestSent(bool sent)
{
    // Overwrites the earlier value, so the last call before the failure leaves the client counts.
    m_requestSent = sent;
    return *this;
}

HttpFailure &HttpFailure::withParseFault(HttpParseFault fault)
{
    m_parseFault = fault;
    return *this;
}

HttpFailure &HttpFailure::withTlsHandshakeFailure()
{
    m_tlsHandshake = true;
    return *this;
}

QString HttpFailure::detailText() const
{
    // An empty text counts as absent, and the kind's name ensures that the result is not empty.
    if (!m_underlying.isEmpty())
        return m_underlying;
    if (!message().isEmpty())
        return message();
    return httpFailureKindName(m_kind);
}

QString HttpFailure::toString() const
{
    return QStringLiteral("HttpFailure: ") + message();
}

bool HttpFailure::isTimeout() const
{
    // Covers connecting, sending and receiving alike; a cancelled request is not a time-out.
    return m_kind == HttpFailureKind::connectionTimeout || m_kind == HttpFailureKind::sendTimeout
        || m_kind == HttpFailureKind::receiveTimeout;
}
