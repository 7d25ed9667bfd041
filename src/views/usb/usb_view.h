#pragma once

#include "flows/usb/usb_flow.h"
#include "widgets/navigation_lock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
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
class UsbWaitDialog;

// Finds a logger board on a serial port, names its chip, model and partition
// scheme, and reflashes it: draws its UsbFlow, forwards the taps and answers
// the flow's questions with its dialogs.
class UsbView : public QWidget, private UsbFlow::Screen {
    Q_OBJECT
public:
    using ScanState = UsbFlow::ScanState;

    // The app's: a flasher over the serial ports of this computer.
    explicit UsbView(ServiceRegistry &registry, QWidget *parent = nullptr);
    UsbView(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, QWidget *parent = nullptr);
    ~UsbView() override;

    UsbFlow &flow() const { return *m_flow; }
    ScanState state() const { return m_flow->state(); }
    const QStringList &ports() const { return m_flow->ports(); }
    const DetectedPorts &detected() const { return m_flow->detected(); }
    const std::optional<QString> &selectedPort() const { return m_flow->selectedPort(); }
    const std::optional<ChipReport> &chipReport() const { return m_flow->chipReport(); }
    const std::optional<QString> &error() const { return m_flow->error(); }
    bool isReadingChip() const { return m_flow->isReadingChip(); }
    const std::optional<QString> &efuseModel() const { return m_flow->efuseModel(); }

    AppButton *scanButton() const { return m_scanButton; }
    AppButton *reflashButton() const { return m_reflashButton; }

    // The scan button's action.
    QCoro::Task<void> scan() { return m_flow->scan(); }
    // The reflash button's action: the whole flow; its failures end in messages.
    QCoro::Task<void> startReflash() { return m_flow->startReflash(); }

protected:
    void changeEvent(QEvent *event) override;

private:
    // What the flow asks.
    bool isShown() const override { return isVisible(); }
    QCoro::Task<std::optional<QString>> askModel() override;
    QCoro::Task<std::optional<PartitionScheme>> askScheme(PartitionScheme current) override;
    QCoro::Task<std::optional<QString>> askFirmware(QList<FirmwareChoice> choices) override;
    void showCloudCheck() override;
    void endCloudCheck() override;
    QCoro::Task<void> followFlash() override;
    void tellNoLocalFirmware() override;
    void tellFailure(const QString &text) override;
    void tellCaution(const QString &text) override;

    void buildChipCard(QVBoxLayout *column);
    void render();
    void renderDetected();

    std::shared_ptr<UsbFlow> m_flow;
    // While a board is flashed, nothing leaves the screen.
    NavigationHold m_navigationHold{this};
    QPointer<UsbWaitDialog> m_wait;
    // The boards the detected cards were made for.
    DetectedPorts m_cardsFor;
    // The scan button had the focus when a scan disabled it, and where the
    // focus went then.
    bool m_scanHadFocus = false;
    QPointer<QWidget> m_focusDuringScan;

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
    QList<UsbCard *> m_detectedCards;
    CircularProgress *m_chipSpinner;
    UsbCard *m_chipCard;
    PlainLabel *m_modelName;
    UsbBadge *m_schemeBadge;
    PlainLabel *m_chipPort;
    AppButton *m_reflashButton;
    UsbCard *m_errorCard;
    PlainLabel *m_errorText;
};
