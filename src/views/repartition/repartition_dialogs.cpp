/*
 * Builds the pop-ups the repartition screen waits on, as coroutines that finish once the user has
 * answered. Each dialog is made on the heap under the calling screen or its window, filled, and
 * handed to an awaited helper that opens it. A dismissed choice comes back as an empty optional,
 * so the caller needs no separate cancel signal. The icon helper draws the signs here and in the
 * screen itself.
 */
#include "views/repartition/repartition_dialogs.h"

#include "l10n/app_localizations.h"
#include "views/repartition/tap_card.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>

#include <memory>

namespace RepartitionDialogs {

// The pixmap is drawn once, for the parent's pixel ratio or 1.0 without a parent. The label does
// not follow a later colour change; the caller has to make it anew or set another pixmap.
QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(name, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QCoro::Task<std::optional<RepartitionRules::BleZipOption>>
askBleZipVersion(QWidget *screen, QList<RepartitionRules::BleZipOption> options)
{
    using RepartitionRules::BleZipOption;
    const AppColors &c = AppTheme::colors();
    auto *dialog = new AppDialog(screen, AppLocalizations::of(screen).chooseBleFirmwareVersion());
    dialog->setObjectName(QStringLiteral("bleZipVersionDialog"));
    // Shared by the click handlers and this coroutine, so the choice can still be read after the
    // await, whatever has become of the dialog by then.
    auto chosen = std::make_shared<std::optional<BleZipOption>>();
    for (const BleZipOption &option : options) {
        auto *entry = tapCard(dialog);
        // The option is captured by copy, since the loop reference ends with each pass. The choice
        // is stored before accept(), so it is in place when the await resumes.
        QObject::connect(entry, &Card::clicked, dialog, [dialog, chosen, option] {
            *chosen = option;
            dialog->accept();
        });
        entry->setObjectName(QStringLiteral("bleZipOption"));
        entry->setAccessibleName(option.label);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(iconLabel(option.beta ? QStringLiteral("science") : QStringLiteral("bluetooth"), c.primary, 24,
                                 entry));
        auto *label = new PlainLabel(option.label, entry);
        label->setFont(AppTheme::font(15, QFont::Medium));
        row->addWidget(label, 1);
        dialog->contentLayout()->addWidget(entry);
    }
    const int result = co_await openDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<std::optional<QString>> pickBinFile(QWidget *screen)
{
    auto *dialog = new QFileDialog(screen->window());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Firmware (*.bin)"));
    // The dialog deletes itself on closing, so nothing here may touch it after the await.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_return co_await chosenFile(dialog);
}

QCoro::Task<void> showUploadFailed(QWidget *screen, QString errorText)
{
    const AppLocalizations &t = AppLocalizations::of(screen);
    auto *dialog = new AppDialog(screen, t.firmwareUploadFailedTitle());
    dialog->setObjectName(QStringLiteral("repartitionUploadFailed"));
    dialog->setTitleIcon(QStringLiteral("error"), AppTheme::colors().error);
    dialog->setTitleKind(MessageKind::failure);
    dialog->setBarrierDismissible(false);
    dialog->addText(t.firmwareUploadFailedRecoveryMessage(errorText));
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted, AppButton::Variant::filled);
    co_await openDialog(dialog);
}

} // namespace RepartitionDialogs
