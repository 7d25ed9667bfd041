#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QString>

#include "widgets/keyboard_focus.h"

class QScrollArea;
class QVBoxLayout;

// A panel docked at the bottom of the window over a dimmed layer, drawn inside
// the window like AppDialog. Open it with open() (openDialog() awaits it); a
// click on the dimmed layer, Escape or the mouse's back button closes it as
// rejected. When it closes, the focus goes back where it was.
class BottomSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 640;

    explicit BottomSheet(QWidget *anyWidget);

    // Where the content goes; it scrolls when it is taller than the room.
    QVBoxLayout *contentLayout() const { return m_content; }
    QWidget *panel() const { return m_panel; }
    // A fixed panel height; 0 (the default): the content's height, at most
    // most of the window.
    void setPanelHeight(int height);
    // A tappable row with a leading icon and a text; pressing it ends the
    // sheet as accepted with chosenRow() set to its index.
    QAbstractButton *addRow(const QString &iconName, const QString &text);
    int chosenRow() const { return m_chosen; }

    void open() override;
    void setVisible(bool visible) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placePanel();

    QPointer<QWidget> m_host;
    DialogFocusBack m_focusBack;
    QWidget *m_panel;
    QScrollArea *m_scroll;
    QVBoxLayout *m_content;
    int m_panelHeight = 0;
    int m_rows = 0;
    int m_chosen = -1;
};

// One row of a bottom sheet's list.
class SheetRow : public QAbstractButton {
    Q_OBJECT
public:
    SheetRow(const QString &iconName, const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_icon;
    bool m_hover = false;
};
