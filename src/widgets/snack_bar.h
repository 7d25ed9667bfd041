#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QTimer;
class PlainLabel;
class AppButton;

struct SnackBarOptions {
    // None (invalid): the theme's snack-bar colour.
    QColor background;
    // An action button at the right end (shown when the label is not empty).
    QString actionLabel;
    std::function<void()> onAction;
    int durationMs = 4000;
    // None (invalid): the theme's snack-bar text colour.
    QColor foreground;
};

// The floating message strip at the bottom of the window. One is shown at a
// time; a new message replaces the one on screen.
class SnackBarHost : public QWidget {
    Q_OBJECT
public:
    explicit SnackBarHost(QWidget *window);

    // The host of the window that holds the widget (made on first use).
    static SnackBarHost *of(QWidget *anyWidget);
    static void show(QWidget *anyWidget, const QString &text, const SnackBarOptions &options = {});

    void showMessage(const QString &text, const SnackBarOptions &options = {});
    void dismiss();
    bool isShowing() const { return isVisible(); }
    QString text() const;
    AppButton *actionButton() const { return m_action; }
    // Room kept free below the strip (a bottom navigation bar, say).
    void setBottomInset(int pixels);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_window;
    PlainLabel *m_label;
    AppButton *m_action;
    QTimer *m_timer;
    QColor m_background;
    std::function<void()> m_onAction;
    int m_bottomInset = 0;
};
