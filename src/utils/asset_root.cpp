/*
 * Resolves asset paths against one process-wide override folder, or the program's own folder while
 * that is empty, deciding anew on each call.
 */
#include "utils/asset_root.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString &overridden()
{
    static QString folder;
    return folder;
}
} // namespace

QString AssetRoot::folder()
{
    if (!overridden().isEmpty())
        return overridden();
    return QCoreApplication::applicationDirPath();
}

QString AssetRoot::path(const QString &relative)
{
    return QDir(folder()).filePath(relative);
}

void AssetRoot::setFolderForTesting(const QString &folder)
{
    overridden() = folder;
}
