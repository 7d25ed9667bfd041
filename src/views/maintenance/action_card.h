#pragma once

#include <QString>
#include <QWidget>

class PlainLabel;
class QLabel;
class QVBoxLayout;

// One entry of the maintenance list: a card with a leading icon in the
// primary colour, a bold title and a chevron. Without an action it is drawn
// grey and flat and does nothing. Activated by a click, Enter or Space.
class ActionCard : public QWidget {
    Q_OBJECT
public:
    ActionCard(QString iconName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const;
    void setActive(bool active);
    bool isActive() const { return m_active; }

signals:
    void activated();

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QString m_iconName;
    QLabel *m_icon;
    PlainLabel *m_title;
    QLabel *m_chevron;
    bool m_active = true;
    bool m_hover = false;
};

// One entry inside the firmware card: an icon and a title. Disabled it has no
// action and is drawn at 40 % opacity. The activation carries the keyboard
// modifiers held at that moment, by mouse or by keyboard.
class SubActionTile : public QWidget {
    Q_OBJECT
public:
    SubActionTile(QString iconName, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setActionEnabled(bool enabled);
    bool isActionEnabled() const { return m_enabled; }
    qreal opacity() const { return m_enabled ? 1.0 : 0.4; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void activated(Qt::KeyboardModifiers modifiers);

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textRect(int width) const;

    QString m_iconName;
    QString m_title;
    bool m_enabled = true;
    bool m_hover = false;
};

// The collapsible firmware card: a header with an icon, the bold title and an
// arrow, and below it the entries while it is expanded. Collapsed at first.
class ExpandableCard : public QWidget {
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
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QString m_iconName;
    QWidget *m_header;
    QLabel *m_icon;
    PlainLabel *m_title;
    QLabel *m_arrow;
    QWidget *m_body;
    QVBoxLayout *m_entries;
    bool m_expanded = false;
    bool m_headerHover = false;
};
