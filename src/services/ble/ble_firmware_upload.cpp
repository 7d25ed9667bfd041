/*
 * Sends an image to the logger in three phases: the "ota_begin" exchange, the raw blocks and the
 * "ota_end" exchange. otaUpload() drives the phases and holds the channel's upload flag
 * throughout, while uploadBlocks() runs the data phase one block at a time. abort() works from
 * outside: it sets a flag that the coroutines read between steps and fails the acknowledgement
 * currently waited for. A failure in the phases is caught in one place, so the channel is released
 * before the error reaches the caller.
 */
#include "services/ble/ble_firmware_upload.h"

#include "services/ble/ble_command_channel.h"
#include "services/ble/ble_failure_texts.h"
#include "services/ble/ble_link_session.h"
#include "services/ble/ble_logger_commands.h"
#include "utils/async/clock.h"
#include "utils/async/lifetime_guard.h"
#include "utils/failures.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The block size used when the "ota_begin" reply has no "chunk" key.
constexpr qint64 kDefaultOtaChunk = 4096;
const QString kAborted = QStringLiteral("Upload aborted");

} // namespace

BleFirmwareUpload::BleFirmwareUpload(BleCommandChannel &channel, BleLinkSession &link, Clock &clock, QObject *parent)
    : QObject(parent), m_channel(channel), m_link(link), m_clock(clock)
{
}

QCoro::Task<void> BleFirmwareUpload::otaUpload(QByteArray image, QString md5, Progress onProgress, QString target)
{
    // The object can be destroyed while this coroutine is suspended; the guard lives in the
    // coroutine frame and tells afterwards whether members may still be touched.
    const LifetimeGuard self(this);
    if (m_link.connState() != BleConnState::connected)
        throw StateError(QStringLiteral("BLE no conectado"));
    // Both checks stand before the flag is set and outside the try block, so a refused second call
    // cannot clear the flag of the upload that is running.
    if (m_channel.uploadActive())
        throw StateError(BleFailureTexts::otherCommandRunning);

    m_channel.setUploadActive(true);
    m_running = true;
    m_aborted = false;
    std::exception_ptr failure;
    try {
        BleCommandChannel::Request begin = BleCommandChannel::Request::object();
        begin["cmd"] = "ota_begin";
        begin["target"] = target.toStdString();
        begin["size"] = image.size();
        begin["md5"] = md5.toStdString();
        const QString beginText = co_await m_channel.sendUploadCommand(std::move(begin));
        const QJsonObject beginReply =
            BleLoggerCommands::okReply(beginText, QStringLiteral("ota_begin"), QStringLiteral("ota_begin failed"));

        qint64 chunk = kDefaultOtaChunk;
        const QJsonValue chunkValue = beginReply.value(QStringLiteral("chunk"));
        if (!chunkValue.isUndefined()) {
            // A block size of 0 or less would never end the data phase.
            const double asked = chunkValue.toDouble(0);
            if (!chunkValue.isDouble() || !(asked >= 1))
                throw GeneralException(QStringLiteral("ota_begin: invalid chunk"));
            // Capping at the image size keeps the cast in range and bounds offset + chunk. For
            // 10000 bytes, an asked 1e30 becomes 10000 (one block) and 1.9 becomes 1. An empty
            // image gives 1, and uploadBlocks() then sends nothing.
            chunk = asked >= double(image.size()) ? std::max<qint64>(1, image.size()) : static_cast<qint64>(asked);
        }
        m_link.stopKeepalive();

        // During "ota_begin" there is no m_ack for abort() to fail, so an abort from that time
        // takes effect here.
        throwIfAborted();
        co_await uploadBlocks(image, onProgress, chunk);
        // The image is not in place: a service gone is no finished upload.
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        // The last block waits for no acknowledgement, so this is the last point where an abort
        // counts. One that comes during "ota_end" sets the flag but no longer changes the result.
        throwIfAborted();

        BleCommandChannel::Request end{{"cmd", "ota_end"}};
        // Awaited outside the inner try, so a failure of the exchange itself keeps its own type;
        // only a GeneralException from reading the reply becomes a rejection.
        const QString endText = co_await m_channel.sendUploadCommand(std::move(end));
        QJsonObject endReply;
        try {
            endReply = BleLoggerCommands::okReply(endText, QStringLiteral("ota_end"), QStringLiteral("ota_end failed"));
        } catch (const GeneralException &refused) {
            // The logger checked the whole image and said no: a refusal, which
            // the update flows never take for the reboot into the new image.
            throw FirmwareRejectedException(refused.message());
        }
        if (BleLoggerCommands::isTrue(endReply, "restart"))
            m_link.expectIntentionalDisconnect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        m_channel.setUploadActive(false);
        m_running = false;
        m_ack.reset();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void BleFirmwareUpload::abort()
{
    if (!m_running || m_aborted)
        return;
    m_aborted = true;
    if (m_ack) {
        // m_ack is emptied and the channel stops expecting the reply before the waiter fails, so
        // whatever the failure resumes finds both already cleared.
        Completer<QString> waiter = *std::exchange(m_ack, std::nullopt);
        m_channel.dropTextReply();
        waiter.failWith(StateError(kAborted));
    }
}

void BleFirmwareUpload::throwIfAborted() const
{
    if (m_aborted)
        throw StateError(kAborted);
}

QCoro::Task<void> BleFirmwareUpload::uploadBlocks(QByteArray image, Progress onProgress, qint64 chunk)
{
    const LifetimeGuard self(this);
    const qint64 size = image.size();
    qint64 offset = 0;
    while (offset < size) {
        // With 10000 bytes and a chunk of 4096 the blocks end at 4096, 8192 and 10000. The first
        // two are acknowledged; for the last, `ack` stays empty.
        const qint64 end = std::min(offset + chunk, size);
        std::optional<Completer<QString>> ack;
        // Armed before the first write: an acknowledgement may arrive during the writes.
        if (end < size)
            ack = m_channel.expectTextReply();
        try {
            co_await m_channel.writeRaw(image.mid(offset, end - offset));
        } catch (...) {
            // A block that did not go out is never acknowledged: free the channel.
            if (self && ack)
                m_channel.dropTextReply();
            throw;
        }
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        if (m_aborted) {
            if (ack)
                m_channel.dropTextReply();
            throwIfAborted();
        }
        offset = end;
        if (onProgress)
            onProgress(double(end) / double(size));
        if (!ack)
            continue;

        Completer<QString> waiter = *ack;
        m_ack = waiter;
        // The limit starts after the write has finished, so a slow write does not use it up. The
        // reply, abort() and this timer can each end the wait.
        Timer limit = m_clock.singleShot(kOtaAckTimeout, [this, self, waiter, end]() mutable {
            if (self)
                m_channel.dropTextReply();
            waiter.failWith(TimeoutException(QStringLiteral("OTA ack timeout at offset %1").arg(end)));
        });
        const QString reply = co_await waiter;
        limit.reset();
        if (!self || m_disposed)
            throw StateError(BleFailureTexts::disconnected);
        m_ack.reset();
        m_channel.dropTextReply();
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &error);
        // The key alone counts as an acknowledgement; its value is not compared with the offset.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !doc.object().contains(QStringLiteral("ota_ack")))
            throw GeneralException(QStringLiteral("Unexpected OTA response: ") + reply);
    }
}
