/*
 * Chooses one web-UI image from an archive's entry list and returns its index in that list. The
 * candidates are .bin files in folders beginning with "UI", gathered into a table by file name.
 * File name prefixes are tried on that table first, in an order set by the target; only targets
 * outside the BLE family then fall back to the folder names.
 */
#include "utils/archive/ui_image_pick.h"

#include "utils/archive/flavor_folders.h"

#include <functional>

namespace {
struct UiImage {
    QString fileName;
    int index;
};

// Writes the enclosing folder to the out parameter only when the entry qualifies; otherwise the
// caller's string is left as it was.
bool inUiFolder(const FirmwareArchive::Entry &entry, QString *folder = nullptr)
{
    if (entry.isFolder || !entry.name.endsWith(QLatin1String(".bin")))
        return false;
    const std::optional<QString> enclosing = enclosingFolder(entry.name);
    if (!enclosing || !enclosing->startsWith(QLatin1String("UI")))
        return false;
    if (folder)
        *folder = *enclosing;
    return true;
}

// Keyed by file name in archive order; a later image of the same name takes
// the earlier one's place.
QList<UiImage> uiTable(const QList<FirmwareArchive::Entry> &entries)
{
    QList<UiImage> table;
    for (int i = 0; i < entries.size(); ++i) {
        if (!inUiFolder(entries.at(i)))
            continue;
        const QString file = archiveFileName(entries.at(i).name);
        auto same = std::find_if(table.begin(), table.end(), [&file](const UiImage &u) { return u.fileName == file; });
        // With the same file name at entries 2 and 7, the row keeps its place in the table but its
        // index becomes 7.
        if (same != table.end())
            same->index = i;
        else
            table << UiImage{file, i};
    }
    return table;
}

int pickUi(const QList<UiImage> &table, const std::function<bool(const QString &)> &test)
{
    for (const UiImage &image : table) {
        if (test(image.fileName))
            return image.index;
    }
    return -1;
}
} // namespace

int pickUiImage(const QList<FirmwareArchive::Entry> &entries, const UiImageTarget &target)
{
    const QList<UiImage> table = uiTable(entries);
    auto legacyName = [&target](const QString &file) {
        return file.startsWith(target.isLumo ? QLatin1String("AVL_UI") : QLatin1String("AV_UI"));
    };
    auto bleName = [](const QString &file) { return file.startsWith(QLatin1String("AVU_UI")); };
    if (target.bleFamily) {
        // The link decides only which prefix is tried first; the other one still serves when the
        // first finds nothing.
        const bool bleFirst = target.overBluetooth;
        const int first = pickUi(table, bleFirst ? std::function<bool(const QString &)>(bleName) : legacyName);
        return first >= 0 ? first : pickUi(table, bleFirst ? std::function<bool(const QString &)>(legacyName) : bleName);
    }
    if (const int legacy = pickUi(table, legacyName); legacy >= 0)
        return legacy;
    for (int i = 0; i < entries.size(); ++i) {
        QString folder;
        if (!inUiFolder(entries.at(i), &folder))
            continue;
        const bool lumoFolder = folder.contains(QLatin1String("LUMO"));
        // A folder such as "UI_AV_LUMO" contains both marks, so the other editions must rule out
        // "LUMO" explicitly.
        if (target.isLumo ? lumoFolder : (folder.contains(QLatin1String("AV")) && !lumoFolder))
            return i;
    }
    return -1;
}
