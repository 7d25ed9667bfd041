// The program's one module, the web engine, is opened at its first use, never
// before the first window: the real program, started as a user starts it, has
// none of its libraries mapped when its window comes up.
#include "support/x_map_watcher.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ModulesAtStartTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void notMappedAtTheFirstWindow_data();
    void notMappedAtTheFirstWindow();

private:
    QSet<QString> m_libraries;
};

void ModulesAtStartTest::initTestCase()
{
    MapWatcher watcher;
    QVERIFY2(watcher.ok(), "needs an X server");
    // Another build of the program (one linking the module) shows what this test catches.
    const QString program = qEnvironmentVariableIsSet("ALTROVA_TEST_PROGRAM") ? qEnvironmentVariable("ALTROVA_TEST_PROGRAM")
                                                                               : QStringLiteral(ALTROVA_APP_PATH);
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral(".local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral(".cache")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
    const bool mapped = watcher.waitForMap(timer, 60000);
    if (mapped)
        m_libraries = processLibraries(process.processId());
    process.kill();
    process.waitForFinished(5000);
    QVERIFY2(mapped, "the program's window never came up");
    // The check itself sees the program's libraries.
    QVERIFY(std::any_of(m_libraries.begin(), m_libraries.end(),
                        [](const QString &name) { return name.startsWith(QLatin1String("libQt6Widgets.so")); }));
}

void ModulesAtStartTest::notMappedAtTheFirstWindow_data()
{
    QTest::addColumn<QString>("library");
    // The module, and the libraries it is a module for.
    QTest::newRow("web engine module") << QStringLiteral("libaltrova_webengine.so");
    QTest::newRow("Qt WebEngine") << QStringLiteral("libQt6WebEngineCore.so");
    QTest::newRow("Qt Quick") << QStringLiteral("libQt6Quick.so");
    QTest::newRow("Qt Qml") << QStringLiteral("libQt6Qml.so");
}

void ModulesAtStartTest::notMappedAtTheFirstWindow()
{
    QFETCH(QString, library);
    QStringList found;
    for (const QString &name : std::as_const(m_libraries)) {
        if (name.startsWith(library))
            found << name;
    }
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(ModulesAtStartTest)
#include "tst_modules_at_start.moc"
