#include "screens/pilot_competition_card.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

PilotCompetitionCard::PilotCompetitionCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pilotCompetitionCard"));
    // Not Fixed: a fixed height would be the one-line hint and clip a
    // two-line title; the row above sizes the card for its width.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(28, 28);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setFont(AppTheme::font(15, QFont::Bold));
    m_title->setMaxLines(2);
    column->addWidget(m_title);
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setObjectName(QStringLiteral("cardSubtitle"));
    m_subtitle->setFont(AppTheme::font(14));
    column->addWidget(m_subtitle);
    row->addLayout(column, 1);

    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(24, 24);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    refreshColors();
}

void PilotCompetitionCard::showCompetition(const QString &competitionName, const std::optional<QString> &pilotLine,
                                           const QString &pilotNotFoundText)
{
    m_icon = QStringLiteral("trophy");
    m_tappable = true;
    m_pilotMissing = !pilotLine.has_value();
    m_title->setText(competitionName);
    m_subtitle->setText(pilotLine.value_or(pilotNotFoundText));
    m_subtitle->show();
    m_chevron->show();
    setCursor(Qt::PointingHandCursor);
    refreshColors();
}

void PilotCompetitionCard::showLogger(const QString &title)
{
    m_icon = QStringLiteral("list_alt");
    m_tappable = false;
    m_pilotMissing = false;
    m_title->setText(title);
    m_subtitle->hide();
    m_chevron->hide();
    unsetCursor();
    refreshColors();
}

void PilotCompetitionCard::refreshColors()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    m_iconLabel->setPixmap(Icons::pixmap(m_icon.isEmpty() ? QStringLiteral("list_alt") : m_icon, c.primary, 28, dpr));
    m_chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, dpr));
    m_title->setColor(c.onSurface);
    m_subtitle->setColor(m_pilotMissing ? c.error : c.onSurfaceVariant);
    update();
}

void PilotCompetitionCard::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outlineVariant, 1));
    p.setBrush(c.surface);
    p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    if (m_tappable && m_hover) {
        QColor state = c.onSurface;
        state.setAlpha(14);
        p.setPen(Qt::NoPen);
        p.setBrush(state);
        p.drawRoundedRect(r, AppTheme::kCornerRadius, AppTheme::kCornerRadius);
    }
}

void PilotCompetitionCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_tappable && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    QWidget::mouseReleaseEvent(event);
}

void PilotCompetitionCard::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void PilotCompetitionCard::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void PilotCompetitionCard::changeEvent(QEvent *event)
{
    // The theme changes the application palette: redraw the tinted icons.
    if (event->type() == QEvent::PaletteChange)
        refreshColors();
    QWidget::changeEvent(event);
}
