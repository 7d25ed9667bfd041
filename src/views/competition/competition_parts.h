#pragma once

#include "services/competition/competition.h"
#include "widgets/dialogs.h"

#include <QString>
#include <QWidget>

#include <functional>

class PlainLabel;
class QLabel;
class TextField;

// The pieces of the competition tab.
namespace CompetitionParts {

// A one-pixel line in the theme's outline colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
};

// A trophy in a round badge, tinted like the brand.
class TrophyBadge : public QWidget {
public:
    explicit TrophyBadge(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
};

// One competition of the list; a click or Enter chooses it.
class CompetitionRow : public QWidget {
public:
    CompetitionRow(const Competition &competition, std::function<void()> onChoose, QWidget *parent);

    // The theme's colours, again after a change of theme.
    void restyle();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    std::function<void()> m_onChoose;
    PlainLabel *m_place;
    QLabel *m_chevron;
};

// Asks for the competition code: the field has the focus, Enter confirms, a
// click outside or Escape closes it with no code.
class CompetitionCodeDialog : public AppDialog {
public:
    explicit CompetitionCodeDialog(QWidget *anyWidget);

    QString code() const;
    void open() override;

private:
    TextField *m_field;
};

// The text colour of a label.
void setTextColor(QWidget *w, const QColor &color);

} // namespace CompetitionParts
