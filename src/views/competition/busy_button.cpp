#include "views/competition/busy_button.h"

#include "widgets/app_theme.h"
#include "widgets/progress.h"

#include <QEvent>

BusyButton::BusyButton(const QString &text, Variant variant, QWidget *parent)
    : AppButton(text, variant, parent), m_label(text), m_spinner(new CircularProgress(this, 18))
{
    m_spinner->setStrokeWidth(2.5);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_spinner->hide();
}

void BusyButton::setIconName(const QString &name)
{
    m_icon = name;
    if (!m_busy)
        AppButton::setIconName(name);
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy) {
        setMinimumWidth(sizeHint().width());
        setText(QString());
        AppButton::setIconName(QString());
    } else {
        setText(m_label);
        AppButton::setIconName(m_icon);
        setMinimumWidth(0);
    }
    refreshSpinnerColor();
    placeSpinner();
    m_spinner->setVisible(busy);
}

void BusyButton::resizeEvent(QResizeEvent *event)
{
    AppButton::resizeEvent(event);
    placeSpinner();
}

void BusyButton::changeEvent(QEvent *event)
{
    AppButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange)
        refreshSpinnerColor();
}

void BusyButton::refreshSpinnerColor()
{
    // White on the brand fill; on the grey fill of a disabled button the brand colour shows better.
    const AppColors &c = AppTheme::colors();
    m_spinner->setColor(variant() == Variant::filled && isEnabled() ? c.onPrimary : c.primary);
}

void BusyButton::placeSpinner()
{
    const QSize s = m_spinner->sizeHint();
    m_spinner->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}
