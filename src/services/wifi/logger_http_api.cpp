/*
 * Turns each operation of the logger's web server into one HTTP exchange and hands back decoded
 * JSON, text or bytes. An operation takes its URL from buildUrl or from a caller's address, awaits
 * the shared HttpClient, then decodes the reply and rewords failures for the user. The flights
 * list, flight data and flash image go through strictThenRaw, which repeats a request over a raw
 * socket when the strict parser calls the reply malformed; each supplies one decoder per path.
 * Flight data also publishes its byte count through the progress notifier.
 */
#include "services/wifi/logger_http_api.h"

#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/http/raw_reply.h"
#include "utils/log_phrases.h"
#include "utils/value_notifier.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Sent with the strict requests of the three large transfers. In HTTP, "close" lets the end of the
// connection mark the end of a reply without a length, and "identity" asks for an uncompressed
// body.
const HttpHeaders kTransferHeaders = {{"Connection", "close"}, {"Accept-Encoding", "identity"}};

HttpRequest withTimeouts(std::optional<std::chrono::milliseconds> send, std::optional<std::chrono::milliseconds> receive)
{
    HttpRequest r;
    r.sendTimeout = send;
    r.receiveTimeout = receive;
    return r;
}

// Throws FormatException both for text that does not parse and for valid JSON of another kind,
// such as "[1,2]", so callers get an object or an exception. An empty object "{}" passes.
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
    // Stateless makes a sequence cut off at the end of the buffer count as an error too. A lone
    // byte 0xE9, for example, fails here and becomes "é" through Latin-1, which has a character
    // for each byte value and so cannot fail.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

// How a row reads its reply again when the strict parser refuses it as malformed.
struct RawFallback {
    QByteArray request; // written as is
    std::chrono::milliseconds idleTimeout;
    // Logged when silence ends a reply without framing, which then counts as
    // complete; none: silence before the reply is complete is a failure.
    std::optional<QString> idleLog;
    // Covers everything read off the socket, head and chunk lines included, not just the body.
    qsizetype maxBytes;
    std::function<void(qint64 total)> onReceived;
    QString announceSuffix; // end of the log line that announces the fallback
    // Every failure of the fallback is wrapped in a general failure with this
    // prefix; none: it reaches the row unchanged.
    std::optional<QString> failurePrefix;
};

// Reads the reply off a raw socket and refuses it when it is cut short.
QCoro::Task<RawReply> readRaw(HttpClient &client, QUrl url, const RawFallback &fallback)
{
    // Shared, because the callback below is stored as a copyable function: copies of it must go on
    // feeding the same tracker state.
    auto tracker = std::make_shared<RawReply::Tracker>();
    RawExchange exchange;
    // The fallback is held by reference across the await, so the caller must keep it alive until
    // this task ends; strictThenRaw does so in its own coroutine frame.
    exchange.url = url;
    exchange.request = fallback.request;
    exchange.idleTimeout = fallback.idleTimeout;
    exchange.maxBytes = fallback.maxBytes;
    exchange.onReceived = fallback.onReceived;
    exchange.isComplete = [tracker](const QByteArray &gathered) { return tracker->update(gathered); };
    auto task = client.exchangeRaw(std::move(exchange));
    RawReplyBytes gathered = co_await std::move(task);
    RawReply reply(std::move(gathered.bytes));
    // A reply without a head is returned, not refused, so that the row's fromRaw can report it in
    // its own words.
    if (!reply.hasHead())
        co_return reply;
    // The exchange may end by a close or by silence although the last bytes completed the reply,
    // so the reply is asked once more before it is called cut.
    const bool complete = gathered.end == RawReplyBytes::End::complete || reply.isComplete();
    if (reply.isFramed() && !complete)
        throw GeneralException(reply.cutText());
    // Without framing nothing in the reply says where it ends, so silence is ambiguous: rows with
    // an idleLog take it as the end, the others fail. With an idle timeout of 300000 ms the
    // message says 300 s.
    if (gathered.end == RawReplyBytes::End::silence && !reply.isFramed()) {
        if (!fallback.idleLog)
            throw GeneralException(QStringLiteral("Reply cut short: no data for %1 s and the connection still open")
                                       .arg(fallback.idleTimeout.count() / 1000));
        debugPrint(*fallback.idleLog);
    }
    co_return reply;
}

