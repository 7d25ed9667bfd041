/*
 * Keeps its own copies of label and icon, so the busy state can blank both and bring them back
 * later.
 */
#include "views/competition/busy_button.h"

BusyButton::BusyButton(const QString &text, Variant variant, QWidget *parent)
    : AppButton(text, variant, parent), m_label(text)
{
}

void BusyButton::setIconName(const QString &name)
{
    m_icon = name;
    if (!isBusy())
        AppButton::setIconName(name);
}

void BusyButton::showBusy(bool busy)
{
    if (busy == isBusy())
        return;
    if (busy) {
        // Measured while the text is still there; once it is cleared, the hint would be narrower.
        setMinimumWidth(sizeHint().width());
        setText(QString());
        AppButton::setIconName(QString());
    } else {
        setText(m_label);
        AppButton::setIconName(m_icon);
        setMinimumWidth(0);
    }
    setBusy(busy);
}
