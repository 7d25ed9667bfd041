#pragma once

#include "flows/usb/usb_board.h"
#include "flows/usb/usb_firmware_cache.h"
#include "flows/usb/usb_flow.h"
#include "widgets/dialogs.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class CircularProgress;
class LinearProgress;
class PlainLabel;
class QButtonGroup;
class QRadioButton;
class UsbIcon;
class UsbNoteBox;

// A dialog that only its own buttons (or the code) close: Escape and a click
// beside the card do nothing.
class UsbFixedDialog : public AppDialog {
    Q_OBJECT
public:
    explicit UsbFixedDialog(QWidget *anyWidget, const QString &title = QString());

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Which model a board with a blank model block is. No cancel: OK gives the choice.
class ModelPickerDialog : public UsbFixedDialog {
    Q_OBJECT
public:
    explicit ModelPickerDialog(QWidget *anyWidget);

    QString chosen() const;
    QRadioButton *choice(const QString &code) const;

    // The chosen code; none only when the dialog was closed by code (return home).
    static QCoro::Task<std::optional<QString>> ask(QWidget *anyWidget);

private:
    QButtonGroup *m_group;
};

// The partition scheme the board is to get, with a warning while it changes.
class SchemePickerDialog : public AppDialog {
    Q_OBJECT
public:
    SchemePickerDialog(QWidget *anyWidget, PartitionScheme currentScheme);

    PartitionScheme selected() const { return m_selected; }
    bool isSwitching() const;
    void select(PartitionScheme scheme);
    QRadioButton *choice(PartitionScheme scheme) const;
    UsbNoteBox *warning() const { return m_warning; }

    // The scheme chosen; none for Cancel or a click beside the dialog.
    static QCoro::Task<std::optional<PartitionScheme>> ask(QWidget *anyWidget, PartitionScheme currentScheme);

private:
    void render();

    PartitionScheme m_current;
    PartitionScheme m_selected;
    QRadioButton *m_legacy;
    QRadioButton *m_bluetooth;
    UsbNoteBox *m_warning;
};

// The flavor folders to choose from; a tap on one closes it with its folder.
class FirmwareChoiceDialog : public AppDialog {
    Q_OBJECT
public:
    FirmwareChoiceDialog(QWidget *anyWidget, const QList<FirmwareChoice> &choices);

    std::optional<QString> chosen() const { return m_chosen; }

    // The folder tapped; none for a click beside the dialog.
    static QCoro::Task<std::optional<QString>> ask(QWidget *anyWidget, QList<FirmwareChoice> choices);

private:
    std::optional<QString> m_chosen;
};

// A progress circle and one line while something runs; closed by its owner.
class UsbWaitDialog : public UsbFixedDialog {
    Q_OBJECT
public:
    UsbWaitDialog(QWidget *anyWidget, const QString &text);
};

// Shows how the reflash's write goes, which it starts once it is shown. No
// button while it runs; OK once it has ended.
class FlashProgressDialog : public UsbFixedDialog {
    Q_OBJECT
public:
    FlashProgressDialog(QWidget *anyWidget, UsbFlow &flow);

    qreal progress() const { return state().progress; }
    QString status() const;
    bool isDone() const { return state().done; }
    std::optional<QString> error() const { return state().error; }
    bool isRunning() const { return state().isRunning(); }

    LinearProgress *progressBar() const { return m_bar; }
    PlainLabel *percentLabel() const { return m_percent; }
    PlainLabel *statusLabel() const { return m_statusLine; }
    PlainLabel *messageLabel() const { return m_message; }
    AppButton *okButton() const { return m_ok; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    UsbFlow::FlashState state() const { return m_flow ? m_flow->flashState() : UsbFlow::FlashState(); }
    void render();

    QPointer<UsbFlow> m_flow;
    bool m_started = false;

    QWidget *m_running;
    LinearProgress *m_bar;
    PlainLabel *m_statusLine;
    PlainLabel *m_percent;
    QWidget *m_ended;
    UsbIcon *m_endIcon;
    PlainLabel *m_message;
    QWidget *m_bootWarning;
    AppButton *m_ok;
};
