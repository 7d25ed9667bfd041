#pragma once

#include "widgets/card.h"

#include <QString>

#include <optional>

class ElidedLabel;
class QLabel;

// The card below the header: the selected competition and the logger's pilot
// (competition mode, tappable), or the connected logger's name.
class PilotCompetitionCard : public Card {
    Q_OBJECT
public:
    explicit PilotCompetitionCard(QWidget *parent = nullptr);

    // Competition mode: the competition's name and the pilot line; a missing
    // pilot shows the not-found text in the error colour.
    void showCompetition(const QString &competitionName, const std::optional<QString> &pilotLine,
                         const QString &pilotNotFoundText);
    // Pilot mode: one title, not tappable.
    void showLogger(const QString &title);

    bool isTappable() const { return isClickable(); }
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }
    QString iconName() const { return m_icon; }

signals:
    void tapped();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refreshColors();

    QLabel *m_iconLabel;
    ElidedLabel *m_title;
    ElidedLabel *m_subtitle;
    QLabel *m_chevron;
    QString m_icon;
    bool m_pilotMissing = false;
};
