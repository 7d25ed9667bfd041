#pragma once

#include "flows/repartition/repartition_flow.h"
#include "widgets/back_request.h"
#include "widgets/navigation_lock.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>

class CircularProgress;
class ElidedLabel;
class IconButton;
class LinearProgress;
class PlainLabel;
class QLabel;
class RepartitionPhaseRow;
class QVBoxLayout;
class ServiceRegistry;

// The screen of the repartition flow: draws the flow's state in place and
// forwards taps; its dialogs answer what the flow asks.
class RepartitionFlowWidget : public QWidget, public BackRequestAnswer, private RepartitionFlow::Screen {
    Q_OBJECT
public:
    RepartitionFlowWidget(ServiceRegistry &registry, bool startInRecovery, std::function<void()> onBack,
                          std::function<void()> onGoHome, QWidget *parent = nullptr);
    ~RepartitionFlowWidget() override;

    const RepartitionFlow &flow() const { return *m_flow; }
    IconButton *backButton() const { return m_back; }
    // Once done, a way back goes where OK goes: home.
    bool answerBackRequest() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What the flow asks.
    bool isShown() const override { return isVisible(); }
    QCoro::Task<std::optional<RepartitionFlow::BleZipOption>>
    askBleZipVersion(QList<RepartitionFlow::BleZipOption> options) override;
    QCoro::Task<std::optional<FirmwareArchive>> openZip(QByteArray bytes, bool beta) override;
    QCoro::Task<std::optional<QString>> pickBinFile() override;
    QCoro::Task<void> showUploadFailed(QString errorText) override;
    void tellStartRefused(QString text) override;

    // Built once, and again when the theme or the language changes.
    void buildContent();
    QWidget *buildProgressBox(QWidget *parent);
    QWidget *buildTroubleshootHint(QWidget *parent);
    QWidget *buildFirmwareSelector(QWidget *parent);
    // The flow's state, drawn into what was built.
    void refresh();
    void refreshHint();
    void refreshFlavorCards();
    // Controls hidden or disabled while the focus was on them hand it on to
    // anything, or nowhere; the view takes it back, so that the keys
    // (Escape) still work without a click into it.
    bool focusInside() const;
    void keepFocus(bool hadFocus);

    ServiceRegistry &m_registry;
    const std::function<void()> m_onBack;
    const std::function<void()> m_onGoHome;
    // While the back arrow is disabled, nothing else leaves the view either
    // (Escape and the mouse's back button included).
    NavigationHold m_navigationHold{this};
    std::shared_ptr<RepartitionFlow> m_flow;
    bool m_started = false;
    bool m_hintOpen = false;

    IconButton *m_back = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    // The centred column of every phase but the selector.
    QWidget *m_column = nullptr;
    RepartitionPhaseRow *m_columnRow = nullptr;
    QWidget *m_progressBox = nullptr;
    PlainLabel *m_statusLabel = nullptr;
    QLabel *m_power = nullptr;
    LinearProgress *m_bar = nullptr;
    QLabel *m_percent = nullptr;
    CircularProgress *m_spinner = nullptr;
    QWidget *m_hint = nullptr;
    QLabel *m_hintArrow = nullptr;
    QList<QWidget *> m_hintBody;
    QWidget *m_doneOk = nullptr;
    // Disabled: the image is out, the device's answer not yet in.
    QWidget *m_waiting = nullptr;
    QLabel *m_errorIcon = nullptr;
    PlainLabel *m_errorText = nullptr;
    QWidget *m_cancel = nullptr;
    // The selector, in a band of its own.
    QWidget *m_band = nullptr;
    RepartitionPhaseRow *m_selectorRow = nullptr;
    PlainLabel *m_source = nullptr;
    QWidget *m_flavorList = nullptr;
    QVBoxLayout *m_cards = nullptr;
    QList<QWidget *> m_flavorCards;
    QList<FirmwareFlavor> m_shownFlavors;
};
