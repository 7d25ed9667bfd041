#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QString>

#include <optional>

#include "widgets/buttons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/message_kind.h"
#include "widgets/rounded_panel.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class PlainLabel;

// A dialog drawn inside the window: a dimmed layer over the whole window with
// a card in the middle. Open it with open() and wait for finished(); the
// return-home path closes every open dialog with closeOpenDialogs(). Escape
// rejects it, and the mouse's back button does what Escape does. Return
// presses its default button, which has the focus when it opens (so Space
// presses it too); when it closes, the focus goes back where it was.
class AppDialog : public QDialog {
    Q_OBJECT
public:
    // Shown over the window that holds anyWidget; deleted once it has closed.
    explicit AppDialog(QWidget *anyWidget, const QString &title = QString());

    void setTitle(const QString &title);
    // An icon before the title (a symbol name of Icons) in a fixed colour.
    void setTitleIcon(const QString &iconName, const QColor &color);
    // A result dialog's title in its kind's colour (green, red); neutral: the text colour.
    void setTitleKind(MessageKind kind);
    MessageKind titleKind() const { return m_titleKind; }
    // A click on the dimmed layer closes the dialog (rejected); on by default.
    void setBarrierDismissible(bool dismissible) { m_barrierDismissible = dismissible; }
    bool isBarrierDismissible() const { return m_barrierDismissible; }
    void setMaximumCardWidth(int width);
    // Return or Enter presses the default button; on by default.
    void setReturnPressesDefault(bool presses) { m_returnPressesDefault = presses; }
    // The filled action, or the only action when none is filled; null when
    // the dialog has none.
    AppButton *defaultButton() const;
    // A control at the right end of the title row (a refresh button, say).
    void addTitleWidget(QWidget *widget);

    // Where the dialog's content goes (below the title).
    QVBoxLayout *contentLayout() const { return m_content; }
    // A paragraph of plain text.
    PlainLabel *addText(const QString &text);
    // An action at the bottom right; pressing it ends the dialog with the result.
    AppButton *addAction(const QString &text, int result, AppButton::Variant variant = AppButton::Variant::text);
    // An action at the bottom right that leaves closing the dialog to its owner.
    AppButton *addButton(const QString &text, AppButton::Variant variant = AppButton::Variant::text);
    // A button made by the owner (a subclass, say), placed like addButton's.
    void addButton(AppButton *button);

    QWidget *card() const { return m_card; }

    void open() override;
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab moves among the dialog's own controls, never to the page below.
    bool focusNextPrevChild(bool next) override;

private:
    void fitToWindow();
    void focusDefaultButton();

    QPointer<QWidget> m_host;
    DialogFocusBack m_focusBack;
    RoundedPanel *m_card;
    PlainLabel *m_title;
    QLabel *m_titleIcon;
    QHBoxLayout *m_titleRow;
    QVBoxLayout *m_content;
    QHBoxLayout *m_actions;
    bool m_barrierDismissible = true;
    bool m_returnPressesDefault = true;
    MessageKind m_titleKind = MessageKind::neutral;
};

// Opens the dialog with open() and completes with its result when it closes.
// A dialog deleted while open completes as rejected.
QCoro::Task<int> openDialog(QDialog *dialog);

// Opens the file dialog like openDialog; the file chosen, or none when it was
// cancelled or closed.
QCoro::Task<std::optional<QString>> chosenFile(QFileDialog *dialog);

// Closes (rejects) every visible dialog in the window that holds the widget,
// and every visible top-level dialog; the newest first. Returns how many.
int closeOpenDialogs(QWidget *anyWidget);
