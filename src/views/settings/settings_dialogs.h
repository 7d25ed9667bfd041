#pragma once

#include "widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class TextField;

// Orange: the colour of the dialogs that ask for something before a risky switch.
QColor settingsCautionColor();

// Asks for the timekeeper's name before competition mode goes on. Enter,
// Cancel and Confirm all close it with the field's text.
class JudgeNameDialog : public AppDialog {
    Q_OBJECT
public:
    JudgeNameDialog(QWidget *anyWidget, const QString &initialName);

    TextField *field() const { return m_field; }
    QString name() const;
    void open() override;

    // The text the dialog closed with; none when it was closed some other way
    // (Escape, or the return-home path closing every dialog).
    static QCoro::Task<std::optional<QString>> ask(QWidget *anyWidget, QString initialName);

private:
    TextField *m_field;
};

// Asks for the pass phrase that unlocks beta firmware. Confirm compares the
// typed text with the expected phrase exactly; a mismatch shows the error and
// keeps the dialog open. Enter confirms nothing.
class BetaPasswordDialog : public AppDialog {
    Q_OBJECT
public:
    BetaPasswordDialog(QWidget *anyWidget, QString expectedPhrase);

    TextField *field() const { return m_field; }
    void open() override;

    // True when the right phrase was confirmed.
    static QCoro::Task<bool> ask(QWidget *anyWidget, QString expectedPhrase);

private:
    void confirm();

    QString m_expected;
    TextField *m_field;
};

// A question with Cancel (no) and I Accept (yes) that a click outside does not close.
QCoro::Task<bool> askToAccept(QWidget *anyWidget, QString objectName, QString iconName, QColor iconColor,
                              QString title, QString message);
