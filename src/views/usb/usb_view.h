#pragma once

#include "flasher/models/chip_report.h"
#include "flasher/worker/messages.h"
#include "views/usb/usb_board.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class AppButton;
class CircularProgress;
class PlainLabel;
class QVBoxLayout;
class ServiceRegistry;
class UsbBadge;
class UsbCard;
class UsbFlasher;
class UsbIcon;
class UsbNoteBox;

// Finds a logger board on a serial port, names its chip, model and partition
// scheme, and reflashes it. Owns its flasher (and so the flasher's worker)
// for as long as it exists.
class UsbView : public QWidget {
    Q_OBJECT
public:
    enum class ScanState { idle, scanning, found, notFound, error };

    // The app's: a flasher over the serial ports of this computer.
    explicit UsbView(ServiceRegistry &registry, QWidget *parent = nullptr);
    UsbView(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, QWidget *parent = nullptr);
    ~UsbView() override;

    ScanState state() const { return m_state; }
    const QStringList &ports() const { return m_ports; }
    const DetectedPorts &detected() const { return m_detected; }
    const std::optional<QString> &selectedPort() const { return m_selectedPort; }
    const std::optional<ChipReport> &chipReport() const { return m_chipReport; }
    const std::optional<QString> &error() const { return m_error; }
    bool isReadingChip() const { return m_readingChip; }
    const std::optional<QString> &efuseModel() const { return m_efuseModel; }

    AppButton *scanButton() const { return m_scanButton; }
    AppButton *reflashButton() const { return m_reflashButton; }

    // The scan button's action.
    QCoro::Task<void> scan();
    // The reflash button's action: the whole flow; its failures end in messages.
    QCoro::Task<void> startReflash();

protected:
    void changeEvent(QEvent *event) override;

private:
    struct PickedFirmware {
        QByteArray bytes;
    };

    QCoro::Task<void> readChipInfo(QString port);
    QCoro::Task<void> readDeviceModel(QString port, std::optional<FlashInfo> flash, int generation);
    QCoro::Task<std::optional<PickedFirmware>> pickFirmwareFromCache(bool ble);
    void resetToIdle();
    void showFailureSnack(const QString &text);

    void buildChipCard(QVBoxLayout *column);
    void render();
    void renderDetected();

    ServiceRegistry &m_registry;
    std::unique_ptr<UsbFlasher> m_flasher;

    ScanState m_state = ScanState::idle;
    QStringList m_ports;
    DetectedPorts m_detected;
    std::optional<QString> m_selectedPort;
    std::optional<ChipReport> m_chipReport;
    std::optional<QString> m_error;
    bool m_readingChip = false;
    std::optional<QString> m_efuseModel;
    // Each scan and each chip read starts a new one: a reply of an older one
    // (a report or model code of a board no longer shown) is dropped.
    int m_generation = 0;

    UsbNoteBox *m_hint;
    AppButton *m_scanButton;
    QWidget *m_notFound;
    UsbIcon *m_notFoundIcon;
    PlainLabel *m_notFoundTitle;
    PlainLabel *m_availablePorts;
    UsbNoteBox *m_modeHint;
    QWidget *m_found;
    PlainLabel *m_detectedHeading;
    QWidget *m_detectedList;
    QVBoxLayout *m_detectedColumn;
    CircularProgress *m_chipSpinner;
    UsbCard *m_chipCard;
    PlainLabel *m_modelName;
    UsbBadge *m_schemeBadge;
    PlainLabel *m_chipPort;
    AppButton *m_reflashButton;
    UsbCard *m_errorCard;
    PlainLabel *m_errorText;
};
