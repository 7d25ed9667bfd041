/*
 * Runs HTTP requests as coroutines, each over a connection of its own. send() connects, writes
 * what requestBytes() built, feeds received blocks to a parser until the message is complete, then
 * follows a redirect on a new connection or applies the status rule. get() and post() only prepare
 * a request for send(), while exchangeRaw() shares the connection handling but gathers the reply
 * unparsed. Running connections are listed in a shared state that the client and its coroutines
 * hold together, which is how close() reaches them.
 */
#include "utils/http/http_client.h"

#include "utils/http/http_response_parser.h"
#include "utils/http/tcp_connection.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

// Destruction waits for the event loop, so a connection whose own code is still on the call stack
// when the coroutine drops it is not deleted under that code.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isTls(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

int defaultPort(const QUrl &url)
{
    return isTls(url) ? 443 : 80;
}

// Header names compare without regard to case, so a caller's "host" also suppresses the default
// "Host".
bool hasHeader(const HttpHeaders &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

// Held by the client and by every coroutine it started, so that options and list stay valid when
// the client is destroyed during a wait. The list does not own the connections: a QPointer turns
// null once its connection is deleted.
struct HttpClient::Shared {
    Clock &clock;
    Options options;
    std::vector<QPointer<TcpConnection>> running;

    void prune()
    {
        std::erase_if(running, [](const auto &p) { return p.isNull(); });
    }
};

// The first match wins when a name occurs more than once; an absent header and an empty one both
// give an empty array.
QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpResponse::isJson() const
{
    const QByteArray type = header("Content-Type").toLower();
    // Parameters are cut off before comparing: "application/problem+json; charset=utf-8" becomes
    // "application/problem+json" and matches by its suffix.
    const QByteArray mime = type.split(';').first().trimmed();
    return mime == "application/json" || mime.endsWith("+json") || mime == "text/json";
}

HttpClient::HttpClient(Clock &clock) : HttpClient(clock, Options()) {}

HttpClient::HttpClient(Clock &clock, Options options)
    : m_shared(std::make_shared<Shared>(Shared{clock, std::move(options), {}}))
{
}

HttpClient::~HttpClient()
{
    close();
}

const HttpClient::Options &HttpClient::options() const
{
    return m_shared->options;
}

void HttpClient::close()
{
    // The list is moved out first, because a coroutine resumed by cancel() may prune or extend the
    // shared list, which would invalidate an iteration over it.
    auto running = std::move(m_shared->running);
    m_shared->running.clear();
    for (const auto &conn : running) {
        if (conn)
            conn->cancel();
    }
}

// Defaults are added only for headers the caller did not set, so a header in the request overrides
// the default instead of appearing twice.
QByteArray HttpClient::requestBytes(const HttpRequest &request)
{
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    // The request line needs a path, so a URL with a bare host asks for "/".
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // The port is named only when it differs from the scheme's default: 8080 is appended to the
    // host, 80 on http is not.
    if (url.port() != -1 && url.port() != defaultPort(url))
        host += ':' + QByteArray::number(url.port());

    QByteArray out;
    out.reserve(256 + request.body.size());
    out += request.method + ' ' + target + " HTTP/1.1\r\n";
    if (!hasHeader(request.headers, "Host"))
        out += "Host: " + host + "\r\n";
    for (const auto &[name, value] : request.headers)
        out += name + ": " + value + "\r\n";
    if (!hasHeader(request.headers, "Connection"))
        out += "Connection: close\r\n";
    if (!hasHeader(request.headers, "Accept"))
        out += "Accept: */*\r\n";
    // A POST or PUT announces its length even when the body is empty, so the server gets
    // "Content-Length: 0" and need not wait for a body.
    if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT") {
        if (!hasHeader(request.headers, "Content-Length"))
            out += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    }
    out += "\r\n";
    out += request.body;
    return out;
}

QCoro::Task<HttpResponse> HttpClient::get(const QUrl &url)
{
    return get(url, HttpRequest());
}

