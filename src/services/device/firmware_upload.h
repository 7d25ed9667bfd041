#pragma once

#include "utils/async/clock.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class BleLink;

// Firmware and web-UI image uploads to the logger: over Bluetooth through the
// link's acknowledged upload, over Wi-Fi as one paced multipart POST.
namespace FirmwareUpload {

using Progress = std::function<void(double)>;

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
                          Progress onProgress);

// POST "http://" + deviceIp + "/update". A failure once the whole body is out
// counts as the logger rebooting into the new image; a refusal raises
// FirmwareRejectedException.
QCoro::Task<void> overWifi(Clock &clock, QString deviceIp, QByteArray image, QString fileName, Progress onProgress);

} // namespace FirmwareUpload
