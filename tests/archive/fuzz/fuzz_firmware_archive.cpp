// The firmware archive reader over any bytes: opening and reading fail with
// the archive failure only, and the flavor folders, the image index and the
// web-UI image picked from the entries keep the archive layout's rules.

#include "support/fuzz_support.h"
#include "utils/archive/firmware_archive.h"
#include "utils/archive/flavor_folders.h"
#include "utils/archive/ui_image_pick.h"

#include <QRegularExpression>

namespace {

// Walks one opened archive. The name checks need only the entry list, while the flavor scan may
// also read description texts and so can throw.
void checkLayout(const FirmwareArchive &archive)
{
    const QList<FirmwareArchive::Entry> &entries = archive.entries();
    for (const FirmwareArchive::Entry &e : entries) {
        // Only the separators are unified, so empty parts have to survive the split: "a//b" must
        // come back as three parts, or the joined name would be shorter.
        QString joined = e.name;
        joined.replace(u'\\', u'/');
        require(archiveNameParts(e.name).join(u'/') == joined, "name parts join back");
        require(e.name.endsWith(archiveFileName(e.name)), "file name ends the name");
        const QString file = archiveFileName(e.name);
        // The version is looked for in the name without its four-character ".bin". "fw_1.05.2.bin"
        // gives "1.05.2", which the pattern accepts; "2.5" would break it, since two digits must
        // follow the first dot.
        const auto version = file.endsWith(QStringLiteral(".bin")) ? imageVersion(file.chopped(4)) : std::nullopt;
        if (version)
            require(QRegularExpression(QStringLiteral("^\\d{1,2}\\.\\d{2}(\\.\\d)?$")).match(*version).hasMatch(),
                    "version form");
        (void)imageTitle(archiveFileName(e.name), e.isFolder, e.isEncrypted);
    }

    QList<FirmwareFlavor> flavors;
    try {
        flavors = scanFlavorFolders(archive);
    } catch (const ArchiveException &) {
        // A description that cannot be read ends the layout check here, so the UI image loop below
        // is skipped for such input too.
        return;
    }
    for (qsizetype i = 0; i < flavors.size(); ++i) {
        const FirmwareFlavor &f = flavors[i];
        require(!f.dirName.startsWith(QStringLiteral("UI")) && !f.dirName.startsWith(u'.'), "no UI or hidden flavor");
        require(f.binName.endsWith(QStringLiteral(".bin")), "a flavor holds an image");
        // The strict comparison proves two things at once: the order, and that no folder name
        // comes twice.
        require(i == 0 || flavors[i - 1].dirName < f.dirName, "flavors sorted, once each");
        const int index = flavorImageIndex(entries, f.dirName);
        // The index is tested first because the later conditions use it to reach into the entries.
        require(index >= 0 && !entries[index].isFolder && enclosingFolder(entries[index].name) == f.dirName,
                "the flavor's image is in its folder");
        (void)flavorDescription(f, QStringLiteral("es"));
    }
    // The three low bits of the counter become the three flags, so 0 to 7 covers every
    // combination; 5 gives true, false, true.
    for (int target = 0; target < 8; ++target) {
        const int ui = pickUiImage(entries, {bool(target & 1), bool(target & 2), bool(target & 4)});
        // -1 is the valid answer for "no UI image"; anything else must be an index into the
        // entries.
        require(ui >= -1 && ui < entries.size(), "UI image index");
        if (ui >= 0)
            require(!entries[ui].isFolder && enclosingFolder(entries[ui].name).value_or(QString()).startsWith(
                                                 QStringLiteral("UI")),
                    "the UI image is in a UI folder");
    }
}

} // namespace

// The first input byte is an option and the rest is the archive, so a seed file needs one extra
// byte in front of its zip data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // An odd first byte opens with a password, an even one with none.
    const std::optional<QString> password =
        data[0] & 1 ? std::optional<QString>(QStringLiteral("altrova")) : std::nullopt;
    try {
        const FirmwareArchive archive = FirmwareArchive::open(bytes, password);
        for (int i = 0; i < archive.entries().size(); ++i) {
            // Each entry has its own try, so one that cannot be read does not keep the later ones
            // from being tried.
            try {
                (void)archive.read(i);
            } catch (const ArchiveException &) {
            }
        }
        try {
            (void)archive.read(int(archive.entries().size()));
            // Reached only when the read one past the end returned instead of throwing.
            require(false, "no entry past the last");
        } catch (const ArchiveException &) {
        }
        checkLayout(archive);
    } catch (const ArchiveException &) {
    }
    return 0;
}
