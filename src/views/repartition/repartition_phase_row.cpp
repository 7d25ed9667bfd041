/*
 * Draws a row of three circles with captions, joined by short lines, and restyles it for the phase
 * it is given. The constructor builds the widgets once and stores the labels in m_chips from left
 * to right; setPhase walks the same three slots and sets their fonts and colours. A new row
 * therefore needs a setPhase call before its steps look right. Captions and connecting lines take
 * their text and colour at construction, so a change of language or theme needs a new row.
 */
#include "views/repartition/repartition_phase_row.h"

#include "l10n/app_localizations.h"
#include "widgets/app_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

RepartitionPhaseRow::RepartitionPhaseRow(QWidget *parent) : QWidget(parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const QColor rule = palette().color(QPalette::Disabled, QPalette::WindowText);
    setObjectName(QStringLiteral("repartitionPhaseRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QString labels[3] = {QStringLiteral("1"), QStringLiteral("⟳"), QStringLiteral("2")};
    const QString captions[3] = {t.repartitionStepUpdate(), t.repartitionStepReboot(), t.repartitionStepFirmware()};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Level with the middle of the circles, above the captions.
            auto *holder = new QWidget(this);
            auto *v = new QVBoxLayout(holder);
            // Half the 36-pixel circle less half the 2-pixel line: 18 - 1 = 17.
            v->setContentsMargins(0, 17, 0, 0);
            auto *line = new QFrame(holder);
            line->setFixedSize(32, 2);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(rule.name()));
            v->addWidget(line);
            v->addStretch(1);
            layout->addWidget(holder);
        }
        auto *chip = new QWidget(this);
        auto *column = new QVBoxLayout(chip);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // A reference, so the labels created below land in the member array that setPhase reads.
        Chip &parts = m_chips[i];
        parts.circle = new QLabel(labels[i], chip);
        parts.circle->setAlignment(Qt::AlignCenter);
        parts.circle->setFixedSize(36, 36);
        column->addWidget(parts.circle, 0, Qt::AlignHCenter);
        parts.caption = new QLabel(captions[i], chip);
        parts.caption->setAlignment(Qt::AlignCenter);
        column->addWidget(parts.caption, 0, Qt::AlignHCenter);
        layout->addWidget(chip);
    }
}

void RepartitionPhaseRow::setPhase(RepartitionPhase phase)
{
    const AppColors &c = AppTheme::colors();
    const QColor disabled = palette().color(QPalette::Disabled, QPalette::WindowText);
    // One entry per circle, in the order of m_chips. No phase lights two circles, and a phase
    // named in none of the entries, such as error, leaves all three in the disabled colour.
    const bool highlighted[3] = {
        phase == RepartitionPhase::uploading,
        phase == RepartitionPhase::rebooting || phase == RepartitionPhase::polling,
        phase == RepartitionPhase::selectingFw || phase == RepartitionPhase::uploadingFw ||
            phase == RepartitionPhase::done,
    };
    for (int i = 0; i < 3; ++i) {
        const bool on = highlighted[i];
        QLabel *circle = m_chips[i].circle;
        circle->setObjectName(on ? QStringLiteral("chipOn") : QStringLiteral("chipOff"));
        circle->setFont(AppTheme::font(15, on ? QFont::Bold : QFont::Normal));
        // The radius of 18 is half the fixed size of 36, which rounds the label to a full circle.
        // In the other style one arg call fills both %1, so digit and border share a colour.
        circle->setStyleSheet(on ? QStringLiteral("background: %1; color: white; border-radius: 18px;").arg(c.primary.name())
                                 : QStringLiteral("background: transparent; color: %1; border: 2px solid %1; "
                                                  "border-radius: 18px;")
                                       .arg(disabled.name()));
        QLabel *caption = m_chips[i].caption;
        caption->setFont(AppTheme::font(12, on ? QFont::DemiBold : QFont::Normal));
        caption->setStyleSheet(QStringLiteral("color: %1;").arg(on ? c.onSurface.name() : disabled.name()));
    }
}
