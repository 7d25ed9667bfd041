#pragma once

#include "widgets/card.h"

#include <QString>

class PlainLabel;
class QLabel;
class QVBoxLayout;

// One entry of the maintenance list: a card with a leading icon in the
// primary colour, a bold title and a chevron. Without an action it is drawn
// grey and flat and does nothing. Activated by a click, Enter or Space.
class ActionCard : public Card {
    Q_OBJECT
public:
    ActionCard(QString iconName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setActive(bool active);
    bool isActive() const { return isClickable(); }

signals:
    void activated();

protected:
    PanelLook look() const override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    QString m_iconName;
    QLabel *m_icon;
    PlainLabel *m_title;
    QLabel *m_chevron;
};

// One entry inside the firmware card: an icon and a title. Disabled it has no
// action and is drawn at 40 % opacity. The activation carries the keyboard
// modifiers held at that moment, by mouse or by keyboard.
class SubActionTile : public Card {
    Q_OBJECT
public:
    SubActionTile(QString iconName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setActionEnabled(bool enabled);
    bool isActionEnabled() const { return isClickable(); }
    qreal opacity() const { return isClickable() ? 1.0 : 0.4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void activated(Qt::KeyboardModifiers modifiers);

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect(int width) const;

    QString m_iconName;
    QString m_title;
};

// The collapsible firmware card: a header with an icon, the bold title and an
// arrow, and below it the entries while it is expanded. Collapsed at first.
class ExpandableCard : public RoundedPanel {
    Q_OBJECT
public:
    ExpandableCard(QString iconName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void addEntry(QWidget *entry);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QWidget *header() const { return m_header; }

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QString m_iconName;
    Card *m_header;
    QLabel *m_icon;
    PlainLabel *m_title;
    QLabel *m_arrow;
    QWidget *m_body;
    QVBoxLayout *m_entries;
    bool m_expanded = false;
};
