#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

class CircularProgress;

// A push button in the app's look: filled (brand colour), tonal, outlined or text.
class AppButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Variant { filled, tonal, outlined, text };

    explicit AppButton(const QString &text, Variant variant = Variant::filled, QWidget *parent = nullptr);

    Variant variant() const { return m_variant; }
    void setVariant(Variant variant);
    // Optional leading icon (a symbol name of Icons).
    void setIconName(const QString &name);
    // Replaces the variant's colour (for destructive actions, say).
    void setAccent(const QColor &color);
    // While busy a small spinner takes the icon's place (set the text first).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int contentLeft() const;
    void placeSpinner();

    Variant m_variant;
    QString m_iconName;
    QColor m_accent;
    bool m_hover = false;
    bool m_keyboardFocus = false; // the focus ring shows only for keyboard navigation
    bool m_busy = false;
    CircularProgress *m_spinner = nullptr;
};

// A round button that shows one tinted icon.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit IconButton(const QString &iconName, QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_iconName; }
    // None (invalid) uses the theme's text colour.
    void setColor(const QColor &color);
    void setIconSize(int size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString m_iconName;
    QColor m_color;
    int m_iconSize = 24;
    bool m_hover = false;
    bool m_keyboardFocus = false;
};