// The strict request first; only a reply its parser refuses as malformed is
// fetched again the raw way. A cut, refused or timed-out reply never is: the
// strict failure reaches the row.
template <class T>
QCoro::Task<T> strictThenRaw(HttpClient &client, QUrl url, HttpRequest strict,
                             std::function<T(HttpResponse)> fromStrict, RawFallback fallback,
                             std::function<T(const RawReply &)> fromRaw)
{
    // Kept outside the handler because C++ does not allow co_await inside a catch block; the raw
    // attempt therefore has to start after the handler has ended.
    std::optional<HttpFailure> malformed;
    try {
        auto task = client.get(url, strict);
        HttpResponse response = co_await std::move(task);
        // Inside the try on purpose: an exception from fromStrict that is no HttpFailure, such as
        // a GeneralException for a bad status, passes the handler below and reaches the row
        // without a raw attempt.
        co_return fromStrict(std::move(response));
    } catch (const HttpFailure &failure) {
        if (failure.parseFault() != HttpParseFault::malformed)
            throw;
        malformed = failure;
    }
    debugPrint(QLatin1String(kHttpParserFailedPhrase) + QStringLiteral(": ") + malformed->detailText()
               + QStringLiteral("; using the raw socket") + fallback.announceSuffix);
    try {
        auto task = readRaw(client, url, fallback);
        const RawReply reply = co_await std::move(task);
        co_return fromRaw(reply);
    } catch (const std::exception &error) {
        // Covers readRaw as well as fromRaw, so a bad status or unparsable body on the raw path
        // gets the prefix just as a socket failure does.
        if (!fallback.failurePrefix)
            throw;
        throw GeneralException(*fallback.failurePrefix + failureText(error));
    }
}

