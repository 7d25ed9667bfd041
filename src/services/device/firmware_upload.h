#pragma once

#include "utils/async/clock.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class BleLink;

// Firmware and web-UI image uploads to the logger: over Bluetooth through the
// link's acknowledged upload, over Wi-Fi as one paced multipart POST.
namespace FirmwareUpload {

using Progress = std::function<void(double)>;

// Stops an upload under way while the image is still going out: over Wi-Fi
// the request is dropped before its body is complete, over Bluetooth no
// further block and no "ota_end" go, so the logger keeps its firmware and the
// upload fails. Once the whole image is out it is too late: the upload runs
// to its outcome and abort() changes nothing. One upload, the UI thread.
class Abort {
public:
    // False when there was nothing left to stop.
    bool abort();
    bool isAborted() const { return m_aborted; }

    // The transport's side: how to stop it now (run at once after an abort),
    // and the end of the time an abort can stop it.
    void setStop(std::function<void()> stop);
    void finish();

private:
    bool m_aborted = false;
    bool m_finished = false;
    std::function<void()> m_stop;
};
using AbortHandle = std::shared_ptr<Abort>;

inline constexpr qsizetype kSliceBytes = 16384;
// Pause after each slice, so that the logger keeps up with writing it to flash.
inline constexpr std::chrono::milliseconds kSlicePause{100};
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kHeadTimeout{30000};
inline constexpr std::chrono::milliseconds kBodyTimeout{10000};

// "ui" when the file name holds "_ui_" in any case, else "fw".
QString targetFor(const QString &fileName);
// The file name as the part header carries it: quotes, line breaks, control
// characters and characters outside Latin-1 become "_".
QString headerFileName(const QString &fileName);

// The multipart frame around the image, one byte per character.
struct Frame {
    QByteArray preamble;
    QByteArray epilogue;
};
Frame multipartFrame(const QString &boundary, const QString &fileName);

// "Kind: text" parts of a failure for the log lines.
QString failureKind(const std::exception &error);
QString failureMessage(const std::exception &error);

QCoro::Task<void> overBle(Clock &clock, BleLink &ble, QByteArray image, QString md5, QString fileName,
                          Progress onProgress, AbortHandle abort = {});

// POST "http://" + deviceIp + "/update". A failure once the whole body is out
// counts as the logger rebooting into the new image; a refusal raises
// FirmwareRejectedException.
QCoro::Task<void> overWifi(Clock &clock, QString deviceIp, QByteArray image, QString fileName, Progress onProgress,
                           AbortHandle abort = {});

} // namespace FirmwareUpload
