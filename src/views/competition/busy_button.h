#pragma once

#include "widgets/buttons.h"

// A button whose label and icon give way to the kit's spinner while busy; it
// keeps its width so that the row around it does not move.
class BusyButton : public AppButton {
    Q_OBJECT
public:
    BusyButton(const QString &text, Variant variant, QWidget *parent = nullptr);

    // Set the icon through this one: it comes back when the button is no longer busy.
    void setIconName(const QString &name);
    void showBusy(bool busy);
    QString label() const { return m_label; }

private:
    QString m_label;
    QString m_icon;
};
