#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "widgets/message_kind.h"

#include <functional>

class QTimer;
class PlainLabel;
class AppButton;

// The colours come from the message's kind alone.
struct SnackBarOptions {
    // An action button at the right end (shown when the label is not empty).
    QString actionLabel;
    std::function<void()> onAction;
    int durationMs = 4000;
};

// The floating message strip at the bottom of the window. One is shown at a
// time; a new message replaces the one on screen.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    explicit SnackBarHost(QWidget *window);

    // The host of the window that holds the widget (made on first use).
    static SnackBarHost *of(QWidget *anyWidget);
    static void show(QWidget *anyWidget, MessageKind kind, const QString &text, const SnackBarOptions &options = {});

    void showMessage(MessageKind kind, const QString &text, const SnackBarOptions &options = {});
    void dismiss();
    bool isShowing() const { return isVisible(); }
    QString text() const;
    MessageKind kind() const { return m_kind; }
    // The strip's colours as painted now (they follow the theme).
    QColor backgroundColor() const;
    QColor textColor() const;
    static QColor backgroundFor(MessageKind kind);
    static QColor textFor(MessageKind kind);
    AppButton *actionButton() const { return m_action; }
    // The part of the window the strip stays inside while that part is shown
    // (the page beside a navigation rail and above a navigation bar); the
    // whole window otherwise.
    void setContentArea(QWidget *area);
    QWidget *contentArea() const { return m_area; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    QRect placementArea() const;

    QPointer<QWidget> m_window;
    PlainLabel *m_label;
    AppButton *m_action;
    QTimer *m_timer;
    MessageKind m_kind = MessageKind::neutral;
    std::function<void()> m_onAction;
    QPointer<QWidget> m_area;
};
