#pragma once

#include "flows/firmware/firmware_update.h"
#include "views/firmware/firmware_zip.h"
#include "widgets/back_request.h"
#include "widgets/navigation_lock.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppButton;
class CircularProgress;
class FirmwareRow;
class IconButton;
class LinearProgress;
class PlainLabel;
class QStackedWidget;
class QVBoxLayout;
class ServiceRegistry;

// The firmware or web-UI update screen: draws its FirmwareUpdate (the busy
// ring, the archive list or the upload screen), forwards the taps and answers
// the flow's questions with its dialogs.
class FirmwareUpdateFlow : public QWidget, public BackRequestAnswer, private FirmwareUpdate::Screen {
    Q_OBJECT
public:
    using Shown = FirmwareUpdate::Shown;
    // The dialogs a test scripts; empty members use the real ones.
    struct Seams {
        std::function<QCoro::Task<std::optional<QString>>(QWidget *)> pickBinFile;
        ZipPasswordPrompt zipPassword;
    };

    FirmwareUpdateFlow(ServiceRegistry &registry, FirmwareFlowRequest request, QWidget *parent = nullptr,
                       Seams seams = Seams());
    ~FirmwareUpdateFlow() override;

    // --- state, for readers and tests
    FirmwareUpdate &flow() const { return *m_flow; }
    Shown shown() const { return m_flow->shown(); }
    bool isLoading() const { return m_flow->isLoading(); }
    bool isUpdating() const { return m_flow->isUpdating(); }
    bool updateComplete() const { return m_flow->updateComplete(); }
    const QString &status() const { return m_flow->status(); }
    double progress() const { return m_flow->progress(); }
    const QList<QJsonObject> &firmwares() const { return m_flow->firmwares(); }
    QList<FirmwareRow *> rows() const { return m_rows; }
    IconButton *backButton() const { return m_back; }
    AppButton *doneButton() const { return m_doneButton; }
    LinearProgress *progressBar() const { return m_bar; }
    PlainLabel *percentLabel() const { return m_percent; }
    // The upload screen has no back arrow: while the upload runs its screen
    // holds every way out; once OK is active, a back request does what OK does.
    bool answerBackRequest() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // --- what the flow asks
    bool isShown() const override { return isVisible(); }
    QCoro::Task<bool> confirm(QString title, QString text) override;
    QCoro::Task<std::optional<int>> chooseFlavor(QList<FlavorRowText> rows) override;
    QCoro::Task<std::optional<QString>> pickBinFile() override;
    QCoro::Task<std::optional<QString>> askZipPassword(QString errorText, QString initialText) override;
    void showFailure(const QString &text, std::chrono::milliseconds duration) override;
    void showNote(const QString &text, std::chrono::milliseconds duration) override;
    void showCaution(const QString &text, std::chrono::milliseconds duration) override;

    // --- drawing
    void render();
    void rebuildRows();
    void retranslate();

    Seams m_seams;
    bool m_started = false;
    // What the rows were last built from.
    QList<QJsonObject> m_drawnFirmwares;
    bool m_drawnBrowse = false;

    QStackedWidget *m_pages;
    CircularProgress *m_ring;
    PlainLabel *m_statusLabel;
    LinearProgress *m_bar;
    PlainLabel *m_percent;
    AppButton *m_doneButton;
    IconButton *m_back;
    PlainLabel *m_title;
    QVBoxLayout *m_rowsLayout;
    QList<FirmwareRow *> m_rows;
    // While the upload runs, nothing leaves the view.
    NavigationHold m_navigationHold{this};
    // Last: it goes before the widgets it reports to.
    std::shared_ptr<FirmwareUpdate> m_flow;
};
