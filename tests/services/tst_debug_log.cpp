/*
 * Checks the process-wide debug log: which lines it takes from the print function and from Qt's
 * message handler, how it hides secrets, marks gaps, limits its buffer, builds its report and
 * saves it. initTestCase() installs a recording print function and message handler first and the
 * capture after them, so the capture passes lines on to both. Time comes from m_now, which init()
 * sets back together with the log before each test row, so timestamps can be compared as fixed
 * text. The save tests steer the start folder through environment variables that point into
 * temporary folders.
 */
#include "services/debug_log_service.h"
#include "utils/debug_print.h"
#include "utils/log_phrases.h"
#include "support/blocking_wait.h"

#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

namespace {
// What reached the print function and the Qt message handler that were in place before the capture.
// Later tests log from several threads.
QMutex g_recordMutex;
// Both lists are written under the mutex. initTestCase() reads them without it, which works
// because only one thread logs at that point.
QStringList g_printed;
QStringList g_handled;
// Joins the wrap width to the text so that one comparison covers both. A line without a width ends
// in "|-1".
void recordingPrint(const QString &message, std::optional<int> wrapWidth)
{
    QMutexLocker lock(&g_recordMutex);
    g_printed << message + QStringLiteral("|%1").arg(wrapWidth.value_or(-1));
}
void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_recordMutex);
    g_handled << message;
}
} // namespace

class TestDebugLog : public QObject {
    Q_OBJECT
private:
    // The 89 milliseconds show that the log pads to three digits: the expected timestamps end in
    // ".089".
    QDateTime m_now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    DebugLog &log() { return DebugLog::instance(); }
    // The user's downloads folder, pointed at a fresh folder of the test's own.
    QTemporaryDir m_home;
    // Set once in initTestCase() and expected again as the start folder in saveWritesOrCancels().
    QString m_downloads;

private slots:
    void initTestCase()
    {
        m_downloads = m_home.filePath("Downloads");
        QVERIFY(QDir().mkpath(m_downloads));
        QVERIFY(QDir().mkpath(m_home.filePath("config")));
        // On Linux, QStandardPaths takes the downloads folder from this file when the folder it
        // names exists. The folder is therefore made first, and the file is closed before the
        // first question so that its text is on disk.
        QFile dirs(m_home.filePath("config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"" + m_downloads.toUtf8() + "\"\n");
        dirs.close();
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        // Proves that the redirection works before a later test relies on it. Otherwise the save
        // tests would look at the real downloads folder.
        QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), m_downloads);

        // The log is a single instance that keeps this function for the whole run. It captures the
        // test object and not a copy of the time, so a test moves the log's clock by changing
        // m_now.
        log().setNowFunction([this] { return m_now; });
        // Both recorders must be in place before the capture is installed, as the capture passes
        // lines on to what it finds there. Installed later, they would replace the capture instead
        // of standing behind it.
        setDebugPrintFunction(&recordingPrint);
        qInstallMessageHandler(&recordingHandler);
        log().installGlobalCapture();
        log().installGlobalCapture(); // a second call changes nothing
        // A single start marker shows that the second call did nothing; a repeated installation
        // would have written another.
        QCOMPARE(log().lines(), QStringList({"2026-03-04 05:06:07.089  ---- app started ----"}));

