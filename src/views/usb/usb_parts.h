#pragma once

#include "widgets/card.h"

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QString>

#include <functional>

class QLabel;
class PlainLabel;

// Pieces the USB screen and its dialogs share.
namespace UsbParts {
QColor errorContainer();
QColor onErrorContainer();
// The scheme badge's and the warnings' fixed colours.
QColor orange();
QColor blue();
QColor grey();
QColor successGreen();
} // namespace UsbParts

// A rounded box in one tint with an icon and wrapping text. The colours are
// read at paint time, so a theme switch needs only a repaint.
class UsbNoteBox : public RoundedPanel {
    Q_OBJECT
public:
    // fill and iconColor are asked again whenever the theme changes.
    UsbNoteBox(QString iconName, std::function<QColor()> fill, std::function<QColor()> iconColor,
               QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    PlainLabel *label() const { return m_label; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateIcon();

    QString m_iconName;
    std::function<QColor()> m_iconColor;
    QLabel *m_icon;
    PlainLabel *m_label;
};

// A card: a rounded surface with a thin border; highlighted cards take the
// brand colour's tint. Clickable cards emit clicked() and take the focus on a
// click too.
class UsbCard : public Card {
    Q_OBJECT
public:
    explicit UsbCard(QWidget *parent = nullptr);

    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    // None (invalid): the surface colour.
    void setFill(std::function<QColor()> fill);

protected:
    PanelLook look() const override;

private:
    bool m_highlighted = false;
    std::function<QColor()> m_fill;
};

// A tinted icon that follows the theme.
class UsbIcon : public QLabel {
    Q_OBJECT
public:
    UsbIcon(QString name, int size, std::function<QColor()> color, QWidget *parent = nullptr);
    void setIconName(const QString &name);
    void setColor(std::function<QColor()> color);
    QString iconName() const { return m_name; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    QString m_name;
    int m_size;
    std::function<QColor()> m_color;
};

// A pill with an icon and a short text, both in one colour.
class UsbBadge : public QFrame {
    Q_OBJECT
public:
    explicit UsbBadge(QWidget *parent = nullptr);

    void setContent(const QString &iconName, const QString &text, std::function<QColor()> color);
    QString text() const;
    QString iconName() const;
    QColor color() const { return m_color ? m_color() : QColor(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<QColor()> m_color;
    UsbIcon *m_icon;
    PlainLabel *m_label;
};