QCoro::Task<HttpResponse> HttpClient::get(const QUrl &url, const HttpRequest &extra)
{
    // This is an ordinary function, not a coroutine: `extra` is copied before it returns, so
    // passing a temporary is fine. Method and URL of the copy are overwritten whatever the caller
    // put there.
    HttpRequest request = extra;
    request.method = "GET";
    request.url = url;
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType,
                                           const HttpRequest &extra)
{
    HttpRequest request = extra;
    request.method = "POST";
    request.url = url;
    request.body = body;
    // A content type among the extra headers takes precedence over the argument.
    if (!contentType.isEmpty() && !hasHeader(request.headers, "Content-Type"))
        request.headers.append({"Content-Type", contentType});
    return send(std::move(request));
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    // Everything after a wait goes through `shared`, which outlives the client.
    auto shared = m_shared;
    const Options &opt = shared->options;
    // Each limit is taken from the request if set there, else from the client's options; with
    // neither, an empty optional is passed on. The limits apply anew to each redirect hop.
    const auto connectTimeout = request.connectTimeout ? request.connectTimeout : opt.connectTimeout;
    const auto sendTimeout = request.sendTimeout ? request.sendTimeout : opt.sendTimeout;
    const auto receiveTimeout = request.receiveTimeout ? request.receiveTimeout : opt.receiveTimeout;
    const StatusRule accept = request.acceptStatus ? request.acceptStatus
        : opt.acceptStatus                         ? opt.acceptStatus
                                                   : StatusRule(&HttpClient::defaultAcceptStatus);
    const bool follow = request.followRedirects.value_or(opt.followRedirects);

    // One round per hop, each with a new connection and a new parser; the round ends by returning,
    // throwing or continuing with a changed request.
    for (int redirects = 0;; ++redirects) {
        // A copy, because request.url is overwritten on a redirect while the old URL is still
        // needed to compare schemes.
        const QUrl url = request.url;
        if (!url.isValid() || (url.scheme() != QLatin1String("http") && !isTls(url)) || url.host().isEmpty())
            throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("Unsupported URL: ")
                                                            + url.toString(QUrl::RemovePassword));

        const auto encryption = isTls(url) ? TcpConnection::Encryption::tls : TcpConnection::Encryption::none;
        std::unique_ptr<TcpConnection, DeleteLater> conn(new TcpConnection(shared->clock, encryption));
        // Entries of connections already deleted are dropped here, which keeps the list from
        // growing with every request.
        shared->prune();
        shared->running.emplace_back(conn.get());
        bool sent = false;
        HttpResponseParser parser(request.method == "HEAD", request.maxBodyBytes.value_or(-1));
        if (request.onReceiveProgress)
            parser.onBodyProgress = request.onReceiveProgress;
        try {
            // `host` and `bytes` are named locals, so they live in the coroutine's frame for as
            // long as the waits that use them.
            const QString host = url.host();
            auto connecting = conn->connectToHost(host, quint16(url.port(defaultPort(url))), connectTimeout);
            co_await std::move(connecting);
            const QByteArray bytes = requestBytes(request);
            auto sending = conn->write(bytes, sendTimeout);
            co_await std::move(sending);
            sent = true;
            qint64 received = 0;
            while (!parser.messageComplete()) {
                const QByteArray block = co_await conn->read(receiveTimeout);
                // Checked before the block is used: feeding it could call the caller's progress
                // callback, and an empty block would be taken for the peer closing.
                if (conn->isCancelled())
                    throw HttpFailure(HttpFailureKind::cancel, QStringLiteral("Request cancelled"));
                // An empty block means the peer closed. With nothing received that is a connection
                // error; otherwise finish() decides whether the close ended the body properly or
                // cut the reply short.
                if (block.isEmpty()) {
                    if (received == 0)
                        throw HttpFailure(HttpFailureKind::connectionError,
                                          QStringLiteral("Connection closed before any reply"));
                    if (!parser.finish())
                        throw HttpFailure(HttpFailureKind::unknown, parser.errorText(), parser.errorText())
                            .withParseFault(parser.fault());
                    break;
                }
                received += block.size();
                if (!parser.feed(block))
                    throw HttpFailure(HttpFailureKind::unknown, parser.errorText(), parser.errorText())
                        .withParseFault(parser.fault());
            }
        } catch (HttpFailure &failure) {
            // The failure is caught by reference, so the mark set here travels with the rethrown
            // object. `sent` tells a caller whether the server may already have acted on the
            // request.
            conn->close();
            failure.withRequestSent(sent);
            throw;
        }
        conn->close();

        HttpResponse response{parser.status(), parser.headers(), parser.takeBody(), url};
        // A redirect that is not followed, or has no Location, falls through to the status rule;
        // the default rule then refuses it as a bad response.
        if (follow && isRedirect(response.status) && !response.header("Location").isEmpty()) {
            // With a limit of 5, redirects 0 to 4 are followed and a redirect in the sixth reply
            // fails.
            if (redirects >= opt.maxRedirects)
                throw HttpFailure(HttpFailureKind::badResponse, QStringLiteral("Too many redirects"))
                    .withResponse(response.status, response.body)
                    .withRequestSent(true);
            // Location may be relative: "c" seen from /a/b leads to /a/c on the same host.
            request.url = url.resolved(QUrl::fromEncoded(response.header("Location")));
            if (isTls(url) && !isTls(request.url))
                throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("Redirect from https to plain http refused"))
                    .withResponse(response.status, response.body)
                    .withRequestSent(true);
            // A 303 turns into a GET whatever the method was, a 301 or 302 only after a POST; 307
            // and 308 repeat method and body unchanged. The two content headers go with the body,
            // since they would describe one that is no longer sent.
            if (response.status == 303 || ((response.status == 301 || response.status == 302) && request.method == "POST")) {
                request.method = "GET";
                request.body.clear();
                request.headers.removeIf([](const auto &h) {
                    return h.first.compare("Content-Type", Qt::CaseInsensitive) == 0
                        || h.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
                });
            }
            continue;
        }
        if (!accept(response.status)) {
            throw HttpFailure(HttpFailureKind::badResponse,
                              QStringLiteral("The reply has status %1").arg(response.status))
                .withResponse(response.status, response.body)
                .withRequestSent(true);
        }
        co_return response;
    }
}

