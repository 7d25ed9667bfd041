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
    // A name typed without an extension gets the chosen type's, before the
    // dialog asks about replacing a file: else "flight" would pass that check
    // and the caller's "flight.csv" would replace a file unasked.
    const auto suffixOf = [groups, filters](const QString &filter) {
        const qsizetype i = filters.indexOf(filter);
        QString ext = i >= 0 ? groups[i].extensions.value(0) : QString();
        if (ext.startsWith(u'.'))
            ext.remove(0, 1);
        return ext;
    };
    dialog->setDefaultSuffix(suffixOf(filters.value(0)));
    QFileDialog *raw = dialog.data();
    QObject::connect(raw, &QFileDialog::filterSelected, raw,
                     [raw, suffixOf](const QString &filter) { raw->setDefaultSuffix(suffixOf(filter)); });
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
