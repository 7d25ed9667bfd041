#pragma once

#include "flasher/models/chip_report.h"
#include "flasher/worker/messages.h"
#include "flows/flow_screen.h"
#include "flows/step_guard.h"
#include "flows/usb/usb_board.h"
#include "flows/usb/usb_firmware_cache.h"
#include "services/device/firmware_jobs.h"
#include "utils/async/attempts.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class ServiceRegistry;
class UsbFlasher;

// The USB screen's work with a board: the port scan, the chip report, the
// model code, and the reflash with its pick from the firmware cache and its
// write. Owns its flasher (and so the flasher's worker) for as long as it
// exists. Every change of its state ends with changed().
class UsbFlow : public QObject {
    Q_OBJECT
public:
    enum class ScanState { idle, scanning, found, notFound, error };
    // The status line of a write.
    enum class FlashStep { none, preparing, flashing };

    // The write of a reflash as its progress dialog shows it.
    struct FlashState {
        qreal progress = 0; // 0 to 1
        FlashStep step = FlashStep::none;
        bool done = false;
        std::optional<QString> error;
        bool isRunning() const { return !done && !error; }
    };

    // What the flow asks of the user and tells them. The screen answers with
    // its dialogs and snack bars; the tests answer directly. A step that finds
    // the screen no longer shown ends there.
    class Screen : public FlowScreen {
    public:
        // Which model a board with a blank model block is; none only when the
        // question was closed by code.
        virtual QCoro::Task<std::optional<QString>> askModel() = 0;
        // The scheme the board is to get; none for a cancel.
        virtual QCoro::Task<std::optional<PartitionScheme>> askScheme(PartitionScheme current) = 0;
        // The flavor folder to flash from; none for a cancel.
        virtual QCoro::Task<std::optional<QString>> askFirmware(QList<FirmwareChoice> choices) = 0;
        // A wait that cannot be dismissed while the cloud check runs.
        virtual void showCloudCheck() = 0;
        virtual void endCloudCheck() = 0;
        // Shows the write as it goes (writeFlash, called once when it
        // shows) and completes when the user has closed it.
        virtual QCoro::Task<void> followFlash() = 0;
        virtual void tellNoLocalFirmware() = 0;
        virtual void tellFailure(const QString &text) = 0;
        // A reflash refused: another firmware job runs.
        virtual void tellCaution(const QString &text) = 0;
    };

    UsbFlow(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, Screen &screen,
            QObject *parent = nullptr);
    ~UsbFlow() override;

    ScanState state() const { return m_state; }
    const QStringList &ports() const { return m_ports; }
    const DetectedPorts &detected() const { return m_detected; }
    const std::optional<QString> &selectedPort() const { return m_selectedPort; }
    const std::optional<ChipReport> &chipReport() const { return m_chipReport; }
    const std::optional<QString> &error() const { return m_error; }
    bool isReadingChip() const { return m_readingChip; }
    const std::optional<QString> &efuseModel() const { return m_efuseModel; }
    const FlashState &flashState() const { return m_flash; }
    // A write is followed and has not ended.
    bool isFlashing() const { return m_job && m_flash.isRunning(); }

    // Scans the ports and reads the board found.
    QCoro::Task<void> scan();
    // Reads and shows one port's chip, then its model.
    QCoro::Task<void> readChipInfo(QString port);
    // The whole reflash of the board shown; its failures end in messages.
    // Refused while another firmware job runs.
    QCoro::Task<void> startReflash();
    // Loads the boot assets, merges them with the firmware picked and writes
    // the image: the reflash's write, while its progress is followed.
    QCoro::Task<void> writeFlash();

signals:
    void changed();

private:
    struct PickedFirmware {
        QByteArray bytes;
    };
    // What the write of a reflash works with.
    struct FlashJob {
        QString port;
        bool is8Mb = false;
        PartitionScheme scheme = PartitionScheme::unknown;
        QByteArray firmware;
        // The write's copy keeps the job running while the write does.
        FirmwareJobs::Hold running;
    };

    // A step of the screen's own for the board of this scan or chip read.
    StepGuard boardStep(Attempts::Token token) const { return StepGuard(ScreenGuard(this, m_screen)).with(m_boards, token); }
    QCoro::Task<void> readDeviceModel(QString port, std::optional<FlashInfo> flash, Attempts::Token token);
    QCoro::Task<std::optional<PickedFirmware>> pickFirmwareFromCache(bool ble);
    void onProgress(qint64 written, qint64 total);
    void resetToIdle();

    ServiceRegistry &m_registry;
    std::unique_ptr<UsbFlasher> m_flasher;
    Screen &m_screen;

    ScanState m_state = ScanState::idle;
    QStringList m_ports;
    DetectedPorts m_detected;
    std::optional<QString> m_selectedPort;
    std::optional<ChipReport> m_chipReport;
    std::optional<QString> m_error;
    bool m_readingChip = false;
    std::optional<QString> m_efuseModel;
    // Each scan and each chip read starts one: a reply of an older one (a
    // report or model code of a board no longer shown) is dropped.
    Attempts m_boards;

    // The write under way, while its progress is followed.
    std::optional<FlashJob> m_job;
    FlashState m_flash;
    Attempts m_flashes;
};
