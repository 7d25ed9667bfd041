#include "app/font_configuration.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <fontconfig/fontconfig.h>

// No application object: the toolkit never reaches fontconfig here, so each
// test can take it back to nothing (FcFini) and read it again.
class FontConfigurationTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void matchesWhatFcInitReads();
    void aConfigurationWithoutCacheFolderIsLeftToFcInit();
};

namespace {
// What the toolkit asks of the configuration: the best face for a few
// requests, with the rendering settings the rules give it.
QStringList matches()
{
    QStringList lines;
    for (const char *request : {"sans-serif", "monospace", "serif", "Inter:weight=500", "DejaVu Sans:bold:pixelsize=9",
                                "No Such Family"}) {
        FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(request));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern *match = FcFontMatch(nullptr, pattern, &result);
        FcChar8 *text = match ? FcNameUnparse(match) : nullptr;
        lines << QString::fromUtf8(request) + QStringLiteral(" -> ") + QString::fromUtf8(reinterpret_cast<const char *>(text));
        free(text);
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcFontSet *fonts = FcConfigGetFonts(nullptr, FcSetSystem);
    lines << QStringLiteral("fonts: %1").arg(fonts ? fonts->nfont : -1);
    return lines;
}

int configurationFiles()
{
    FcConfigFileInfoIter it;
    FcConfigFileInfoIterInit(nullptr, &it);
    int count = 0;
    do {
        FcChar8 *name = nullptr, *description = nullptr;
        FcBool enabled = FcFalse;
        if (FcConfigFileInfoIterGet(nullptr, &it, &name, &description, &enabled))
            ++count;
        free(name);
        free(description);
    } while (FcConfigFileInfoIterNext(nullptr, &it));
    return count;
}

int cacheFolders()
{
    FcStrList *dirs = FcConfigGetCacheDirs(nullptr);
    int count = 0;
    while (dirs && FcStrListNext(dirs))
        ++count;
    if (dirs)
        FcStrListDone(dirs);
    return count;
}
} // namespace

void FontConfigurationTest::cleanup()
{
    qunsetenv("FONTCONFIG_FILE");
    FcFini();
}

void FontConfigurationTest::matchesWhatFcInitReads()
{
    FcFini();
    readFontConfiguration();
    const QStringList ours = matches();
    // The templates FcInit lists beside the configuration are not read.
    const int ourFiles = configurationFiles();
    FcFini();
    QVERIFY(FcInit());
    QCOMPARE(ours, matches());
    QVERIFY(ourFiles < configurationFiles());
}

void FontConfigurationTest::aConfigurationWithoutCacheFolderIsLeftToFcInit()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("fonts.conf"));
    QFile conf(file);
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
               "<fontconfig><dir>/usr/share/fonts</dir></fontconfig>\n");
    conf.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(file));
    FcFini();
    readFontConfiguration();
    // FcInit adds its own cache folder rather than scanning every face at each start.
    QVERIFY(cacheFolders() > 0);
}

QTEST_APPLESS_MAIN(FontConfigurationTest)
#include "tst_font_configuration.moc"
