/*
 * Sends a firmware or web-UI image to the logger and turns the outcome into a normal return or an
 * exception. overBle() hands the image to the link, while overWifi() builds a multipart frame,
 * writes head, slices and epilogue over its own connection and then judges the reply. Both
 * register a stop function with the shared Abort object and call finish() on it once stopping is
 * no longer possible. Over Wi-Fi the bodySent flag divides the failures: before it they reach the
 * caller, after it only a refusal does.
 */
#include "services/device/firmware_upload.h"

#include "services/ble/ble_link.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/http/http_client.h"
#include "utils/http/http_response_parser.h"
#include "utils/http/tcp_connection.h"

#include <QPointer>
#include <QScopeGuard>
#include <QUrl>

#include <memory>
#include <optional>

namespace FirmwareUpload {

namespace {

// Frees the connection from the event loop and not on the spot, since the coroutine may end while
// one of the connection's own calls is still on the stack.
struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

QString ms(qint64 value)
{
    return QString::number(value);
}

struct Response {
    int status = 0;
    QString body;
};

// Head within kHeadTimeout of the end of the body, then the body within
// kBodyTimeout (a body that does not end in time reads "<body read timeout>").
QCoro::Task<Response> readResponse(Clock &clock, TcpConnection &conn)
{
    HttpResponseParser parser;
    // A fixed due time, not a limit per read, so a reply that trickles in cannot stretch the wait:
    // if the first block takes 12000 of the 30000 ms, the next read gets at most 18000.
    const qint64 headDue = clock.elapsedMs() + kHeadTimeout.count();
    while (!parser.headersComplete()) {
        const qint64 left = headDue - clock.elapsedMs();
        if (left <= 0)
            throw TimeoutException(QStringLiteral("No HTTP response 30s after upload"));
        QByteArray block;
        try {
            block = co_await conn.read(std::chrono::milliseconds(left));
        } catch (const HttpFailure &failure) {
            // Only the read's own timeout is reworded; a lost connection or a cancel keeps its
            // kind for the log.
            if (failure.kind() != HttpFailureKind::receiveTimeout)
                throw;
            throw TimeoutException(QStringLiteral("No HTTP response 30s after upload"));
        }
        // An empty block means the logger closed the connection. Before the head is complete that
        // is a failure, whereas in the body loop it may be the regular end.
        if (block.isEmpty())
            throw HttpFailure(HttpFailureKind::connectionError, QStringLiteral("Connection closed before any reply"));
        if (!parser.feed(block))
            throw HttpFailure(HttpFailureKind::unknown, parser.errorText(), parser.errorText());
    }
    const qint64 bodyDue = clock.elapsedMs() + kBodyTimeout.count();
    bool timedOut = false;
    while (!parser.messageComplete()) {
        const qint64 left = bodyDue - clock.elapsedMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        QByteArray block;
        try {
            block = co_await conn.read(std::chrono::milliseconds(left));
        } catch (const HttpFailure &failure) {
            if (failure.kind() != HttpFailureKind::receiveTimeout)
                throw;
            // No exception here, as the status is already known. The placeholder text holds none
            // of the words accepted() looks for, so a 200 whose body stalls still counts as
            // accepted.
            timedOut = true;
        }
        if (timedOut)
            break;
        if (block.isEmpty()) {
            // A body without a declared length ends with the connection; finish() tells that case
            // from one that was cut short.
            if (!parser.finish())
                throw HttpFailure(HttpFailureKind::unknown, parser.errorText(), parser.errorText());
            break;
        }
        if (!parser.feed(block))
            throw HttpFailure(HttpFailureKind::unknown, parser.errorText(), parser.errorText());
    }
    co_return Response{parser.status(),
                       timedOut ? QStringLiteral("<body read timeout>") : QString::fromUtf8(parser.body())};
}

// A 200 alone is not enough, because the body can report a refusal too: "Update Failed" with
// status 200 is turned down. The comparison is made in lower case.
bool accepted(const Response &response)
{
    if (response.status != 200)
        return false;
    const QString body = response.body.toLower();
    return !body.contains(QLatin1String("fail")) && !body.contains(QLatin1String("error"))
        && !body.contains(QLatin1String("invalid"));
}

HttpFailure abortedFailure()
{
    return HttpFailure(HttpFailureKind::cancel, QStringLiteral("Upload aborted"));
}

} // namespace

// Only the first call while the upload can still be stopped returns true. The stop function is
// moved out before it runs, so it runs at most once even if it leads back here.
bool Abort::abort()
{
    if (m_finished || m_aborted)
        return false;
    m_aborted = true;
    if (m_stop)
        std::exchange(m_stop, {})();
    return true;
}

void Abort::setStop(std::function<void()> stop)
{
    if (m_finished)
        return;
    m_stop = std::move(stop);
    // Covers an abort that came before the transport was ready: abort() found no stop function
    // then, so it runs as soon as it is handed over.
    if (m_aborted && m_stop)
        std::exchange(m_stop, {})();
}

void Abort::finish()
{
    m_finished = true;
    // Also releases whatever the stop function captured. isAborted() keeps its answer, while
    // abort() returns false from now on.
    m_stop = {};
}

QString targetFor(const QString &fileName)
{
    return fileName.toLower().contains(QLatin1String("_ui_")) ? QStringLiteral("ui") : QStringLiteral("fw");
}

QString headerFileName(const QString &fileName)
{
    QString out;
    out.reserve(fileName.size());
    // Code points, so that a character outside the BMP becomes one "_", not two.
    for (const char32_t c : fileName.toUcs4()) {
        // A quote would end the filename value and a line break would end the header line. "é"
        // (U+00E9) fits one Latin-1 byte and stays; "€" (U+20AC) becomes "_".
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        if (c == U'"' || control || c > 0xFF)
            out += u'_';
        else
            out += QChar(char16_t(c));
    }
    return out;
}

Frame multipartFrame(const QString &boundary, const QString &fileName)
{
    const QString preamble = QStringLiteral("--") + boundary + QStringLiteral("\r\n")
        + QStringLiteral("Content-Disposition: form-data; name=\"update\"; filename=\"") + headerFileName(fileName)
        + QStringLiteral("\"\r\n") + QStringLiteral("Content-Type: application/octet-stream\r\n") + QStringLiteral("\r\n");
    const QString epilogue = QStringLiteral("\r\n--") + boundary + QStringLiteral("--\r\n");
    // Latin-1 keeps one byte per character, which the length sum in overWifi() builds on. The line
    // break that opens the epilogue belongs to the delimiter, not to the image.
    return Frame{preamble.toLatin1(), epilogue.toLatin1()};
}

QString failureKind(const std::exception &error)
{
    if (auto http = dynamic_cast<const HttpFailure *>(&error))
        return httpFailureKindName(http->kind());
    if (dynamic_cast<const TimeoutException *>(&error))
        return QStringLiteral("TimeoutException");
    if (dynamic_cast<const StateError *>(&error))
        return QStringLiteral("StateError");
    if (dynamic_cast<const FormatException *>(&error))
        return QStringLiteral("FormatException");
    if (dynamic_cast<const DeviceDisconnectedException *>(&error))
        return QStringLiteral("DeviceDisconnectedException");
    if (dynamic_cast<const FirmwareRejectedException *>(&error))
        return QStringLiteral("FirmwareRejectedException");
    return QStringLiteral("Exception");
}

QString failureMessage(const std::exception &error)
{
    if (auto own = dynamic_cast<const AppFailure *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

QCoro::Task<void> overBle(Clock &clock, BleLink &ble, QByteArray image, QString md5, QString fileName,
                          Progress onProgress, AbortHandle abort)
{
    const qint64 start = clock.elapsedMs();
    const QString target = targetFor(fileName);
    debugPrint(QStringLiteral("[OTA-BLE] target=") + target + QStringLiteral(" begin…"));
    // The link stops before its next block or "ota_end"; after the upload nothing is left to stop.
    const auto finished = qScopeGuard([abort] {
        if (abort)
            abort->finish();
    });
    // The handle can outlive the link, hence the guarded pointer. If the abort was given earlier,
    // setStop() runs the function at once and the check below throws before any upload starts.
    if (abort)
        abort->setStop([link = QPointer<BleLink>(&ble)] {
            if (link)
                link->abortOtaUpload();
        });
    try {
        if (abort && abort->isAborted())
            throw StateError(QStringLiteral("Upload aborted"));
        auto task = ble.otaUpload(std::move(image), std::move(md5), std::move(onProgress), target);
        co_await std::move(task);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[OTA-BLE] FAILED after ") + ms(clock.elapsedMs() - start) + QStringLiteral(" ms: ")
                   + failureKind(error) + QStringLiteral(": ") + failureMessage(error));
        // Over Bluetooth each failure reaches the caller; unlike in overWifi(), none is taken for
        // a reboot.
        throw;
    }
    debugPrint(QStringLiteral("[OTA-BLE] device confirmed ota_end OK in ") + ms(clock.elapsedMs() - start)
               + QStringLiteral(" ms"));
}

QCoro::Task<void> overWifi(Clock &clock, QString deviceIp, QByteArray image, QString fileName, Progress onProgress,
                           AbortHandle abort)
{
    const qint64 start = clock.elapsedMs();
    auto elapsed = [&clock, start] { return ms(clock.elapsedMs() - start); };
    if (deviceIp.isEmpty())
        throw DeviceDisconnectedException();
    const QUrl url(QStringLiteral("http://") + deviceIp + QStringLiteral("/update"));
    const QString boundary = QStringLiteral("----AltrovaBoundary") + QString::number(clock.now().toMSecsSinceEpoch());
    const Frame frame = multipartFrame(boundary, fileName);
    const qint64 total = image.size();
    // Has to match the bytes written below exactly, since it tells the logger where the body ends.
    // With a 13-digit time the boundary has 32 characters; for "fw.bin" the preamble is then 144
    // bytes and the epilogue 40, so an image of 1000 bytes gives 1184.
    const qint64 contentLength = frame.preamble.size() + total + frame.epilogue.size();

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"content-type", "multipart/form-data; boundary=" + boundary.toLatin1()},
                       {"Content-Length", QByteArray::number(contentLength)}};
    const QByteArray head = HttpClient::requestBytes(request);
    debugPrint(QStringLiteral("[OTA-WiFi] POST ") + url.toString() + QStringLiteral(" contentLength=")
               + QString::number(contentLength));