// The scheme is not looked at: the connection is made without an encryption argument and the port
// defaults to 80. Unlike send(), a peer that closes without sending a byte is a normal end with
// empty bytes.
QCoro::Task<RawReplyBytes> HttpClient::exchangeRaw(RawExchange exchange)
{
    auto shared = m_shared;
    const Options &opt = shared->options;
    const auto connectTimeout = exchange.connectTimeout ? exchange.connectTimeout : opt.connectTimeout;
    const auto sendTimeout = exchange.sendTimeout ? exchange.sendTimeout : opt.sendTimeout;
    const QUrl url = exchange.url;
    if (!url.isValid() || url.host().isEmpty())
        throw HttpFailure(HttpFailureKind::unknown, QStringLiteral("Unsupported URL: ") + url.toString());

    std::unique_ptr<TcpConnection, DeleteLater> conn(new TcpConnection(shared->clock));
    shared->prune();
    shared->running.emplace_back(conn.get());
    RawReplyBytes reply;
    bool sent = false;
    try {
        const QString host = url.host();
        auto connecting = conn->connectToHost(host, quint16(url.port(80)), connectTimeout);
        co_await std::move(connecting);
        auto sending = conn->write(exchange.request, sendTimeout);
        co_await std::move(sending);
        sent = true;
        while (true) {
            QByteArray block;
            try {
                // The idle limit applies to each read separately, so a slow reply may last longer
                // in total. Running into it ends the exchange normally with the bytes gathered so
                // far; other failures go to the outer handler.
                block = co_await conn->read(exchange.idleTimeout);
            } catch (const HttpFailure &failure) {
                if (failure.kind() != HttpFailureKind::receiveTimeout)
                    throw;
                reply.end = RawReplyBytes::End::silence;
                break;
            }
            // A block that was on its way when close() ran is not handed on: the
            // caller may be gone.
            if (conn->isCancelled())
                throw HttpFailure(HttpFailureKind::cancel, QStringLiteral("Request cancelled"));
            if (block.isEmpty()) {
                reply.end = RawReplyBytes::End::closed;
                break;
            }
            // Tested before appending, so the gathered bytes never exceed the limit; a reply of
            // exactly maxBytes still passes.
            if (reply.bytes.size() + block.size() > exchange.maxBytes)
                throw HttpFailure(HttpFailureKind::unknown,
                                  QStringLiteral("Reply larger than %1 bytes").arg(exchange.maxBytes))
                    .withParseFault(HttpParseFault::tooLarge);
            reply.bytes += block;
            if (exchange.onReceived)
                exchange.onReceived(reply.bytes.size());
            // Asked after every block with all bytes so far, not just the new ones; without the
            // callback only closing or silence ends the reply.
            if (exchange.isComplete && exchange.isComplete(reply.bytes)) {
                reply.end = RawReplyBytes::End::complete;
                break;
            }
        }
    } catch (HttpFailure &failure) {
        conn->close();
        failure.withRequestSent(sent);
        throw;
    }
    conn->close();
    co_return reply;
}
