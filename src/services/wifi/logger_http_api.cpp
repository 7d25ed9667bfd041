#include "services/wifi/logger_http_api.h"

#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/http/tcp_connection.h"
#include "utils/log_phrases.h"
#include "utils/value_notifier.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>

#include <memory>

namespace {

using namespace std::chrono_literals;

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

const HttpHeaders kTransferHeaders = {{"Connection", "close"}, {"Accept-Encoding", "identity"}};

HttpRequest withTimeouts(std::optional<std::chrono::milliseconds> send, std::optional<std::chrono::milliseconds> receive)
{
    HttpRequest r;
    r.sendTimeout = send;
    r.receiveTimeout = receive;
    return r;
}

QJsonObject decodeObject(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatException(error.errorString());
    if (!doc.isObject())
        throw FormatException(QStringLiteral("not a JSON object"));
    return doc.object();
}

// UTF-8, or Latin-1 when the bytes are no valid UTF-8.
QString decodeText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

// A reply read off a raw socket, split at its first blank line.
struct RawReply {
    QByteArray head;
    QByteArray body;

    QByteArray statusLine() const
    {
        const qsizetype end = head.indexOf("\r\n");
        return (end < 0 ? head : head.left(end)).trimmed();
    }
    bool isOk() const
    {
        static const QRegularExpression ok(QStringLiteral("^HTTP/1\\.\\d 200(\\s|$)"));
        return ok.match(QString::fromLatin1(statusLine())).hasMatch();
    }
    // The status code, or the whole (cut) status line when it is not an HTTP one.
    QString statusText() const
    {
        const QByteArray line = statusLine();
        const QList<QByteArray> parts = line.split(' ');
        bool number = false;
        if (line.startsWith("HTTP/") && parts.size() > 1)
            parts[1].toInt(&number);
        return number ? QString::fromLatin1(parts[1]) : QString::fromLatin1(line.left(60));
    }
    bool isChunked() const { return head.toLower().contains("transfer-encoding: chunked"); }
};

std::optional<RawReply> splitRaw(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    return RawReply{bytes.left(end), bytes.mid(end + 4)};
}

// Sends `request` and gathers the reply until the peer closes or stays silent
// for the idle time-out (which ends the read normally).
QCoro::Task<QByteArray> rawExchange(Clock &clock, QUrl url, QByteArray request, QString idleLog, qsizetype maxBytes,
                                    std::function<void(qsizetype)> onBlock)
{
    std::unique_ptr<TcpConnection, DeleteLater> conn(new TcpConnection(clock));
    const QString host = url.host();
    auto connecting = conn->connectToHost(host, quint16(url.port(80)), std::nullopt);
    co_await std::move(connecting);
    auto sending = conn->write(request, std::nullopt);
    co_await std::move(sending);
    QByteArray gathered;
    while (true) {
        QByteArray block;
        bool idle = false;
        try {
            block = co_await conn->read(LoggerHttpApi::kRawIdleTimeout);
        } catch (const HttpFailure &failure) {
            if (failure.kind() != HttpFailureKind::receiveTimeout)
                throw;
            idle = true;
        }
        if (idle) {
            debugPrint(idleLog);
            break;
        }
        if (block.isEmpty())
            break;
        gathered += block;
        if (gathered.size() > maxBytes)
            throw GeneralException(QStringLiteral("Reply larger than %1 bytes").arg(maxBytes));
        if (onBlock)
            onBlock(gathered.size());
    }
    conn->close();
    co_return gathered;
}

QByteArray rawGet(const QUrl &url, bool withQuery, const char *version, bool acceptAll)
{
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (withQuery && url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray out = "GET " + target + ' ' + version + "\r\nHost: " + url.host(QUrl::FullyEncoded).toUtf8()
        + "\r\nConnection: close\r\n";
    if (acceptAll)
        out += "Accept: */*\r\n";
    return out + "\r\n";
}

} // namespace

LoggerHttpApi::LoggerHttpApi(Clock &clock, AddressSource deviceIp, IntValueNotifier &wifiProgress)
    : m_clock(clock), m_deviceIp(std::move(deviceIp)), m_wifiProgress(wifiProgress),
      m_client(clock, HttpClient::Options{.connectTimeout = 10s, .sendTimeout = std::nullopt,
                                          .receiveTimeout = 30s, .acceptStatus = {}, .followRedirects = true,
                                          .maxRedirects = 5})
{
}

QUrl LoggerHttpApi::buildUrl(const QString &pathAndQuery) const
{
    const std::optional<QString> ip = m_deviceIp();
    if (!ip || ip->isEmpty())
        throw DeviceDisconnectedException();
    return QUrl(QStringLiteral("http://") + *ip + u'/' + pathAndQuery);
}

QCoro::Task<QJsonObject> LoggerHttpApi::flashStatusFrom(QUrl url, QString errorPrefix, bool log)
{
    HttpResponse response;
    try {
        auto task = m_client.get(url);
        response = co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(errorPrefix + failure.message());
    }
    if (log)
        debugPrint(QStringLiteral("[WiFi flash_status] ") + response.text());
    if (response.status != 200)
        throw GeneralException(QStringLiteral("Invalid response from server"));
    if (response.isJson()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(response.body, &error);
        if (error.error != QJsonParseError::NoError)
            throw FormatException(error.errorString());
        if (!doc.isObject())
            throw GeneralException(QStringLiteral("Invalid response from server"));
        co_return doc.object();
    }
    co_return decodeObject(response.body);
}

QCoro::Task<QJsonObject> LoggerHttpApi::getFlashStatus()
{
    auto task = flashStatusFrom(buildUrl(QStringLiteral("getFlashStatus")),
                                QStringLiteral("Network error getting flash status: "), true);
    co_return co_await std::move(task);
}

QCoro::Task<QJsonObject> LoggerHttpApi::getFlashStatusForIp(QString address)
{
    auto task = flashStatusFrom(QUrl(QStringLiteral("http://") + address + QStringLiteral("/getFlashStatus")),
                                QStringLiteral("Network error getting flash status for %1: ").arg(address), false);
    co_return co_await std::move(task);
}

QCoro::Task<QString> LoggerHttpApi::textFrom(QUrl url, QString errorPrefix)
{
    try {
        auto task = m_client.get(url);
        const HttpResponse response = co_await std::move(task);
        co_return response.text();
    } catch (const HttpFailure &failure) {
        throw GeneralException(errorPrefix + failure.message());
    }
}

QCoro::Task<QString> LoggerHttpApi::getAltrovaConfig()
{
    auto task = textFrom(buildUrl(QStringLiteral("AltrovaConfig")),
                         QStringLiteral("Network error getting configuration: "));
    co_return co_await std::move(task);
}

QCoro::Task<QString> LoggerHttpApi::getAltrovaConfigForIp(QString address)
{
    auto task = textFrom(QUrl(QStringLiteral("http://") + address + QStringLiteral("/AltrovaConfig")),
                         QStringLiteral("Network error getting configuration for %1: ").arg(address));
    co_return co_await std::move(task);
}

QCoro::Task<QJsonObject> LoggerHttpApi::getHwStatus()
{
    auto task = m_client.get(buildUrl(QStringLiteral("hwstatus")), withTimeouts(4s, 4s));
    const HttpResponse response = co_await std::move(task);
    co_return decodeObject(response.body);
}

QCoro::Task<QJsonObject> LoggerHttpApi::getRepartitionStatus()
{
    const QUrl url = buildUrl(QStringLiteral("status"));
    debugPrint(QStringLiteral("[Repartition] GET ") + url.toString());
    auto task = m_client.get(url, withTimeouts(4s, 4s));
    const HttpResponse response = co_await std::move(task);
    debugPrint(QStringLiteral("[Repartition] HTTP %1 body=%2").arg(response.status).arg(response.text()));
    co_return decodeObject(response.body);
}

QCoro::Task<QString> LoggerHttpApi::getFirmwareVersion()
{
    auto task = textFrom(buildUrl(QStringLiteral("version.txt")), QStringLiteral("Network error getting version: "));
    co_return co_await std::move(task);
}

QCoro::Task<QString> LoggerHttpApi::getRtcStatus()
{
    auto task = textFrom(buildUrl(QStringLiteral("RTCstatus")), QStringLiteral("Network error getting RTC status: "));
    co_return co_await std::move(task);
}

QCoro::Task<QString> LoggerHttpApi::getLastFlightCsv()
{
    auto task = textFrom(buildUrl(QStringLiteral("last_flt_csvString.txt")),
                         QStringLiteral("Network error getting last flight CSV: "));
    co_return co_await std::move(task);
}

QCoro::Task<QString> LoggerHttpApi::fetchFlightsCsv()
{
    const QUrl url = buildUrl(QStringLiteral("FLT_records.txt"));
    HttpRequest request;
    request.headers = kTransferHeaders;
    try {
        auto task = m_client.get(url, request);
        const HttpResponse response = co_await std::move(task);
        co_return response.text();
    } catch (const HttpFailure &failure) {
        const QString text = failure.detailText();
        if (!text.contains(QLatin1String(kHttpParseFailureText)))
            throw GeneralException(QStringLiteral("Network error getting flight logs CSV: ") + text);
    }
    debugPrint(QLatin1String(kHttpParserFailedPhrase)
               + QStringLiteral(" on the logger's chunked reply; using the raw socket for CSV."));
    try {
        auto task = fetchRawString(url);
        co_return co_await std::move(task);
    } catch (const std::exception &error) {
        throw GeneralException(QStringLiteral("Network error (Raw Socket Fallback CSV): ") + failureText(error));
    }
}

QCoro::Task<QJsonObject> LoggerHttpApi::fetchFlightData(std::optional<QString> flightId)
{
    QString path = QStringLiteral("structsaved.json");
    if (flightId)
        path += QStringLiteral("?flight=") + QString::fromUtf8(QUrl::toPercentEncoding(*flightId));
    const QUrl url = buildUrl(path);
    m_wifiProgress.setValue(0);
    HttpRequest request;
    request.headers = kTransferHeaders;
    IntValueNotifier *progress = &m_wifiProgress;
    request.onReceiveProgress = [progress](qint64 received, qint64) { progress->setValue(received); };
    HttpResponse response;
    bool fallback = false;
    try {
        auto task = m_client.get(url, request);
        response = co_await std::move(task);
    } catch (const HttpFailure &failure) {
        const QString text = failure.detailText();
        if (!text.contains(QLatin1String(kHttpParseFailureText)))
            throw GeneralException(QStringLiteral("Network error getting flight data: ") + text);
        fallback = true;
    }
    if (fallback) {
        debugPrint(QLatin1String(kHttpParserFailedPhrase)
                   + QStringLiteral(" on the logger's chunked reply; using the raw socket."));
        try {
            auto task = fetchWithRawSocket(url);
            co_return co_await std::move(task);
        } catch (const std::exception &error) {
            throw GeneralException(QStringLiteral("Network error (Raw Socket Fallback): ") + failureText(error));
        }
    }
    if (response.status != 200 || response.body.isEmpty())
        throw GeneralException(QStringLiteral("Invalid response for flight data, status: %1").arg(response.status));
    try {
        co_return decodeObject(response.body);
    } catch (const FormatException &error) {
        QString snippet = response.text();
        if (snippet.size() > 100)
            snippet.truncate(100);
        throw GeneralException(QStringLiteral("Invalid JSON format: ") + error.message()
                               + QStringLiteral("\nData snippet: ") + snippet);
    }
}

QCoro::Task<QByteArray> LoggerHttpApi::downloadFlash()
{
    const QUrl url = buildUrl(QStringLiteral("downloadFlash"));
    try {
        try {
            HttpRequest request;
            request.headers = kTransferHeaders;
            request.receiveTimeout = 300s;
            auto task = m_client.get(url, request);
            const HttpResponse response = co_await std::move(task);
            if (response.status != 200 || response.body.isEmpty())
                throw GeneralException(
                    QStringLiteral("Invalid response for downloadFlash, status: %1").arg(response.status));
            co_return response.body;
        } catch (const HttpFailure &failure) {
            if (!failureText(failure).contains(QLatin1String(kHttpParseFailureText)))
                throw;
        }
        debugPrint(QLatin1String(kHttpParserFailedPhrase)
                   + QStringLiteral(" on the flash image; using the raw socket."));
        auto task = downloadFlashRaw(url);
        co_return co_await std::move(task);
    } catch (const std::exception &error) {
        throw GeneralException(QStringLiteral("Network error downloading flash: ") + failureText(error));
    }
}

QCoro::Task<void> LoggerHttpApi::erase()
{
    const QUrl url = buildUrl(QStringLiteral("erase"));
    try {
        auto task = m_client.get(url, withTimeouts(4s, 4s));
        co_await std::move(task);
    } catch (const HttpFailure &failure) {
        // The logger restarts while it answers: once the request is out, it is erasing.
        if (!failure.requestSent())
            throw GeneralException(QStringLiteral("Failed to reach device to erase: ") + failure.message());
    }
}

QCoro::Task<void> LoggerHttpApi::sendCommand()
{
    const QString command = QStringLiteral("AVSleep");
    const QUrl url = buildUrl(command);
    try {
        auto task = m_client.get(url);
        co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(QStringLiteral("Failed to execute command ") + command + QStringLiteral(": ")
                               + failure.message());
    }
}

namespace {
HttpRequest formRequest()
{
    HttpRequest r;
    r.acceptStatus = [](int status) { return status > 0 && status < 400; };
    r.followRedirects = false;
    return r;
}
} // namespace

QCoro::Task<void> LoggerHttpApi::saveAltrovaConfig(FormFields form)
{
    const QUrl url = buildUrl(QStringLiteral("saveKestoConfig"));
    try {
        auto task = m_client.post(url, encodeForm(form), "application/x-www-form-urlencoded", formRequest());
        co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(QStringLiteral("Failed to save configuration: ") + failure.message());
    }
}

QCoro::Task<void> LoggerHttpApi::saveWifi(FormFields form)
{
    const QUrl url = buildUrl(QStringLiteral("saveWifi"));
    HttpRequest request = formRequest();
    request.sendTimeout = 4s;
    request.receiveTimeout = 4s;
    try {
        auto task = m_client.post(url, encodeForm(form), "application/x-www-form-urlencoded", request);
        co_await std::move(task);
    } catch (const HttpFailure &failure) {
        // The logger restarts to join its new networks, often before it answers.
        if (!failure.requestSent())
            throw GeneralException(QStringLiteral("Failed to save WiFi settings: ") + failure.message());
    }
}

QByteArray LoggerHttpApi::dechunk(const QByteArray &body)
{
    QByteArray out;
    qint64 p = 0;
    while (p < body.size()) {
        const qsizetype lineEnd = body.indexOf("\r\n", qsizetype(p));
        if (lineEnd < 0)
            break;
        const QByteArray sizeLine = body.mid(qsizetype(p), lineEnd - qsizetype(p)).trimmed();
        p = lineEnd + 2;
        if (sizeLine.isEmpty())
            continue;
        bool ok = false;
        const qint64 size = sizeLine.toLongLong(&ok, 16);
        if (!ok || size <= 0)
            break;
        // A size past the end of the body (up to 2^63 - 1) takes the rest and ends it.
        if (size >= body.size() - p) {
            out += body.mid(qsizetype(p));
            break;
        }
        out += body.mid(qsizetype(p), qsizetype(size));
        p += size + 2;
    }
    return out;
}

QCoro::Task<QString> LoggerHttpApi::fetchRawString(QUrl url)
{
    auto task = rawExchange(m_clock, url, rawGet(url, false, "HTTP/1.1", true),
                            QStringLiteral("Socket read timeout for CSV."), kMaxFlashImageBytes, {});
    const QByteArray bytes = co_await std::move(task);
    const auto reply = splitRaw(bytes);
    if (!reply)
        throw GeneralException(QStringLiteral("Invalid HTTP response"));
    if (!reply->isOk())
        throw GeneralException(QStringLiteral("Invalid response for flight logs CSV, status: ") + reply->statusText());
    const QByteArray body = reply->isChunked() ? dechunk(reply->body) : reply->body;
    co_return decodeText(body).trimmed();
}

QCoro::Task<QJsonObject> LoggerHttpApi::fetchWithRawSocket(QUrl url)
{
    IntValueNotifier *progress = &m_wifiProgress;
    auto task = rawExchange(m_clock, url, rawGet(url, true, "HTTP/1.1", true),
                            QStringLiteral("Socket read timeout (expected if server doesn't close)"),
                            kMaxFlashImageBytes, [progress](qsizetype total) { progress->setValue(total); });
    const QByteArray bytes = co_await std::move(task);
    const auto reply = splitRaw(bytes);
    if (!reply)
        throw GeneralException(QStringLiteral("Invalid HTTP response: No headers end found"));
    if (!reply->isOk())
        throw GeneralException(QStringLiteral("Invalid response for flight data, status: ") + reply->statusText());
    const QByteArray body = reply->isChunked() ? dechunk(reply->body) : reply->body;
    const QString text = decodeText(body).trimmed();
    try {
        co_return decodeObject(text.toUtf8());
    } catch (const FormatException &error) {
        throw GeneralException(QStringLiteral("Raw Socket JSON Parse Error: ") + error.message());
    }
}

QCoro::Task<QByteArray> LoggerHttpApi::downloadFlashRaw(QUrl url)
{
    auto task = rawExchange(m_clock, url, rawGet(url, false, "HTTP/1.0", false),
                            QStringLiteral("Socket read timeout for flash image."), kMaxFlashImageBytes + 64 * 1024, {});
    const QByteArray bytes = co_await std::move(task);
    const auto reply = splitRaw(bytes);
    if (!reply)
        throw GeneralException(QStringLiteral("Failed to read HTTP headers from device"));
    if (!reply->isOk())
        throw GeneralException(QStringLiteral("Invalid response for downloadFlash, status: ") + reply->statusText());
    QByteArray body = reply->isChunked() ? dechunk(reply->body) : reply->body;
    if (body.size() > kMaxFlashImageBytes)
        throw GeneralException(QStringLiteral("Flash image larger than %1 bytes").arg(kMaxFlashImageBytes));
    co_return body;
}
