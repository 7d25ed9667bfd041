#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// A type group of a save dialog: its label and its extensions (without ".").
struct FileTypeGroup {
    QString label;
    QStringList extensions;

    bool operator==(const FileTypeGroup &) const = default;
};

struct SaveLocation {
    QString path;
    // The group chosen in the dialog; none when the dialog does not say.
    std::optional<FileTypeGroup> group;
};

// Asks the user where to save a file. Tests hand the widgets a scripted one.
class SaveFileDialog {
public:
    virtual ~SaveFileDialog() = default;
    // None when the user cancels; throws when the dialog cannot be shown.
    virtual QCoro::Task<std::optional<SaveLocation>> getSaveLocation(QWidget *parent, QString suggestedName,
                                                                     QList<FileTypeGroup> groups) = 0;
};

// The toolkit's file dialog, opened window-modal without blocking the event
// loop. It starts in the documents folder with the suggested name.
class QtSaveFileDialog : public SaveFileDialog {
public:
    QCoro::Task<std::optional<SaveLocation>> getSaveLocation(QWidget *parent, QString suggestedName,
                                                             QList<FileTypeGroup> groups) override;
};
