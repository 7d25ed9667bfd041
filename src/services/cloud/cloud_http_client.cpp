#include "services/cloud/cloud_http_client.h"

#include "utils/async/completer.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>

CloudHttpFailure::CloudHttpFailure(HttpFailureKind kind, QString message, CloudUnderlyingError underlying,
                                   QString underlyingText)
    : HttpFailure(kind, std::move(message), std::move(underlyingText)), m_underlyingKind(underlying)
{
}

namespace {

struct Pending {
    QPointer<QNetworkReply> reply;
    Completer<void> done;
    Timer connectTimer;
    Timer receiveTimer;
    bool receiving = false;
    std::optional<HttpFailureKind> abortedFor; // set when one of our limits aborted the reply
    QStringList sslErrors;

    // Copied when the reply finishes; the reply itself is gone by the time the task resumes.
    int status = 0;
    bool hasStatus = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QByteArray body;
    QUrl finalUrl;
};

bool isSocketError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
        return true;
    default:
        return false;
    }
}

CloudHttpFailure failureOf(const Pending &p)
{
    if (p.hasStatus && (p.status < 200 || p.status > 299)) {
        CloudHttpFailure f(HttpFailureKind::badResponse, QStringLiteral("Bad response (status %1)").arg(p.status));
        f.withResponse(p.status, p.body);
        return f;
    }
    if (p.abortedFor) {
        const bool connect = *p.abortedFor == HttpFailureKind::connectionTimeout;
        return CloudHttpFailure(*p.abortedFor, connect ? QStringLiteral("Connection timeout")
                                                       : QStringLiteral("Receive timeout"));
    }
    if (p.error == QNetworkReply::SslHandshakeFailedError) {
        const QString detail = p.sslErrors.isEmpty() ? p.errorString : p.sslErrors.join(QStringLiteral("; "));
        return CloudHttpFailure(HttpFailureKind::connectionError, p.errorString, CloudUnderlyingError::tlsHandshake,
                                detail);
    }
    if (isSocketError(p.error))
        return CloudHttpFailure(HttpFailureKind::connectionError, p.errorString, CloudUnderlyingError::socket,
                                p.errorString);
    if (p.error == QNetworkReply::OperationCanceledError)
        return CloudHttpFailure(HttpFailureKind::cancel, QStringLiteral("Request cancelled"));
    return CloudHttpFailure(HttpFailureKind::unknown, p.errorString);
}

} // namespace

CloudHttpClient::CloudHttpClient(Clock &clock)
    : m_clock(clock), m_manager(std::make_unique<QNetworkAccessManager>())
{
}

CloudHttpClient::~CloudHttpClient()
{
    // Each waiting request ends with a cancel failure (on a later turn of the loop).
    const auto pending = m_pending;
    for (const auto &reply : pending) {
        if (reply)
            reply->abort();
    }
}

QCoro::Task<CloudReply> CloudHttpClient::send(QUrl url, std::optional<QByteArray> body, Duration receiveTimeout,
                                              Duration connectTimeout)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // A reply naming a "file:" or "qrc:" URL must not make us read local files.
        throw CloudHttpFailure(HttpFailureKind::unknown,
                               QStringLiteral("Unsupported URL (only http and https are fetched)"));
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Content-Type", "application/json");
    QNetworkReply *reply = body ? m_manager->post(request, *body) : m_manager->get(request);
    m_pending.removeIf([](const QPointer<QNetworkReply> &r) { return r.isNull(); });
    m_pending.append(reply);

    auto p = std::make_shared<Pending>();
    p->reply = reply;
    std::weak_ptr<Pending> weak = p;
    Clock *clock = &m_clock;

    const auto abortFor = [weak](HttpFailureKind kind) {
        auto s = weak.lock();
        if (!s || !s->reply || s->abortedFor)
            return;
        s->abortedFor = kind;
        s->reply->abort();
    };
    const auto armConnect = [weak, clock, abortFor, connectTimeout] {
        if (auto s = weak.lock(); s && !s->receiving)
            s->connectTimer = clock->singleShot(connectTimeout, [abortFor] { abortFor(HttpFailureKind::connectionTimeout); });
    };
    const auto armReceive = [weak, clock, abortFor, receiveTimeout] {
        if (auto s = weak.lock()) {
            s->receiving = true;
            if (s->connectTimer)
                s->connectTimer->cancel();
            s->receiveTimer = clock->singleShot(receiveTimeout, [abortFor] { abortFor(HttpFailureKind::receiveTimeout); });
        }
    };

    // The connect limit also covers the wait before the socket starts connecting.
    armConnect();
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply, armConnect);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, armReceive);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, armReceive);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, armReceive);
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [weak](const QList<QSslError> &errors) {
        if (auto s = weak.lock()) {
            for (const QSslError &e : errors)
                s->sslErrors << e.errorString();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [p, reply] {
        // Stopped, not destroyed: this may run inside one of their own callbacks.
        for (Timer *t : {&p->connectTimer, &p->receiveTimer}) {
            if (*t)
                (*t)->cancel();
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        p->hasStatus = status.isValid();
        p->status = status.toInt();
        p->error = reply->error();
        p->errorString = reply->errorString();
        if (reply->isOpen())
            p->body = reply->readAll();
        p->finalUrl = reply->url();
        reply->deleteLater();
        // Waiters resume from the event loop, not inside the reply's signal.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [p] { p->done.complete(); }, Qt::QueuedConnection);
    });

    co_await p->done.future();

    if (p->error != QNetworkReply::NoError || !p->hasStatus || p->status < 200 || p->status > 299) {
        if (p->error == QNetworkReply::NoError && !p->hasStatus)
            throw CloudHttpFailure(HttpFailureKind::unknown, QStringLiteral("Reply without an HTTP status"));
        throw failureOf(*p);
    }
    co_return CloudReply{p->status, std::move(p->body), p->finalUrl};
}
