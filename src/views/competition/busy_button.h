#pragma once

#include "widgets/buttons.h"

class CircularProgress;

// A button that shows a small spinner in place of its label while busy; it
// keeps its width so that the row around it does not move.
class BusyButton : public AppButton {
    Q_OBJECT
public:
    BusyButton(const QString &text, Variant variant, QWidget *parent = nullptr);

    // Hides AppButton's: the icon goes with the label while busy.
    void setIconName(const QString &name);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QString label() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeSpinner();
    void refreshSpinnerColor();

    QString m_label;
    QString m_icon;
    CircularProgress *m_spinner;
    bool m_busy = false;
};