// Builds the request text for the raw socket. For path "/structsaved.json", query "flight=3" and
// HTTP/1.1 the first line is "GET /structsaved.json?flight=3 HTTP/1.1"; the Host line,
// "Connection: close" and, if wanted, the Accept line follow, and an empty line ends the head.
QByteArray rawGet(const QUrl &url, bool withQuery, const char *version, bool acceptAll)
{
    // The encoded form is needed because a space or line break in the target would split the
    // request line.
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

// The options are the defaults for all operations: 10 s to connect, no limit on sending, 30 s
// without received data, at most 5 redirects. Operations that need other limits set them on their
// own request.
LoggerHttpApi::LoggerHttpApi(Clock &clock, AddressSource deviceIp, IntValueNotifier &wifiProgress)
    : m_clock(clock), m_deviceIp(std::move(deviceIp)), m_wifiProgress(wifiProgress),
      m_client(clock, HttpClient::Options{.connectTimeout = 10s, .sendTimeout = std::nullopt,
                                          .receiveTimeout = 30s, .acceptStatus = {}, .followRedirects = true,
                                          .maxRedirects = 5})
{
}

QUrl LoggerHttpApi::buildUrl(const QString &pathAndQuery) const
{
    // Asked anew for each URL, so a changed device address applies from the next request on. An
    // empty address counts as none.
    const std::optional<QString> ip = m_deviceIp();
    if (!ip || ip->isEmpty())
        throw DeviceDisconnectedException();
    return QUrl(QStringLiteral("http://") + *ip + u'/' + pathAndQuery);
}

// Shared by the two status calls. Transport failures get the caller's prefix, a status other than
// 200 becomes a general failure, and text that does not parse is a FormatException.
QCoro::Task<QJsonObject> LoggerHttpApi::flashStatusFrom(QUrl url, QString errorPrefix, bool log)
{
    HttpResponse response;
    HttpRequest request;
    request.maxBodyBytes = kMaxStatusBytes;
    try {
        auto task = m_client.get(url, request);
        response = co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(errorPrefix + failure.message());
    }
    if (log)
        debugPrint(QStringLiteral("[WiFi flash_status] ") + response.text());
    if (response.status != 200)
        throw GeneralException(QStringLiteral("Invalid response from server"));
    // The declared content type decides only how a valid non-object is reported: a general
    // "Invalid response" for a reply declared as JSON, a FormatException for one that is not.
    // Either way the body has to parse to an object.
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

// The address goes into the URL as given, so it may carry a port. Device discovery probes
// candidates through calls of this kind; the reply is not logged here, unlike in getFlashStatus.
QCoro::Task<QJsonObject> LoggerHttpApi::getFlashStatusForIp(QString address)
{
    auto task = flashStatusFrom(QUrl(QStringLiteral("http://") + address + QStringLiteral("/getFlashStatus")),
                                QStringLiteral("Network error getting flash status for %1: ").arg(address), false);
    co_return co_await std::move(task);
}

// Passes the body on as text without looking at the status itself; only what the client raises as
// HttpFailure becomes an error, with the caller's prefix.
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

// Adds no prefix of its own: an HttpFailure or FormatException reaches the caller unchanged. The 4
// s limits replace the client's longer defaults.
QCoro::Task<QJsonObject> LoggerHttpApi::getHwStatus()
{
    auto task = m_client.get(buildUrl(QStringLiteral("hwstatus")), withTimeouts(4s, 4s));
    const HttpResponse response = co_await std::move(task);
    co_return decodeObject(response.body);
}

// Logs the URL before the request and status plus body after it, ahead of decoding, so a body that
// fails to parse is still in the log.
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

// The two paths differ slightly in result: the strict text is returned as received, the raw text
// is trimmed at both ends.
QCoro::Task<QString> LoggerHttpApi::fetchFlightsCsv()
{
    const QUrl url = buildUrl(QStringLiteral("FLT_records.txt"));
    HttpRequest request;
    request.headers = kTransferHeaders;
    request.maxBodyBytes = kMaxFlightsListBytes;
    RawFallback fallback;
    fallback.request = rawGet(url, false, "HTTP/1.1", true);
    fallback.idleTimeout = kRawIdleTimeout;
    // Setting this makes 5 s of silence after an unframed reply count as its end, for a connection
    // that is left open.
    fallback.idleLog = QStringLiteral("Socket read timeout for CSV.");
    fallback.maxBytes = kMaxFlashImageBytes;
    fallback.announceSuffix = QStringLiteral(" for CSV.");
    // Raw failures leave strictThenRaw as general failures with this prefix, which tells them from
    // the strict failures worded in the handler at the end.
    fallback.failurePrefix = QStringLiteral("Network error (Raw Socket Fallback CSV): ");
    auto fromStrict = [](HttpResponse response) { return response.text(); };
    auto fromRaw = [](const RawReply &reply) {
        if (!reply.hasHead())
            throw GeneralException(QStringLiteral("Invalid HTTP response"));
        if (!reply.isOk())
            throw GeneralException(QStringLiteral("Invalid response for flight logs CSV, status: ") + reply.statusText());
        return decodeText(reply.body()).trimmed();
    };
    try {
        auto task = strictThenRaw<QString>(m_client, url, request, fromStrict, std::move(fallback), fromRaw);
        co_return co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(QStringLiteral("Network error getting flight logs CSV: ") + failure.detailText());
    }
}

// Fetches one flight as a JSON object and reports the bytes received along the way. Failures name
// the path they came from, since the strict and the raw decoder word theirs differently.
QCoro::Task<QJsonObject> LoggerHttpApi::fetchFlightData(std::optional<QString> flightId)
{
    QString path = QStringLiteral("structsaved.json");
    // Encoding keeps the id a single query value: "a&b" becomes "a%26b" instead of starting a
    // second parameter.
    if (flightId)
        path += QStringLiteral("?flight=") + QString::fromUtf8(QUrl::toPercentEncoding(*flightId));
    const QUrl url = buildUrl(path);
    // Reset after buildUrl, so a call that fails for want of an address leaves the last progress
    // value alone.
    m_wifiProgress.setValue(0);
    // The callbacks hold the notifier itself and not this object, so the notifier has to outlive
    // the transfer.
    IntValueNotifier *progress = &m_wifiProgress;
    HttpRequest request;
    request.headers = kTransferHeaders;
    request.maxBodyBytes = kMaxFlightDataBytes;
    request.onReceiveProgress = [progress](qint64 received, qint64) { progress->setValue(received); };
    RawFallback fallback;
    // The query must go along here: without it the logger would be asked for the latest flight
    // instead of the chosen one.
    fallback.request = rawGet(url, true, "HTTP/1.1", true);
    fallback.idleTimeout = kRawIdleTimeout;
    fallback.idleLog = QStringLiteral("Socket read timeout (expected if server doesn't close)");
    fallback.maxBytes = kMaxFlashImageBytes;
    fallback.onReceived = [progress](qint64 total) { progress->setValue(total); };
    fallback.announceSuffix = QStringLiteral(".");
    fallback.failurePrefix = QStringLiteral("Network error (Raw Socket Fallback): ");
    auto fromStrict = [](HttpResponse response) {
        if (response.status != 200 || response.body.isEmpty())
            throw GeneralException(QStringLiteral("Invalid response for flight data, status: %1").arg(response.status));
        // Only a parse failure is reworded, with up to 100 characters of the reply so that an
        // error page or a cut body can be recognised from the message.
        try {
            return decodeObject(response.body);
        } catch (const FormatException &error) {
            QString snippet = response.text();
            if (snippet.size() > 100)
                snippet.truncate(100);
            throw GeneralException(QStringLiteral("Invalid JSON format: ") + error.message()
                                   + QStringLiteral("\nData snippet: ") + snippet);
        }
    };
    auto fromRaw = [](const RawReply &reply) {
        if (!reply.hasHead())
            throw GeneralException(QStringLiteral("Invalid HTTP response: No headers end found"));
        if (!reply.isOk())
            throw GeneralException(QStringLiteral("Invalid response for flight data, status: ") + reply.statusText());
        const QString text = decodeText(reply.body()).trimmed();
        try {
            // Encoded again because the JSON parser expects UTF-8: a Latin-1 "é", one byte 0xE9 on
            // the wire, arrives at the parser as the two bytes C3 A9.
            return decodeObject(text.toUtf8());
        } catch (const FormatException &error) {
            throw GeneralException(QStringLiteral("Raw Socket JSON Parse Error: ") + error.message());
        }
    };
    try {
        auto task = strictThenRaw<QJsonObject>(m_client, url, request, fromStrict, std::move(fallback), fromRaw);
        co_return co_await std::move(task);
    } catch (const HttpFailure &failure) {
        throw GeneralException(QStringLiteral("Network error getting flight data: ") + failure.detailText());
    }
}

// Returns the image bytes untouched by any text decoding. Whatever fails once the URL is built, on
// either path, comes out as a general failure with one common prefix.
QCoro::Task<QByteArray> LoggerHttpApi::downloadFlash()
{
    const QUrl url = buildUrl(QStringLiteral("downloadFlash"));
    const QString tooLarge = QStringLiteral("Flash image larger than %1 bytes").arg(kMaxFlashImageBytes);
    HttpRequest request;
    request.headers = kTransferHeaders;
    request.receiveTimeout = kFlashReceiveTimeout;
    request.maxBodyBytes = kMaxFlashImageBytes;
    RawFallback fallback;
    // In HTTP/1.0 a server has no chunked encoding to use, so the body normally comes plain and
    // ends with the connection.
    fallback.request = rawGet(url, false, "HTTP/1.0", false);
    // No idleLog is set for this row, so 300 s of silence in an unframed reply is a failure. A
    // partly read image must not pass for a whole one.
    fallback.idleTimeout = kFlashReceiveTimeout;
    // Room for the head and the chunk-size lines around the largest image.
    fallback.maxBytes = kMaxFlashImageBytes + 64 * 1024;
    fallback.announceSuffix = QStringLiteral(" for the flash image.");
    auto fromStrict = [](HttpResponse response) {
        if (response.status != 200 || response.body.isEmpty())
            throw GeneralException(QStringLiteral("Invalid response for downloadFlash, status: %1").arg(response.status));
        return std::move(response.body);
    };
    auto fromRaw = [tooLarge](const RawReply &reply) {
        if (!reply.hasHead())
            throw GeneralException(QStringLiteral("Failed to read HTTP headers from device"));
        if (!reply.isOk())
            throw GeneralException(QStringLiteral("Invalid response for downloadFlash, status: ") + reply.statusText());
        // Checked again on the bare body, because the raw limit has 65536 bytes of slack: 67174400
        // bytes may be read, but an image may have at most 67108864.
        QByteArray body = reply.body();
        if (body.size() > kMaxFlashImageBytes)
            throw GeneralException(tooLarge);
        return body;
    };
    try {
        // Two levels are needed because an exception thrown in a handler skips the handlers beside
        // it. The inner one swaps the size failure for the readable text, and the outer one then
        // adds the prefix to that as to all others.
        try {
            auto task = strictThenRaw<QByteArray>(m_client, url, request, fromStrict, std::move(fallback), fromRaw);
            co_return co_await std::move(task);
        } catch (const HttpFailure &failure) {
            if (failure.parseFault() == HttpParseFault::tooLarge)
                throw GeneralException(tooLarge);
            throw;
        }
    } catch (const std::exception &error) {
        throw GeneralException(QStringLiteral("Network error downloading flash: ") + failureText(error));
    }
}

// Completing normally means that the request went out, not that the erase has finished; a caller
// who needs to know must ask the logger afterwards. The short 4 s limits keep the wait for an
// answer brief.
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

// Takes no argument: the command is fixed and serves both as the URL path and as the name in the
// error text. Unlike erase, a failure after sending is reported too.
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
// Base request for the two form posts. A redirect after a post is taken as the answer itself: 302
// is accepted and not followed, while 404 is outside the accepted range.
HttpRequest formRequest()
{
    HttpRequest r;
    r.acceptStatus = [](int status) { return status > 0 && status < 400; };
    r.followRedirects = false;
    return r;
}
} // namespace

// Any HttpFailure is reported, even after the form was sent, so normal completion means that an
// accepted answer came back. saveWifi is more lenient.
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
    // Short limits, because an answer may never come; the timeout then lands in the handler below
    // and, with the request already sent, ends the call normally.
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