    std::unique_ptr<TcpConnection, DeleteLater> conn(new TcpConnection(clock));
    // Until the body is complete an abort drops the connection; the logger
    // then has half an image, which it does not install.
    const auto finished = qScopeGuard([abort] {
        if (abort)
            abort->finish();
    });
    if (abort)
        abort->setStop([c = QPointer<TcpConnection>(conn.get())] {
            if (c)
                c->cancel();
        });
    // Run between the awaited steps, because an abort that arrives while no read or write is
    // pending would otherwise show only at the next use of the connection.
    const auto stopIfAborted = [&abort] {
        if (abort && abort->isAborted())
            throw abortedFailure();
    };
    qint64 sent = 0;
    bool bodySent = false;
    try {
        stopIfAborted();
        const QString host = url.host();
        auto connecting = conn->connectToHost(host, quint16(url.port(80)), kConnectTimeout);
        co_await std::move(connecting);
        stopIfAborted();
        auto writingHead = conn->write(head + frame.preamble, std::nullopt);
        co_await std::move(writingHead);
        int lastTens = 0;
        // An image of 40000 bytes goes out as 16384, 16384 and 7232 bytes, mid() cutting the last
        // one short. Progress is then 0.4096, 0.8192 and 1.0, and percent 40, 81 and 100, each in
        // a new ten and so logged. An empty image skips the loop, and with it the divisions by
        // total.
        for (qint64 offset = 0; offset < total; offset += kSliceBytes) {
            const QByteArray slice = image.mid(offset, kSliceBytes);
            // Counted once the connection took it: a link lost at half way must not
            // show a full bar, which the update flow would take for a reboot.
            auto writing = conn->write(slice, std::nullopt);
            co_await std::move(writing);
            sent += slice.size();
            if (onProgress)
                onProgress(double(sent) / double(total));
            const qint64 percent = sent * 100 / total;
            if (percent / 10 > lastTens) {
                lastTens = int(percent / 10);
                debugPrint(QStringLiteral("[OTA-WiFi] sent %1/%2 (%3%) @ %4 ms")
                               .arg(sent)
                               .arg(total)
                               .arg(percent)
                               .arg(elapsed()));
            }
            co_await clock.sleep(kSlicePause);
            stopIfAborted();
        }
        auto writingEnd = conn->write(frame.epilogue, std::nullopt);
        co_await std::move(writingEnd);
        stopIfAborted();
        // Set only after the epilogue is written and the last abort check has passed. From here a
        // lost connection or a missing reply counts as a reboot, so moving this line up would turn
        // a broken upload into a success.
        bodySent = true;
        // Closes the time for aborting before the wait for the reply, so a late abort() returns
        // false and leaves the connection alone.
        if (abort)
            abort->finish();
        debugPrint(QStringLiteral("[OTA-WiFi] all ") + QString::number(sent) + QStringLiteral(" bytes flushed in ")
                   + elapsed() + QStringLiteral(" ms — awaiting device response…"));

        auto reading = readResponse(clock, *conn);
        const Response response = co_await std::move(reading);
        conn->close();
        const QString body = response.body.trimmed();
        debugPrint(QStringLiteral("[OTA-WiFi] device responded status=") + QString::number(response.status)
                   + QStringLiteral(" in ") + elapsed() + QStringLiteral(" ms body=\"") + body + u'"');
        if (!accepted(response))
            throw FirmwareRejectedException(response.status, body);
        debugPrint(QStringLiteral("[OTA-WiFi] SUCCESS — device accepted update and is rebooting."));
    } catch (const FirmwareRejectedException &rejected) {
        // A refusal needs its own handler ahead of the general one: it is thrown with bodySent
        // already true and would be swallowed there as a reboot.
        debugPrint(QStringLiteral("[OTA-WiFi] REJECTED by device: ") + rejected.message());
        throw;
    } catch (const std::exception &error) {
        conn->close();
        const QString why = failureKind(error) + QStringLiteral(": ") + failureMessage(error);
        // Aborts, failed connects and broken writes end up here and are passed on. Past this block
        // the function returns normally, even when no reply came within the 30 seconds.
        if (!bodySent) {
            debugPrint(QStringLiteral("[OTA-WiFi] ABORTED mid-transfer at %1/%2 bytes (%3 ms): ")
                           .arg(sent)
                           .arg(total)
                           .arg(elapsed())
                       + why);
            throw;
        }
        // The logger restarts into the new image as soon as it has it, often before it answers.
        debugPrint(QStringLiteral("[OTA-WiFi] socket dropped after full upload (") + elapsed()
                   + QStringLiteral(" ms) — treating as device reboot: ") + why);
    }
}

} // namespace FirmwareUpload
