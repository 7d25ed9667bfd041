#pragma once

#include "flows/competition/pilot_line.h"
#include "widgets/card.h"

#include <QString>

#include <optional>

class CircularProgress;
class ElidedLabel;
class QLabel;

// The card below the header: the selected competition and the logger's pilot
// (competition mode, tappable), or the connected logger's name.
class PilotCompetitionCard : public Card {
    Q_OBJECT
public:
    explicit PilotCompetitionCard(QWidget *parent = nullptr);

    // Competition mode: the competition's name and the pilot line: a pilot
    // not found, or a list that failed to load, in the error colour; a list
    // on its way with a ring.
    void showCompetition(const QString &competitionName, const PilotLine &pilotLine);
    // Pilot mode: one title, not tappable.
    void showLogger(const QString &title);

    bool isTappable() const { return isClickable(); }
    ElidedLabel *titleLabel() const { return m_title; }
    ElidedLabel *subtitleLabel() const { return m_subtitle; }
    // Spins while the pilots list loads.
    CircularProgress *loadingRing() const { return m_ring; }
    // The pilot line is in the error colour.
    bool showsPilotAlert() const { return m_pilotMissing; }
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
    CircularProgress *m_ring;
    QLabel *m_chevron;
    QString m_icon;
    bool m_pilotMissing = false;
};
