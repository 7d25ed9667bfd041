#pragma once

#include "flows/maintenance/maintenance_rules.h"
#include "widgets/dialogs.h"
#include "widgets/save_file_dialog.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class CircularProgress;
class PlainLabel;

// A yes/no question: "Cancel" answers no, the yes button yes.
struct ConfirmRequest {
    QString objectName;
    QString title;
    QString text;
    QString iconName; // before the title; empty: none
    QColor iconColor;
    QString yesText;
    QColor yesColor; // invalid: the theme's
};

// The dialogs of the maintenance screen that ask the user something. Tests
// hand the screen a scripted one.
class MaintenanceDialogs {
public:
    virtual ~MaintenanceDialogs() = default;
    // Dismissing the question counts as no.
    virtual QCoro::Task<bool> confirm(QWidget *context, ConfirmRequest request) = 0;
    // The path chosen, none when cancelled.
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget *context, QString suggestedName, QString startFolder,
                                                         FileTypeGroup type) = 0;
    virtual QCoro::Task<std::optional<QString>> openFile(QWidget *context, FileTypeGroup type) = 0;
};

// The app's dialogs: in-window questions and the toolkit's file dialogs.
class AppMaintenanceDialogs : public MaintenanceDialogs {
public:
    QCoro::Task<bool> confirm(QWidget *context, ConfirmRequest request) override;
    QCoro::Task<std::optional<QString>> saveFile(QWidget *context, QString suggestedName, QString startFolder,
                                                 FileTypeGroup type) override;
    QCoro::Task<std::optional<QString>> openFile(QWidget *context, FileTypeGroup type) override;
};

// The question dialog itself (the app's confirm opens it).
AppDialog *makeConfirmDialog(QWidget *context, const ConfirmRequest &request);

// A message with one "OK" button; no title when the title is empty.
AppDialog *makeMessageDialog(QWidget *context, const QString &objectName, const QString &title, const QString &text);

// A spinner and a line of text while work runs: a click outside or a back
// request (Escape) does not close it; its owner does.
class ProgressDialog : public AppDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget *context, const QString &text, int spinnerSize = 32);

    QString text() const;
    // Whether a back request closes it (off while work runs).
    void setBackAllowed(bool allowed) { m_backAllowed = allowed; }
    bool isBackAllowed() const { return m_backAllowed; }

protected:
    // The mouse's back button reaches it as Escape (the kit's dialogs).
    void keyPressEvent(QKeyEvent *event) override;

    CircularProgress *m_spinner;
    PlainLabel *m_text;

private:
    bool m_backAllowed = false;
};

// The erase of the flight memory: busy while the request runs (nothing closes
// it), then done or failed with "OK".
class EraseDialog : public ProgressDialog {
    Q_OBJECT
public:
    enum class State { busy, done, failed };

    explicit EraseDialog(QWidget *context);

    State state() const { return m_state; }
    void showDone();
    void showFailed(const QString &failureText);

private:
    void settle(const QString &text);

    State m_state = State::busy;
};

// The "Available firmware" dialog: a section per family that has rows.
AppDialog *makeAvailabilityDialog(QWidget *context, const QList<FwAvailabilityRow> &rows);

// The orange of warnings and risky choices.
QColor maintenanceWarningColor();
// The green of success.
QColor maintenanceSuccessColor();
