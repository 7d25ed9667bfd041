#pragma once

// What the USB flow's and the USB screen's tests share: the boards their
// scripted flasher reports, a cloud check held until the test lets it answer,
// and the fixture's steps that bring a board up and cache an archive.

#include "services/cloud/nimbra_service.h"
#include "support/blocking_wait.h"
#include "support/scripted_usb_flasher.h"
#include "support/usb_cached_archive.h"
#include "utils/async/completer.h"
#include "utils/preferences_store.h"

#include <QFile>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

inline constexpr qint64 kMiB = 1024 * 1024;
// The model block of a LUMOV1 board, and a blank one.
inline const QList<quint32> kLumoWords{0x4F4D554C, 0x00003156};
inline const QList<quint32> kBlank{0, 0};

// The cloud check, counted, and held until the test lets it answer.
class HeldFirmwareCheck : public NimbraService {
public:
    using NimbraService::NimbraService;
    int checks = 0;
    bool hold = false;
    Completer<QString> release;
    QCoro::Task<QString> checkAndDownloadFirmwareUpdate(SettingsService &) override
    {
        ++checks;
        if (!hold)
            co_return QStringLiteral("Actualizado");
        const Completer<QString> answer = release;
        co_return co_await answer.future();
    }
};

inline ChipReport esp32Report(std::optional<qint64> flashBytes, quint32 app0Size = 0x140000,
                              const QString &chip = QStringLiteral("ESP32"))
{
    ChipReport report;
    report.chipName = chip;
    report.description = chip;
    if (flashBytes) {
        FlashInfo flash;
        flash.vendorId = 0xEF;
        flash.sizeBytes = *flashBytes;
        flash.sizeLabel = QString::number(*flashBytes / kMiB) + QStringLiteral("MB");
        report.flash = flash;
    }
    report.partitions = {{1, 2, 0x9000, 0x5000, "nvs"}, {0, 0x10, 0x10000, app0Size, "app0"}};
    return report;
}

inline EsptoolService::ScanResult scanned(QStringList ports, DetectedPorts detected)
{
    EsptoolService::ScanResult result;
    result.ports = std::move(ports);
    result.detected = std::move(detected);
    return result;
}

// A fixture's scripted flasher and its answers, each checked to have been asked for.
struct ScriptedBoardFixture {
    QPointer<ScriptedUsbFlasher> flasher; // goes with the flow or the screen

    void answerScan(const EsptoolService::ScanResult &result) { QVERIFY(flasher->answerScan(result)); }
    void answerChip(const ChipReport &report, qsizetype at = 0) { QVERIFY(flasher->answerChip(report, at)); }
    void answerEfuse(const QList<quint32> &words) { QVERIFY(flasher->answerEfuse(words)); }
    // The scan under way finds one board on COM7, with its report and its model words.
    void answerBoard(const ChipReport &report, const QList<quint32> &words)
    {
        answerScan(scanned({"COM1", "COM7"}, {{"COM7", report.chipName}}));
        answerChip(report);
        answerEfuse(words);
    }
};

// An archive made in `folder` and stored under the preference key, as the
// firmware cache keeps it; its path.
inline QString cacheFirmwareArchive(const QTemporaryDir &folder, PreferencesStore &store, const QString &key,
                                    const ZipTree &entries)
{
    const QString path = folder.filePath(key + QStringLiteral(".zip"));
    if (!writeZipFile(path, entries))
        qWarning("archive not made");
    blockingWait(store.setString(key, path));
    return path;
}

// A file that is no archive, stored as the cached archive of `key`.
inline void cacheBrokenArchive(const QTemporaryDir &folder, PreferencesStore &store, const QString &key)
{
    const QString path = folder.filePath(QStringLiteral("broken.zip"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("this is no archive at all") < 0)
        qWarning("broken archive not written");
    file.close();
    blockingWait(store.setString(key, path));
}
