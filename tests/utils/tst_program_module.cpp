/*
 * Checks how openProgramModule() opens a shared library and looks up entry points by name, with Qt
 * Core as the library. The results come back in the order of the names; on failure the list is
 * empty and the reason is in the error string.
 */
#include "utils/program_module.h"

#include <QLibraryInfo>
#include <QtTest>

// A library that stands in for a module of the program: Qt Core, which every
// test process has.
namespace {
QString qtCorePath()
{
    // Only the major version ends the file name, as in libQt6Core.so.6.
    return QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/libQt6Core.so.") + QString::number(QT_VERSION_MAJOR);
}
} // namespace

class TestProgramModule : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the tests after it too.
        if (!QFileInfo::exists(qtCorePath()))
            QSKIP("Qt Core is not where this test looks for it");
    }

    void entryPointsInTheOrderNamed()
    {
        QString error;
        // No file of the first name stands beside the program, so the second path is used.
        const QList<QFunctionPointer> entries =
            openProgramModule(QStringLiteral("not-beside-the-program.so"), qtCorePath(), {"qVersion", "qt_sine_table"}, &error);
        QCOMPARE(entries.size(), 2);
        QVERIFY(entries[0] && entries[1]);
        // Calling through the pointer needs the function's real signature; the second entry is
        // only checked for null.
        QCOMPARE(QString::fromLatin1(reinterpret_cast<const char *(*)()>(entries[0])()), QString::fromLatin1(qVersion()));
        QVERIFY(error.isEmpty());
    }

    void failuresSayWhat_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("module missing") << false << QStringLiteral("not-beside-the-program.so not found");
        // qVersion exists, yet one missing name empties the whole list.
        QTest::newRow("entry point missing") << true << QStringLiteral("lacks altrova_no_such_entry");
    }

    void failuresSayWhat()
    {
        QFETCH(bool, fileExists);
        QFETCH(QString, errorPart);
        QString error;
        const QString built = fileExists ? qtCorePath() : QStringLiteral("/nonexistent/not-beside-the-program.so");
        const QList<QFunctionPointer> entries = openProgramModule(QStringLiteral("not-beside-the-program.so"), built,
                                                                  {"qVersion", "altrova_no_such_entry"}, &error);
        QVERIFY(entries.isEmpty());
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestProgramModule)
#include "tst_program_module.moc"
