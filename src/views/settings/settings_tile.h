#pragma once

#include "widgets/card.h"

#include <QString>

class PlainLabel;
class QHBoxLayout;
class QLabel;

// One settings line on its own card: a leading icon, a title with an optional
// subtitle, and a control (or a chevron) at the end. A clickable tile reacts
// to a click anywhere on it and to Enter or Space.
class SettingsTile : public Card {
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

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshColors();

    QString m_icon;
    QLabel *m_iconLabel;
    PlainLabel *m_title;
    PlainLabel *m_subtitle;
    QHBoxLayout *m_row;
};
