#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// After the Qt headers: moc cannot parse <concepts> when it comes first.
#include "utils/async/completer.h"

class BleCommandChannel;
class BleLinkSession;
class Clock;

// A firmware ("fw") or web-UI ("ui") image to the logger over Bluetooth:
// "ota_begin", the image in blocks that the logger acknowledges, "ota_end".
// From "ota_begin" on the upload owns the command channel.
class BleFirmwareUpload : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    // Share of the image sent so far, 0 to 1.
    using Progress = std::function<void(double)>;

    static constexpr Duration kOtaAckTimeout{15000};

    BleFirmwareUpload(BleCommandChannel &channel, BleLinkSession &link, Clock &clock, QObject *parent = nullptr);

    // Completes once the logger confirmed the end of the upload.
    QCoro::Task<void> otaUpload(QByteArray image, QString md5, Progress onProgress, QString target);
    void dispose() { m_disposed = true; }
    // Stops the running upload before its next block or "ota_end" (an
    // acknowledgement waited for fails at once); the logger, which gets no
    // "ota_end", keeps its firmware. Nothing when no upload runs.
    void abort();

private:
    QCoro::Task<void> uploadBlocks(QByteArray image, Progress onProgress, qint64 chunk);
    void throwIfAborted() const;

    BleCommandChannel &m_channel;
    BleLinkSession &m_link;
    Clock &m_clock;
    bool m_disposed = false;
    bool m_running = false;
    bool m_aborted = false;
    // The acknowledgement being waited for.
    std::optional<Completer<QString>> m_ack;
};
