/*
 * Finds the firmware flavors in an archive by its entry names and turns image names into titles.
 * The scan groups file entries by the folder directly above them, fetches descriptions through a
 * callback, then drops groups without an image. Entry indexes are positions in the given list,
 * folders included, which is what FirmwareArchive::read expects. The title functions work on
 * strings alone and keep no state beyond their compiled patterns.
 */
#include "utils/archive/flavor_folders.h"

#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kBin = QStringLiteral(".bin");

// Case counts: "UI_2" is refused, "ui_2" passes.
bool isFlavorFolder(const QString &folder)
{
    return !folder.startsWith(QLatin1String("UI")) && !folder.startsWith(QLatin1Char('.'));
}

QString withoutBin(const QString &binName)
{
    return binName.endsWith(kBin) ? binName.chopped(kBin.size()) : binName;
}
} // namespace

QStringList archiveNameParts(const QString &name)
{
    // Once C++ has unescaped it, the pattern is a class of slash and backslash, so "a/b\c.bin"
    // gives "a", "b", "c.bin".
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return name.split(separators);
}

QString archiveFileName(const QString &name)
{
    // A missing separator gives -1; with neither present the cut is -1 and mid(0) returns the
    // whole name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return name.mid(cut + 1);
}

std::optional<QString> enclosingFolder(const QString &name)
{
    const QStringList parts = archiveNameParts(name);
    if (parts.size() < 2)
        return std::nullopt;
    // For "pack/F5J/x.bin" this is part 1 of 3, "F5J". A name such as "/x.bin" yields an empty
    // folder name, not none.
    return parts.at(parts.size() - 2);
}

QList<FirmwareFlavor> scanFlavorFolders(const QList<FirmwareArchive::Entry> &entries,
                                        const std::function<QByteArray(int)> &readEntry)
{
    QList<FirmwareFlavor> folders;
    // The returned reference points into the list and holds only until the next folder is
    // appended, so it is fetched anew for each entry.
    auto flavorOf = [&folders](const QString &dirName) -> FirmwareFlavor & {
        for (FirmwareFlavor &f : folders) {
            if (f.dirName == dirName)
                return f;
        }
        FirmwareFlavor created;
        created.dirName = dirName;
        folders << created;
        return folders.last();
    };
    for (int i = 0; i < entries.size(); ++i) {
        const FirmwareArchive::Entry &entry = entries.at(i);
        if (entry.isFolder)
            continue;
        const std::optional<QString> folder = enclosingFolder(entry.name);
        if (!folder || !isFlavorFolder(*folder))
            continue;
        FirmwareFlavor &flavor = flavorOf(*folder);
        const QString file = archiveFileName(entry.name);
        // A folder's files may come in any order, so descriptions are read before it is known
        // whether an image follows.
        if (file.endsWith(kBin))
            flavor.binName = file;
        else if (file == QLatin1String("desc.en.txt"))
            flavor.descEn = QString::fromUtf8(readEntry(i));
        else if (file == QLatin1String("desc.es.txt"))
            flavor.descEs = QString::fromUtf8(readEntry(i));
    }
    // Must wait until all entries are seen: any file, even an unrelated one, creates its folder's
    // record.
    folders.removeIf([](const FirmwareFlavor &f) { return f.binName.isEmpty(); });
    std::stable_sort(folders.begin(), folders.end(),
                     [](const FirmwareFlavor &a, const FirmwareFlavor &b) { return a.dirName < b.dirName; });
    return folders;
}

QList<FirmwareFlavor> scanFlavorFolders(const FirmwareArchive &archive)
{
    return scanFlavorFolders(archive.entries(), [&archive](int index) { return archive.read(index); });
}

int flavorImageIndex(const QList<FirmwareArchive::Entry> &entries, const QString &dirName)
{
    for (int i = 0; i < entries.size(); ++i) {
        const FirmwareArchive::Entry &entry = entries.at(i);
        if (entry.isFolder || !entry.name.endsWith(kBin))
            continue;
        // An entry at the root has no folder and so matches no dirName, not even an empty one.
        if (enclosingFolder(entry.name) == dirName)
            return i;
    }
    return -1;
}

std::optional<QString> imageVersion(const QString &nameWithoutBin)
{
    // Anchored only at the end: "AV_Fw_2.31" gives "2.31" and "X_123.45" gives "23.45", while
    // "2.3" gives none.
    static const QRegularExpression version(QStringLiteral("(\\d{1,2}\\.\\d\\d(?:\\.\\d)?)$"));
    const QRegularExpressionMatch m = version.match(nameWithoutBin);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1);
}

ImageTitle imageTitle(const QString &binName, bool bleFamily, bool isLumo)
{
    ImageTitle title;
    title.shownName = withoutBin(binName);
    if (const std::optional<QString> version = imageVersion(title.shownName)) {
        // Older loggers show the hardware digit in place of the major number.
        const QString hardwareDigit = isLumo ? QStringLiteral("3") : QStringLiteral("1");
        // Everything before the first dot is replaced: "12.31.4" becomes "v3.31.4" with hardware
        // digit 3.
        title.versionLabel = bleFamily ? QStringLiteral("v") + *version
                                       : QStringLiteral("v") + hardwareDigit + version->mid(version->indexOf('.'));
        // Chopping by length works because the version always ends the name: "AV_Fw_F5J_2.31"
        // loses four characters, then the underscore left behind.
        title.shownName.chop(version->size());
        while (title.shownName.endsWith(QLatin1Char('_')))
            title.shownName.chop(1);
    }
    // Matches "AV_" and "AVL_" alike, so the prefix follows the logger in either direction; other
    // prefixes stay, and names without a version are handled too.
    static const QRegularExpression edition(QStringLiteral("^AVL?_"));
    title.shownName.replace(edition, isLumo ? QStringLiteral("AVL_") : QStringLiteral("AV_"));
    return title;
}

QString flavorDescription(const FirmwareFlavor &flavor, const QString &languageCode)
{
    // Only the exact code "es" counts; "es-MX" takes the English branch. With both texts empty the
    // result is empty.
    if (languageCode == QLatin1String("es"))
        return flavor.descEs.isEmpty() ? flavor.descEn : flavor.descEs;
    return flavor.descEn.isEmpty() ? flavor.descEs : flavor.descEn;
}
