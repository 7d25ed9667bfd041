#include "views/competition/pilot_assignment_dialog.h"

#include "l10n/app_localizations.h"
#include "widgets/app_theme.h"
#include "widgets/plain_label.h"

PilotAssignmentDialog::PilotAssignmentDialog(QWidget *context, const QString &serial)
    : AppDialog(context), m_serial(serial)
{
    const AppLocalizations &t = AppLocalizations::of(context);
    setObjectName(QStringLiteral("pilotAssignmentDialog"));
    setBarrierDismissible(false);
    setMaximumCardWidth(460);
    setTitle(t.assignDeviceTitle());
    setTitleIcon(QStringLiteral("person"), AppTheme::colors().primary);
    addText(t.assignDeviceMessage(serial))->setObjectName(QStringLiteral("pilotAssignmentSerial"));
    addAction(t.close(), Rejected, AppButton::Variant::filled)->setObjectName(QStringLiteral("closeButton"));
}

QCoro::Task<void> PilotAssignmentDialog::show(QWidget *context, QString serial)
{
    auto *dialog = new PilotAssignmentDialog(context, serial);
    co_await openDialog(dialog);
}
