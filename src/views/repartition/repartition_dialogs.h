#pragma once

#include "flows/repartition/repartition_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QWidget;

// The dialogs of the repartition screen, opened over the given screen.
namespace RepartitionDialogs {

// Which of the cached archives to install; none when dismissed.
QCoro::Task<std::optional<RepartitionRules::BleZipOption>>
askBleZipVersion(QWidget *screen, QList<RepartitionRules::BleZipOption> options);
// The ".bin" file the user picks; none when none was.
QCoro::Task<std::optional<QString>> pickBinFile(QWidget *screen);
// The failed second upload, until the user closed the message.
QCoro::Task<void> showUploadFailed(QWidget *screen, QString errorText);

// A centred sign of the theme's icon set.
QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent);

} // namespace RepartitionDialogs
