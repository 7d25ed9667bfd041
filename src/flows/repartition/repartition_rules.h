#pragma once

#include "services/ble/av_ble_device.h"

struct FirmwareFlavor;

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// The phases of moving an older logger to Bluetooth firmware.
enum class RepartitionPhase { uploading, rebooting, polling, selectingFw, uploadingFw, done, error };

// The pure rules of the repartition flow, apart from the steps that run it.
namespace RepartitionRules {

inline constexpr int kRebootWaitSeconds = 60;
inline constexpr int kSearchSeconds = 15;
inline constexpr int kPollLimit = 45;
inline constexpr int kBleFallbackFromPoll = 20;
inline constexpr int kScanRestartEvery = 14;
inline constexpr int kHintFromPoll = 15;
// More than this share of the image sent counts as the logger rebooting.
inline constexpr double kRebootShare = 0.9;

// One cached Bluetooth firmware archive that can be offered.
struct BleZipOption {
    QString path;
    QString label;
    bool beta = false;
};

// The shown label of a cached archive: its date, else the file record after its
// last "/"; the beta variant gets the tag after a blank.
QString bleZipLabel(const std::optional<QString> &date, const std::optional<QString> &file, bool beta,
                    const QString &betaTag);

// A flavor card's title: the folder, and "  v" + the version that ends the
// image name (without ".bin") when there is one.
QString flavorTitle(const QString &dirName, const QString &binName);
// The first line of the description in the user's language ("es" prefers the
// Spanish one), falling back to the other; empty when both are.
QString flavorDescriptionLine(const FirmwareFlavor &flavor, const QString &language);

// The back arrow leaves the view only where nothing is under way: before the
// first image is out, at the selector, and once an outcome is shown (done, an
// error, the polling given up after its last tick, pollCount past kPollLimit).
bool backArrowEnabled(RepartitionPhase phase, int pollCount);

// What a failed status poll leads to, given the poll's number.
struct PollFailureStep {
    bool switchToBle = false;
    bool restartScan = false;
    bool showHint = false;
};
PollFailureStep onPollFailure(int pollCount, bool recoveryLoggerRecorded, bool scanning);

// The percentage shown under a progress bar, to the nearest whole number.
QString percentText(double progress);
// The whole percent of a log line, cut to an integer; none unless it is a
// multiple of 10.
std::optional<int> loggedPercent(double progress);

// Which recorded recovery logger to connect to. One recorded: that one. More:
// the one whose advertised name is the name the logger had before it was
// repartitioned; none or several matching is an error text, since flashing the
// wrong logger (another pilot's, at a contest) must never happen by chance.
std::variant<AvBleDevice, QString> chooseRecoveryLogger(const QList<AvBleDevice> &recorded,
                                                        const std::optional<QString> &knownName);
inline const QString kSeveralRecoveryLoggers = QStringLiteral(
    "Hay varios dispositivos en modo recuperación cerca y no se puede saber cuál es este. "
    "Deja encendido solo este dispositivo y vuelve a intentarlo.");

} // namespace RepartitionRules
