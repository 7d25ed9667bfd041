#include "views/repartition/tap_card.h"

#include "widgets/app_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>

TapCard::TapCard(std::function<void()> onTap, QWidget *parent) : QFrame(parent), m_onTap(std::move(onTap))
{
    setProperty("actionCard", true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    const AppColors &c = AppTheme::colors();
    setStyleSheet(QStringLiteral("QFrame[actionCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
                                 "QFrame[actionCard=\"true\"]:focus { border: 2px solid %4; }")
                      .arg(c.surface.name(), c.outlineVariant.name())
                      .arg(AppTheme::kCornerRadius)
                      .arg(c.primary.name()));
}

void TapCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void TapCard::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_onTap) {
        m_onTap();
        return;
    }
    QFrame::keyPressEvent(event);
}