        // The previous print and handler still get every line, captured or not, with its
        // wrap width; only a secret's value is hidden, on the console too.
        debugPrint("[BLE] kept pass=x", 80);
        debugPrint("other");
        qWarning("[WiFi] via Qt");
        qWarning("status WifiPass=s3cret");
        // The first line arrives with its secret hidden and its width of 80. The second has no
        // keyword and is not kept by the log, yet it is still printed.
        QCOMPARE(g_printed, QStringList({"[BLE] kept pass=***|80", "other|-1"}));
        QCOMPARE(g_handled, QStringList({"[WiFi] via Qt", "status WifiPass=***"}));
        // The three lines are the start marker, the "[BLE]" line and the "[WiFi]" line. "status
        // WifiPass" is not one of them, because the small f in "Wifi" does not match the keyword
        // "WiFi".
        QCOMPARE(log().lineCount(), 3);
    }
    // Runs before every test function and every data row. The reset empties the log but leaves the
    // capture installed, since the tests go on logging without installing it again. It also
    // removes the last timestamp's influence, so a clock set back here starts no gap.
    void init()
    {
        m_now = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
        log().resetForTests();
    }

    void keywordFilter_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("captured");
        // Every keyword, matched anywhere in the line and only in its own case.
        QTest::newRow("BLE") << "[BLE] connected" << true;
        QTest::newRow("ble lower case") << "ble link up" << false;
        QTest::newRow("WiFi") << "no WiFi yet" << true;
        QTest::newRow("wifi lower case") << "wifi off" << false;
        QTest::newRow("Wi-Fi") << "Wi-Fi scan" << true;
        QTest::newRow("[OTA") << "[OTA-WiFi] sent" << true;
        // The opening bracket is part of this keyword, so the bare word does not count. The
        // hwstatus rows below show the same for a keyword with both brackets.
        QTest::newRow("OTA without bracket") << "OTA done" << false;
        QTest::newRow("[Repartition]") << "[Repartition] ready" << true;
        QTest::newRow("[hwstatus]") << "x [hwstatus] error: y" << true;
        QTest::newRow("hwstatus without brackets") << "hwstatus error" << false;
        QTest::newRow("mdns") << "mdns probe" << true;
        QTest::newRow("mDNS") << "mDNS probe" << true;
        QTest::newRow("UDP broadcast") << "sent UDP broadcast" << true;
        QTest::newRow("resolving host") << "Error resolving host av.local" << true;
        QTest::newRow("device details") << "got device details" << true;
        QTest::newRow("Socket read") << "Socket read timeout for CSV." << true;
        // Built from the constant that the program uses, so the row follows a change of the
        // phrase.
        QTest::newRow("parser phrase") << QStringLiteral("x %1 y").arg(kHttpParserFailedPhrase) << true;
        QTest::newRow("ApiService") << "ApiService: status" << true;
        QTest::newRow("name_in_kesto") << "Error fetching name_in_kesto: x" << true;
        QTest::newRow("pilots list") << "loaded pilots list" << true;
        QTest::newRow("flight fetch") << "Error in flight fetch: x" << true;
        QTest::newRow("flight records") << "3 flight records" << true;
        QTest::newRow("unrelated") << "window resized" << false;
    }
    void keywordFilter()
    {
        QFETCH(QString, line);
        QFETCH(bool, captured);
        debugPrint(line);
        // Exact counts work because init() has emptied the log: 1 for a kept line and 0 for any
        // other.
        QCOMPARE(log().lineCount(), captured ? 1 : 0);
        if (captured)
            QCOMPARE(log().lines().first(), QStringLiteral("2026-03-04 05:06:07.089  ") + line);
    }

    void qtMessagesAreCapturedToo()
    {
        qWarning("[BLE] from qWarning");
        QCOMPARE(log().lineCount(), 1);
        QVERIFY(log().lines().first().endsWith(QLatin1String("[BLE] from qWarning")));
    }

    void secretsAreRedacted_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<bool>("viaQt"); // logged through Qt's message handler
        // In form text the value ends at the next "&", so "x=1" stays readable after the hidden
        // password.
        QTest::newRow("form") << "[WiFi] SSID=home&WifiPass=s3cret&x=1" << "[WiFi] SSID=home&WifiPass=***&x=1" << false;
        QTest::newRow("form, via Qt") << "[WiFi] SSID=home&WifiPass=s3cret&x=1" << "[WiFi] SSID=home&WifiPass=***&x=1"
                                      << true;
        // In quotes the value runs to the closing quote, spaces included. The quotes themselves
        // stay, so the kept line is still valid JSON.
        QTest::newRow("json") << "[BLE] {\"cmd\":\"set_wifi\",\"WifiPass1\":\"my pass word\",\"SSID1\":\"a\"}"
                              << "[BLE] {\"cmd\":\"set_wifi\",\"WifiPass1\":\"***\",\"SSID1\":\"a\"}" << false;
        QTest::newRow("json, via Qt") << "[BLE] {\"WifiPass1\":\"my pass word\",\"SSID1\":\"a\"}"
                                      << "[BLE] {\"WifiPass1\":\"***\",\"SSID1\":\"a\"}" << true;
        // Without quotes a space does not end the value. Both words of "hunter two" go, as hiding
        // only the first would leave half of the secret.
        QTest::newRow("colon, spaces") << "[OTA] archive password: hunter two" << "[OTA] archive password: ***" << false;
        QTest::newRow("colon, via Qt") << "[OTA] archive password: hunter two" << "[OTA] archive password: ***" << true;
        // In map text the comma ends the value: "a b c" is hidden and "ch: 6" stays.
        QTest::newRow("map text") << "[WiFi] {ssid: Home, pass: a b c, ch: 6}" << "[WiFi] {ssid: Home, pass: ***, ch: 6}" << false;
        // The escaped quote inside the value must not be taken for its end, or the "s" behind it
        // would remain in the log.
        QTest::newRow("single quotes") << "[WiFi] {'pass': 'it\\'s', 'x': 1}" << "[WiFi] {'pass': '***', 'x': 1}" << false;
        // With no closing quote everything up to the end of the line is hidden, and a quote is
        // added behind the stars.
        QTest::newRow("unclosed quote") << "[BLE] {\"pass\":\"abc, def" << "[BLE] {\"pass\":\"***\"" << false;
        // Here the quotes are themselves escaped, as in JSON placed within another string. The
        // stars replace the value together with its escaped quotes, and the next key is left as it
        // was.
        QTest::newRow("escaped json") << "[OTA] body={\\\"WifiPass\\\":\\\"x y\\\",\\\"n\\\":1}"
                                      << "[OTA] body={\\\"WifiPass\\\":***,\\\"n\\\":1}" << false;
        QTest::newRow("two keys") << "[WiFi] pass1=a&pass2=b" << "[WiFi] pass1=***&pass2=***" << false;
        // "passive" begins like a key but has no value behind it, so the line stays whole.
        QTest::newRow("no secret") << "[BLE] passive scan" << "[BLE] passive scan" << false;
    }
    void secretsAreRedacted()
    {
        QFETCH(QString, line);
        QFETCH(QString, kept);
        QFETCH(bool, viaQt);
        // noquote() stops Qt from putting quotes around the string and escaping those inside it,
        // which would hand the redaction a different line from the one in the row.
        if (viaQt)
            qWarning().noquote() << line;
        else
            debugPrint(line);
        // The timestamp has 23 characters and two blanks follow it, so the message starts at
        // position 25. value(0) gives an empty string when nothing was kept, and the comparison
        // then fails in the normal way.
        QCOMPARE(log().lines().value(0).mid(25), kept);
    }

    // Time is moved by hand between the lines. A gap line appears only when more than 600 seconds
    // have passed since the line before, and it stands ahead of the line that ended the gap.
    void gapLines()
    {
        debugPrint("BLE a");
        m_now = m_now.addSecs(600);
        debugPrint("BLE b"); // exactly 600 s: no gap line
        // 601 seconds are shown as "10m": the odd second is dropped.
        m_now = m_now.addSecs(601);
        debugPrint("BLE c");
        // 7500 seconds, shown as "2h 5m".
        m_now = m_now.addSecs(2 * 3600 + 5 * 60);
        debugPrint("BLE d");
        m_now = m_now.addMSecs(600500); // a part second past 600 s counts
        debugPrint("BLE e");
        const QStringList lines = log().lines();
        // Five messages and three gap lines. The order is a, b, gap, c, gap, d, gap, e, which puts
        // the gaps at 2, 4 and 6.
        QCOMPARE(lines.size(), 8);
        QVERIFY(lines[2].endsWith(QLatin1String("  ---- gap of 10m ----")));
        QVERIFY(lines[4].endsWith(QLatin1String("  ---- gap of 2h 5m ----")));
        // The gap line carries the time at which logging resumed, not the time of the last line
        // before the pause.
        QCOMPARE(lines[6], m_now.toString("yyyy-MM-dd HH:mm:ss.zzz") + QStringLiteral("  ---- gap of 10m ----"));
    }

    void keepsAtMost2000Lines()
    {
        // Numbers 0 to 2000 make one line more than the log holds. The oldest, "BLE 0", is
        // dropped, so the first line kept is "BLE 1".
        for (int i = 0; i < 2001; ++i)
            debugPrint(QStringLiteral("BLE %1").arg(i));
        const QStringList lines = log().lines();
        QCOMPARE(lines.size(), 2000);
        QVERIFY(lines.first().endsWith(QLatin1String("BLE 1")));
        QVERIFY(log().buildReport().contains(QLatin1String("\nCaptured lines: 2000 (buffer cap 2000)\n")));
    }

    void concurrentLoggingLosesNothing()
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value, as the loop variable changes and ends while
            // the threads run.
            threads.emplace_back([t] {
                for (int i = 0; i < 400; ++i) {
                    // Half of the lines take the print function and half Qt's message handler, so
                    // both ways into the log compete for it at once.
                    if (i % 2)
                        debugPrint(QStringLiteral("BLE t%1 %2").arg(t).arg(i));
                    else
                        qDebug("WiFi t%d %d", t, i);
                }
            });
        }
        // All threads must have ended before the count is read; otherwise lines could still be on
        // their way.
        for (auto &th : threads)
            th.join();
        // 4 threads with 400 lines each make 1600. That is below the limit of 2000, so a smaller
        // count means a lost line and not one dropped for age.
        QCOMPARE(log().lineCount(), 1600);
    }

    void reportHeader()
    {
        QCoreApplication::setApplicationName("Altrova");
        QCoreApplication::setApplicationVersion("1.2.3");
        debugPrint("BLE line");
        const QStringList lines = log().buildReport().split(u'\n');
        QCOMPARE(lines[0], QStringLiteral("Altrova diagnostic log (BLE / Wi-Fi)"));
        QCOMPARE(lines[1], QStringLiteral("Generated: 2026-03-04T05:06:07.089"));
        // What follows the plus sign is left open; the test fixes only the name and the version in
        // front of it.
        QVERIFY(lines[2].startsWith(QLatin1String("App: Altrova 1.2.3+")));
        QVERIFY2(lines[3].startsWith(QLatin1String("Platform: linux ")), qPrintable(lines[3]));
        QCOMPARE(lines[4], QStringLiteral("Captured lines: 1 (buffer cap 2000)"));
        QCOMPARE(lines[5], QString(60, u'-'));
        QCOMPARE(lines[6], QStringLiteral("2026-03-04 05:06:07.089  BLE line"));
        // The report ends in a line break, so splitting it gives one empty piece after the last
        // log line.
        QCOMPARE(lines[7], QString());

        // With an empty version the report gives neither name nor version, though the name is
        // still set.
        QCoreApplication::setApplicationVersion(QString());
        QCOMPARE(log().buildReport().split(u'\n').value(2), QStringLiteral("App: (unknown)"));
    }

    void saveWritesOrCancels()
    {
        QTemporaryDir dir;
        QString suggested, startFolder;
        // An empty answer from the picker means cancelled. It still records what it was offered,
        // so the cancelled call also checks the suggested name, which is built from m_now.
        const auto cancelled = log().shareOrSave([&](const QString &name, const QString &folder) {
            suggested = name;
            startFolder = folder;
            return std::optional<QString>();
        });
        QCOMPARE(cancelled, std::nullopt);
        QCOMPARE(suggested, QStringLiteral("altrova-diag-20260304-050607.txt"));
        QCOMPARE(startFolder, m_downloads);
        // Nothing in the folder the picker was offered, under any name.
        QCOMPARE(QDir(startFolder).entryList(QDir::Files | QDir::Hidden), QStringList());

        const QString target = dir.filePath("report.txt");
        {
            // The inner block closes the old file before the log writes to the same path.
            QFile old(target); // an older file there is replaced
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old report, longer than nothing");
        }
        // The returned path is the one the picker chose, which tells the caller where the report
        // went.
        const auto saved = log().shareOrSave([&](const QString &, const QString &) { return std::optional(target); });
        QCOMPARE(saved, std::optional(target));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().startsWith("Altrova diagnostic log (BLE / Wi-Fi)\n"));

        // The parent folders do not exist, so the file cannot be opened. The failure arrives as an
        // exception and so differs from a cancelled save, which returns an empty value.
        QVERIFY_THROWS_EXCEPTION(std::exception, log().shareOrSave([&](const QString &, const QString &) {
            return std::optional(dir.filePath("missing/dir/report.txt"));
        }));
    }

    // A downloads folder that does not exist is no place to start: a dialog
    // given one opens in the working folder.
    void saveStartsInAnExistingFolder_data()
    {
        QTest::addColumn<bool>("downloads");
        QTest::addColumn<bool>("documents");
        QTest::addColumn<QString>("expected");
        QTest::newRow("downloads") << true << true << "Downloads";
        QTest::newRow("no downloads") << false << true << "Documents";
        // The empty text stands for the home folder itself, the last choice when neither folder
        // exists.
        QTest::newRow("neither") << false << false << "";
    }
    void saveStartsInAnExistingFolder()
    {
        QFETCH(bool, downloads);
        QFETCH(bool, documents);
        QFETCH(QString, expected);
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // Runs on every way out, also when a failed check returns early. Without it, later tests
        // would look for their folders under a temporary home that is already deleted.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            qputenv("XDG_CONFIG_HOME", oldConfig);
        });
        // No user-dirs file: the folders are the usual names under the home folder.
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        if (downloads)
            QVERIFY(QDir().mkpath(home.filePath("Downloads")));
        if (documents)
            QVERIFY(QDir().mkpath(home.filePath("Documents")));
        const QString want = expected.isEmpty() ? home.path() : home.filePath(expected);

        QString offered;
        log().shareOrSave([&](const QString &, const QString &folder) {
            offered = folder;
            return std::optional<QString>();
        });
        // Canonical paths resolve symbolic links, so a temporary folder reached through one still
        // compares equal. A folder that does not exist gives an empty path and fails the check.
        QCOMPARE(QDir(offered).canonicalPath(), QDir(want).canonicalPath());

        // Cleared so that the second check cannot pass on the answer of the first call.
        offered.clear();
        // The same choice through the asynchronous form of the call. The picker takes its strings
        // by value, as a coroutine may outlive the caller's temporaries. The captured reference
        // holds because blockingWait() returns only after the task has ended.
        blockingWait(log().shareOrSave([&](QString, QString folder) -> QCoro::Task<std::optional<QString>> {
            offered = folder;
            co_return std::nullopt;
        }));
        QCOMPARE(QDir(offered).canonicalPath(), QDir(want).canonicalPath());
    }
};

// The log needs no window, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debug_log.moc"
