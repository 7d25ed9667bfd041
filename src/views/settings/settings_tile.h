#pragma once

#include <QString>
#include <QWidget>

class PlainLabel;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

// A rounded, bordered card of the settings screen.
class SettingsCard : public QWidget {
    Q_OBJECT
public:
    explicit SettingsCard(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool m_hover = false;
};

// One settings line on its own card: a leading icon, a title with an optional
// subtitle, and a control (or a chevron) at the end. A clickable tile reacts
// to a click anywhere on it and to Enter or Space.
class SettingsTile : public SettingsCard {
    Q_OBJECT
public:
    explicit SettingsTile(QWidget *parent = nullptr);

    void setIconName(const QString &name);
    QString iconName() const { return m_icon; }
    void setTitle(const QString &title);
    QString title() const;
    void setSubtitle(const QString &subtitle, bool small = false);
    QString subtitle() const;
    // The control at the end; the tile takes it over.
    void setTrailing(QWidget *widget);
    void setClickable(bool clickable);

signals:
    void clicked();

protected:
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshColors();

    QString m_icon;
    QLabel *m_iconLabel;
    PlainLabel *m_title;
    PlainLabel *m_subtitle;
    QHBoxLayout *m_row;
    bool m_clickable = false;
};
