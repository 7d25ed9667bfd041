/*
 * Shows one card with two faces: a tappable competition with a pilot line, or a plain logger
 * title. showCompetition() and showLogger() each set the whole state, so they can follow one
 * another in any order. Both end in refreshColors(), which draws the icons and text colors from
 * the stored icon name and pilot state, and which a palette change runs again.
 */
#include "screens/pilot_competition_card.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

PilotCompetitionCard::PilotCompetitionCard(QWidget *parent) : Card(parent)
{
    setObjectName(QStringLiteral("pilotCompetitionCard"));
    // Only tapped: it takes no keyboard focus.
    setClickFocus(Qt::NoFocus);
    setHoverAlpha(14);
    setFocusRing(false);
    connect(this, &Card::clicked, this, [this] { emit tapped(); });
    // Not Fixed: a fixed height would be the one-line hint and clip a
    // two-line title; the row above sizes the card for its width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    m_iconLabel = new QLabel(this);
    // Same size as the pixmap drawn in refreshColors(); the chevron's 24 matches in the same way,
    // so change each pair together.
    m_iconLabel->setFixedSize(28, 28);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setFont(AppTheme::font(15, QFont::Bold));
    m_title->setMaxLines(2);
    column->addWidget(m_title);
    auto *subtitleRow = new QHBoxLayout;
    subtitleRow->setSpacing(8);
    m_ring = new CircularProgress(this, 16);
    m_ring->setObjectName(QStringLiteral("cardLoadingRing"));
    m_ring->setStrokeWidth(2.2);
    m_ring->hide();
    subtitleRow->addWidget(m_ring, 0, Qt::AlignVCenter);
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setObjectName(QStringLiteral("cardSubtitle"));
    m_subtitle->setFont(AppTheme::font(14));
    subtitleRow->addWidget(m_subtitle, 1);
    column->addLayout(subtitleRow);
    row->addLayout(column, 1);

    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(24, 24);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Needs the labels created above. No icon name has been set by now, so the list icon is drawn
    // until one of the show methods is called.
    refreshColors();
}

void PilotCompetitionCard::showCompetition(const QString &competitionName, const PilotLine &pilotLine)
{
    m_icon = QStringLiteral("trophy");
    setClickable(true);
    // Both a pilot that was not found and a failed lookup turn the subtitle to the error color;
    // loading does not, it shows the ring beside the text instead.
    m_pilotMissing = pilotLine.kind == PilotLine::Kind::notFound || pilotLine.kind == PilotLine::Kind::failed;
    m_title->setText(competitionName);
    m_subtitle->setText(pilotLine.text);
    m_subtitle->show();
    m_ring->setVisible(pilotLine.kind == PilotLine::Kind::loading);
    m_chevron->show();
    // Must come after the icon name and the pilot state are stored, as it reads both.
    refreshColors();
}

// The subtitle keeps its old text while hidden; showCompetition() replaces it before showing it
// again.
void PilotCompetitionCard::showLogger(const QString &title)
{
    m_icon = QStringLiteral("list_alt");
    setClickable(false);
    m_pilotMissing = false;
    m_title->setText(title);
    m_subtitle->hide();
    m_ring->hide();
    m_chevron->hide();
    refreshColors();
}

void PilotCompetitionCard::refreshColors()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    // The color is drawn into the pixmap, so a new theme needs a new pixmap. Sizes are passed with
    // the widget's current pixel ratio.
    m_iconLabel->setPixmap(Icons::pixmap(m_icon.isEmpty() ? QStringLiteral("list_alt") : m_icon, c.primary, 28, dpr));
    m_chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, dpr));
    m_title->setColor(c.onSurface);
    m_subtitle->setColor(m_pilotMissing ? c.error : c.onSurfaceVariant);
    update();
}

void PilotCompetitionCard::changeEvent(QEvent *event)
{
    // The theme changes the application palette: redraw the tinted icons.
    if (event->type() == QEvent::PaletteChange)
        refreshColors();
    Card::changeEvent(event);
}
