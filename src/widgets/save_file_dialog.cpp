#include "widgets/save_file_dialog.h"

#include "widgets/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

namespace {
QString filterOf(const FileTypeGroup &group)
{
    QStringList patterns;
    for (const QString &ext : group.extensions)
        patterns << QStringLiteral("*.") + ext;
    return group.label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}
} // namespace

QCoro::Task<std::optional<SaveLocation>> QtSaveFileDialog::getSaveLocation(QWidget *parent, QString suggestedName,
                                                                            QList<FileTypeGroup> groups)
{
    QStringList filters;
    for (const FileTypeGroup &g : groups)
        filters << filterOf(g);

    // Owned by the window: closing the window (or the return-home path) ends the wait as a cancel.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(filters);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QDir(documents).exists())
        dialog->setDirectory(documents);
    dialog->selectFile(suggestedName);

    const int result = co_await openDialog(dialog.data());
    if (!dialog)
        co_return std::nullopt;
    dialog->deleteLater();
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;

    SaveLocation location;
    location.path = dialog->selectedFiles().constFirst();
    const qsizetype chosen = filters.indexOf(dialog->selectedNameFilter());
    if (chosen >= 0)
        location.group = groups[chosen];
    co_return location;
}
