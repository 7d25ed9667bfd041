#pragma once

#include "flows/repartition/repartition_rules.h"

#include <QWidget>

class QLabel;

// The three steps of the repartition (update, reboot, firmware) joined by
// short rules; the step of the current phase is highlighted.
class RepartitionPhaseRow : public QWidget {
public:
    explicit RepartitionPhaseRow(QWidget *parent);

    void setPhase(RepartitionPhase phase);

private:
    struct Chip {
        QLabel *circle = nullptr;
        QLabel *caption = nullptr;
    };
    Chip m_chips[3];
};
