#pragma once

#include "widgets/dialogs.h"

#include <QCoro/QCoroTask>
#include <QString>

// Assigns the logger with a serial number to a pilot of the selected
// competition. Until the competition screens are built this is a dialog that
// names the logger and only closes; tapping outside it does nothing.
class PilotAssignmentDialog : public AppDialog {
    Q_OBJECT
public:
    PilotAssignmentDialog(QWidget *context, const QString &serial);

    const QString &serial() const { return m_serial; }

    // Opens the dialog over the window of the context; completes when it has closed.
    static QCoro::Task<void> show(QWidget *context, QString serial);

private:
    QString m_serial;
};
