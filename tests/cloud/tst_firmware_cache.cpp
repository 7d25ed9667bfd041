/*
 * Runs the service's firmware check against a fake cloud and compares the returned text, the
 * requests made, the stored record and the archive on disk. There are four firmware variants, one
 * for each pairing of beta and BLE, and one index selects a variant's listing, archive, record and
 * cached file. The fixture scripts the listings and seeds the state an earlier check would have
 * left, then a check is run. A table covers single checks, while the tests after it hold replies
 * back, cut them or block the write to see how overlapping and failing checks behave.
 */
#include "support/async_drive.h"
#include "support/cloud_fixture.h"
#include "support/log_capture.h"
#include "support/stored_prefs.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTest>

namespace {

// The query is the text the server receives behind the question mark; the listings are looked up
// by it, so it has to match the request byte for byte, with ble ahead of beta.
struct Variant {
    bool beta;
    bool ble;
    QByteArray query;
};
// The position is 2 for beta plus 1 for BLE, so index 2 is beta without BLE. The columns of the
// check table and the names v0.zip to v3.zip follow this order.
const Variant kVariants[4] = {{false, false, ""}, {false, true, "ble"}, {true, false, "beta"}, {true, true, "ble&beta"}};
// This order is also the field order of record(), on which the expected records in check() depend.
const QStringList kSuffixes = {"_hash", "_path", "_file", "_date", "_name"};

// A cloud that lists per variant and serves one archive per variant at /fw/v<i>.zip.
struct CacheFixture : CloudFixture {
    // Looked up anew at each request, so a test can change a listing between two checks. A variant
    // without an entry answers with an empty list.
    QHash<QByteArray, FakeCloudServer::Reply> listings;

    CacheFixture()
    {
        cloud->on("GET", QStringLiteral("/api/listFw"), [this](const FakeCloudServer::Request &r) {
            return listings.value(r.query, FakeCloudServer::json("[]"));
        });
        for (int i = 0; i < 4; ++i)
            cloud->serveArchive(archivePath(i), archiveBytes(i));
    }

    static QString archivePath(int i) { return QStringLiteral("/fw/v%1.zip").arg(i); }
    // The index in the content exposes an archive stored under the wrong variant. The filler
    // brings the body to 2012 bytes, so that a cut at 100 falls well inside it.
    static QByteArray archiveBytes(int i) { return "PK-archive-" + QByteArray::number(i) + QByteArray(2000, 'x'); }
    QString cachedPath(int i) const
    {
        // The file name comes from the service itself, so the fixture looks where the service is
        // expected to write.
        return documentsDir() + u'/' + NimbraService::firmwareArchiveName(kVariants[i].beta, kVariants[i].ble);
    }
    QString prefix(int i) const { return NimbraService::firmwareCachePrefix(kVariants[i].beta, kVariants[i].ble); }

    // "{url}" is the variant's archive, "{gone}" an archive that answers 404; a bare number is a status.
    void list(int i, QString json)
    {
        // A JSON list never converts to an integer, so a text such as "500" can only mean a
        // status; it is answered with that status and an empty object as body.
        bool isStatus = false;
        const int status = json.toInt(&isStatus);
        if (isStatus) {
            listings.insert(kVariants[i].query, FakeCloudServer::json("{}", status));
            return;
        }
        // The server's address is known only at run time, so the rows carry placeholders that are
        // filled in here.
        json.replace(QStringLiteral("{url}"), cloud->url(archivePath(i)));
        json.replace(QStringLiteral("{gone}"), cloud->url(QStringLiteral("/fw/gone%1.zip").arg(i)));
        listings.insert(kVariants[i].query, FakeCloudServer::json(json.toUtf8()));
    }

    // "h+": a record with hash h and its archive; "h-": the archive is missing.
    void seed(int i, const QString &state)
    {
        if (state.isEmpty())
            return;
        // The last character is only the sign for the archive, so "old+" gives the hash old, and a
        // lone "+" gives an empty hash with the archive present.
        const QString hash = state.chopped(1);
        storeValue(*store, prefix(i) + "_hash", hash);
        storeValue(*store, prefix(i) + "_path", cachedPath(i));
        // The link, date and name differ from whatever the listings offer, so a record that was
        // rewritten cannot pass for the old one.
        storeValue(*store, prefix(i) + "_file", QStringLiteral("https://old/fw/old.zip"));
        storeValue(*store, prefix(i) + "_date", QStringLiteral("2020-01"));
        storeValue(*store, prefix(i) + "_name", QStringLiteral("old.zip"));
        if (state.endsWith(u'+')) {
            // Nothing has created the folder yet in a fresh fixture, and opening a file for
            // writing does not create it.
            QDir().mkpath(documentsDir());
            QFile file(cachedPath(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("OLD-" + QByteArray::number(i));
        }
    }

    QString record(int i) const
    {
        QStringList values;
        for (const QString &s : kSuffixes)
            values << storedString(*store, prefix(i) + s).value_or(QStringLiteral("<none>"));
        return values.join(u'|');
    }

    QByteArray fileBytes(int i) const
    {
        QFile file(cachedPath(i));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    QString check() { return blockingWait(nimbra->checkAndDownloadFirmwareUpdate(*settings)); }
};

} // namespace

// All the tests build their own CacheFixture, so no record, file or request carries over from one
// test or table row to the next.
class TstFirmwareCache : public QObject {
    Q_OBJECT
private slots:
    void prefixesAndNames();
    void check_data();
    void check();
    void overlappingChecksDownloadOnce();
    void betaSwitchedOnDuringACheck();
    void betaSwitchedOffDuringACheckSharesIt();
    void cutDownloadKeepsTheOldArchive();
    void failedArchiveWriteKeepsTheRecord();
    void firstFailureInTimeIsReported();
    void serviceGoneDuringACheck();
};

// The arguments are beta first and BLE second, but the names put ble ahead of beta. The prefixes
// are the keys under which records are stored, so changing one would leave existing records
// unfound.
void TstFirmwareCache::prefixesAndNames()
{
    QCOMPARE(NimbraService::firmwareCachePrefix(false, false), QStringLiteral("downloaded_fw"));
    QCOMPARE(NimbraService::firmwareCachePrefix(false, true), QStringLiteral("downloaded_fw_ble"));
    QCOMPARE(NimbraService::firmwareCachePrefix(true, false), QStringLiteral("downloaded_fw_beta"));
    QCOMPARE(NimbraService::firmwareCachePrefix(true, true), QStringLiteral("downloaded_fw_ble_beta"));
    QCOMPARE(NimbraService::firmwareArchiveName(true, true), QStringLiteral("altrova_fw_ble_beta.zip"));
    QCOMPARE(NimbraService::firmwareArchiveName(false, false), QStringLiteral("altrova_fw.zip"));
}

// The lists, seeds and records columns hold one entry per variant, and downloads is a text with
// one digit per variant: "0101" means one download each for variants 1 and 3.
void TstFirmwareCache::check_data()
{
    QTest::addColumn<bool>("allowBeta");
    QTest::addColumn<QStringList>("lists"); // per variant: (beta no, ble no), (no, yes), (yes, no), (yes, yes)
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("downloads"); // per variant
    QTest::addColumn<QStringList>("records"); // "=" unchanged, else the new "hash|date|name"

    // The placeholder is filled in by list() with the address of the variant it is given to, so
    // the same text would fit another index.
    const QString v0 = R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])";
    const QStringList none = {"[]", "[]", "[]", "[]"};
    const QStringList fresh = {"", "", "", ""};
    const QStringList same = {"=", "=", "=", "="};
    const QString beta2 = R"([{"file":"{url}","hash":"h2","date":"2025-09","beta":true}])";

    // The seeded hash equals the listed one and the archive exists, so nothing is fetched and the
    // check answers that all is up to date.
    QTest::newRow("up to date") << false << QStringList{v0, "[]", "[]", "[]"} << QStringList{"h0+", "", "", ""}
                                << "Actualizado" << "0000" << same;
    // The result is the date of the new archive. The stored name, v0.zip, is the last part of the
    // link.
    QTest::newRow("a new archive gives its date") << false << QStringList{v0, "[]", "[]", "[]"} << fresh << "2025-03"
                                                  << "1000" << QStringList{"h0|2025-03|v0.zip", "=", "=", "="};
    // Both beta variants list a newer archive, yet nothing may be fetched or changed while beta is
    // off.
    QTest::newRow("beta not allowed: beta records stay") << false << QStringList{"[]", "[]", beta2, beta2}
                                                         << QStringList{"", "", "old+", ""} << "Actualizado" << "0000"
                                                         << same;
    QTest::newRow("beta allowed") << true << QStringList{"[]", "[]", beta2, "[]"} << QStringList{"", "", "old+", ""}
                                  << "2025-09" << "0010" << QStringList{"=", "=", "h2|2025-09|v2.zip", "="};
    // The first entry is skipped because its beta flag is false, the second is taken and the third
    // is never reached. The entries that must not be chosen point to an archive that answers 404,
    // so a wrong choice turns into an error. Without a date the result is the file name.
    QTest::newRow("the first entry of the variant's channel")
        << true
        << QStringList{"[]", "[]", "[]",
                       R"([{"file":"{gone}","hash":"a","beta":false},{"file":"{url}","hash":"h3","beta":true},)"
                       R"({"file":"{gone}","hash":"b","beta":true}])"}
        << fresh << "v3.zip" << "0001" << QStringList{"=", "=", "=", "h3||v3.zip"};
    // Both a missing flag and the text "false" fail to match, even for the variant that is not
    // beta.
    QTest::newRow("an entry without a boolean beta never matches")
        << false << QStringList{R"([{"file":"{url}","hash":"h0"},{"file":"{url}","beta":"false"}])", "[]", "[]", "[]"}
        << fresh << "Actualizado" << "0000" << same;
    // The choice falls on the first entry of the channel before its link is looked at, so the
    // complete second entry is not used as a substitute.
    QTest::newRow("a first entry without file downloads nothing")
        << false << QStringList{R"([{"hash":"h0","beta":false},{"file":"{url}","hash":"h0","beta":false}])", "[]", "[]", "[]"}
        << fresh << "Actualizado" << "0000" << same;
    // The seed "+" stores an empty hash next to an existing archive. Although it equals the listed
    // hash, an empty hash proves nothing and the archive is fetched again.
    QTest::newRow("an empty hash downloads at every check")
        << false << QStringList{R"([{"file":"{url}","hash":"","date":"2025-03","beta":false}])", "[]", "[]", "[]"}
        << QStringList{"+", "", "", ""} << "2025-03" << "1000" << QStringList{"|2025-03|v0.zip", "=", "=", "="};
    // A matching hash is not enough: the archive must exist on disk as well, otherwise it is
    // downloaded again.
    QTest::newRow("same hash but the archive is gone") << false << QStringList{v0, "[]", "[]", "[]"}
                                                       << QStringList{"h0-", "", "", ""} << "2025-03" << "1000"
                                                       << QStringList{"h0|2025-03|v0.zip", "=", "=", "="};
    QTest::newRow("a changed hash") << false << QStringList{v0, "[]", "[]", "[]"} << QStringList{"old+", "", "", ""}
                                    << "2025-03" << "1000" << QStringList{"h0|2025-03|v0.zip", "=", "=", "="};
    // Variants 1 and 3 both get a new archive, and the date reported is that of the lower index.
    QTest::newRow("two downloads: the first variant's date")
        << true
        << QStringList{"[]", R"([{"file":"{url}","hash":"h1","date":"2025-02","beta":false}])", "[]",
                       R"([{"file":"{url}","hash":"h3","date":"2025-04","beta":true}])"}
        << fresh << "2025-02" << "0101" << QStringList{"=", "h1|2025-02|v1.zip", "=", "h3|2025-04|v3.zip"};
    QTest::newRow("no date gives the file name")
        << false << QStringList{"[]", R"([{"file":"{url}","hash":"h1","beta":false}])", "[]", "[]"} << fresh << "v1.zip"
        << "0100" << QStringList{"=", "h1||v1.zip", "=", "="};
    // The failing list of variant 1 decides the returned text, but variant 0 is still downloaded
    // and recorded.
    QTest::newRow("a failed list keeps what the others wrote")
        << false << QStringList{v0, "500", "[]", "[]"} << fresh
        << "Error comprobación: Exception: Network error fetching firmware list: Bad response (status 500) "
           "[{base}/api/listFw?ble]"
        << "1000" << QStringList{"h0|2025-03|v0.zip", "=", "=", "="};
    // The digits count requests for v0.zip, so the failed request for the other path leaves them
    // at zero. The old record and the old archive both stay.
    QTest::newRow("a failed download writes nothing")
        << false << QStringList{R"([{"file":"{gone}","hash":"h0","date":"2025-03","beta":false}])", "[]", "[]", "[]"}
        << QStringList{"old+", "", "", ""}
        << "Error comprobación: Exception: Network error downloading firmware: Bad response (status 404) "
           "[{base}/fw/gone0.zip]"
        << "0000" << same;
    // The reply is valid JSON but an object, which gives a format failure and not a network error.
    QTest::newRow("a list that is no array")
        << false << QStringList{"{}", "[]", "[]", "[]"} << fresh
        << "Error comprobación: FormatException: Expected a JSON array from /api/listFw, got: {}" << "0000" << same;
    Q_UNUSED(none);
}

void TstFirmwareCache::check()
{
    QFETCH(bool, allowBeta);
    QFETCH(QStringList, lists);
    QFETCH(QStringList, seeds);
    QFETCH(QString, expected);
    QFETCH(QString, downloads);
    QFETCH(QStringList, records);

    CacheFixture f;
    // The setting has to be stored before the check starts, because it decides whether two or four
    // variants are asked for.
    blockingWait(f.settings->updateAllowBetaFirmware(allowBeta));
    QStringList seeded;
    for (int i = 0; i < 4; ++i) {
        f.list(i, lists[i]);
        f.seed(i, seeds[i]);
        // Taken before the check, as the reference for the variants marked "=".
        seeded << f.record(i);
    }
    QByteArrayList seededFiles;
    for (int i = 0; i < 4; ++i)
        seededFiles << f.fileBytes(i);

    QCOMPARE(f.check(), QString(expected).replace(QStringLiteral("{base}"), f.cloud->baseUrl()));

    // The set shows that the queries differ and the total count below shows that none was sent
    // twice. Together they mean one listing request per variant, two without beta and four with
    // it.
    QSet<QByteArray> asked;
    for (const auto &r : f.cloud->requestsTo("GET", QStringLiteral("/api/listFw")))
        asked << r.query;
    QCOMPARE(asked.size(), allowBeta ? 4 : 2);
    QCOMPARE(int(f.cloud->requestsTo("GET", QStringLiteral("/api/listFw")).size()), allowBeta ? 4 : 2);
    for (int i = 0; i < 4; ++i) {
        // One digit is cut out per variant, so a row can expect at most 9 downloads of an archive.
        QCOMPARE(QString::number(f.cloud->downloadCount(CacheFixture::archivePath(i))), downloads.mid(i, 1));
        if (records[i] == u'=') {
            QCOMPARE(f.record(i), seeded[i]);
            QCOMPARE(f.fileBytes(i), seededFiles[i]);
            continue;
        }
        // "h0|2025-03|v0.zip" gives hash, date and name; the cached path and the link are put in
        // between to match the order of record().
        const QStringList parts = records[i].split(u'|');
        QCOMPARE(f.record(i), QStringList({parts[0], f.cachedPath(i), f.cloud->url(CacheFixture::archivePath(i)),
                                           parts[1], parts[2]})
                                  .join(u'|'));
        QCOMPARE(f.fileBytes(i), CacheFixture::archiveBytes(i));
    }
}

void TstFirmwareCache::overlappingChecksDownloadOnce()
{
    CacheFixture f;
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");
    FakeCloudServer::Reply slow;
    // A reply with a pause is held by the server until release(), which keeps the first check in
    // the middle of its download.
    slow.pauses = {0};
    f.cloud->serveArchive(CacheFixture::archivePath(0), CacheFixture::archiveBytes(0), slow);

    DrivenTask<QString> first(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    QTRY_COMPARE(f.cloud->pausedReplies(), 1); // the first check is downloading
    DrivenTask<QString> second(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    // Gives the second check the chance to send a request, so that the count below would notice
    // one.
    QCoreApplication::processEvents();
    // Three requests are the first check's own: two listings, as beta is off, and one archive.
    QCOMPARE(f.cloud->requests().size(), 3); // the second asks nothing while the first runs
    f.cloud->release();
    QTRY_VERIFY(first.isDone() && second.isDone());

    QCOMPARE(first.result(), QStringLiteral("2025-03"));
    QCOMPARE(second.result(), QStringLiteral("2025-03"));
    QCOMPARE(f.cloud->downloadCount(CacheFixture::archivePath(0)), 1);
    QCOMPARE(f.fileBytes(0), CacheFixture::archiveBytes(0));
    // Afterwards the archive is known.
    QCOMPARE(f.check(), QStringLiteral("Actualizado"));
    QCOMPARE(f.cloud->downloadCount(CacheFixture::archivePath(0)), 1);
}

// The running check does not include the beta variants, so the second call cannot take over its
// result and has to make a full check of its own.
void TstFirmwareCache::betaSwitchedOnDuringACheck()
{
    CacheFixture f;
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");
    f.list(2, R"([{"file":"{url}","hash":"h2","date":"2025-09","beta":true}])");
    // Holds the first check at its listing, so the setting changes while that check is still
    // running.
    f.listings[""].pauses = {0};

    DrivenTask<QString> first(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    QTRY_COMPARE(f.cloud->pausedReplies(), 1);
    blockingWait(f.settings->updateAllowBetaFirmware(true));
    DrivenTask<QString> second(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    // The handler returned a copy of the listing, so the held reply still waits for release().
    // Clearing the pause here only keeps the second check's request for the same listing from
    // being held too.
    f.listings[""].pauses.clear();
    f.cloud->release();
    QTRY_VERIFY(first.isDone() && second.isDone());

    QCOMPARE(first.result(), QStringLiteral("2025-03"));
    QCOMPARE(second.result(), QStringLiteral("2025-09")); // the beta variants were fetched afresh
    const auto requests = f.cloud->requests();
    // The first check makes three requests, two listings and v0.zip. The second makes five, four
    // listings and v2.zip; it does not fetch v0.zip again, as the first check has recorded it.
    QCOMPARE(requests.size(), 8);
    // Sets are used because the listings of one check may arrive in any order; only the border
    // between the two checks matters.
    QSet<QByteArray> firstCheck, secondCheck;
    for (int i = 0; i < 3; ++i)
        firstCheck << requests[i].path + '?' + requests[i].query;
    for (int i = 3; i < 8; ++i)
        secondCheck << requests[i].path + '?' + requests[i].query;
    // The second check began only after the first had ended.
    QCOMPARE(firstCheck, (QSet<QByteArray>{"/api/listFw?", "/api/listFw?ble", "/fw/v0.zip?"}));
    QCOMPARE(secondCheck, (QSet<QByteArray>{"/api/listFw?", "/api/listFw?ble", "/api/listFw?beta",
                                            "/api/listFw?ble&beta", "/fw/v2.zip?"}));
    QCOMPARE(f.fileBytes(2), CacheFixture::archiveBytes(2));
}

// A running check with the beta variants covers a call that wants fewer: the
// call gets that check's result (the home screen reports the new archive).
void TstFirmwareCache::betaSwitchedOffDuringACheckSharesIt()
{
    CacheFixture f;
    // Beta has to be on before the first check starts, so that this check covers all four
    // variants.
    blockingWait(f.settings->updateAllowBetaFirmware(true));
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");
    f.listings[""].pauses = {0};

    DrivenTask<QString> first(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    QTRY_COMPARE(f.cloud->pausedReplies(), 1);
    blockingWait(f.settings->updateAllowBetaFirmware(false));
    DrivenTask<QString> second(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    f.listings[""].pauses.clear();
    f.cloud->release();
    QTRY_VERIFY(first.isDone() && second.isDone());

    QCOMPARE(first.result(), QStringLiteral("2025-03"));
    QCOMPARE(second.result(), QStringLiteral("2025-03"));
    // Four listings belong to the first check. A second check of its own would have added two
    // more.
    QCOMPARE(f.cloud->requestsTo("GET", QStringLiteral("/api/listFw")).size(), 4);
    QCOMPARE(f.cloud->downloadCount(CacheFixture::archivePath(0)), 1);
}

void TstFirmwareCache::cutDownloadKeepsTheOldArchive()
{
    CacheFixture f;
    f.seed(0, QStringLiteral("old+"));
    const QString before = f.record(0);
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");
    FakeCloudServer::Reply cut;
    // The connection ends after 100 of the 2012 bytes, so the download breaks off with part of the
    // archive already received.
    cut.cutBodyAt = 100;
    const QString url = f.cloud->serveArchive(CacheFixture::archivePath(0), CacheFixture::archiveBytes(0), cut);

    const QString result = f.check();
    // Only the beginning and the end are compared, since the socket's own error text in between
    // depends on the platform.
    QVERIFY2(result.startsWith(QStringLiteral("Error comprobación: Exception: Network error downloading firmware: Socket error: ")),
             qPrintable(result));
    QVERIFY(result.endsWith(QStringLiteral(" [") + url + u']'));
    QCOMPARE(f.record(0), before);
    QCOMPARE(f.fileBytes(0), QByteArray("OLD-0"));
    // Hidden files are listed as well, so a partial download left beside the old archive would be
    // noticed.
    QCOMPARE(QDir(f.documentsDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"altrova_fw.zip"});
}

void TstFirmwareCache::failedArchiveWriteKeepsTheRecord()
{
    CacheFixture f;
    // The seed has a record but no archive file, which leaves the archive's path free for the
    // folder made below.
    f.seed(0, QStringLiteral("old-"));
    const QString before = f.record(0);
    // A folder where the archive should go: the download arrives but cannot be written.
    QVERIFY(QDir().mkpath(f.cachedPath(0)));
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");

    const QString result = f.check();
    QVERIFY2(result.startsWith(QStringLiteral("Error comprobación: Exception: Cannot write ") + f.cachedPath(0)),
             qPrintable(result));
    // One counted download shows that the failure came from writing the file and not from the
    // network.
    QCOMPARE(f.cloud->downloadCount(CacheFixture::archivePath(0)), 1);
    // The old record must survive, so the new hash may not be stored before its archive is on
    // disk; otherwise a later check would trust a file that was never written.
    QCOMPARE(f.record(0), before);
}

// Variant 0 comes first in the list but fails last, so the reported error shows whether time or
// position decides.
void TstFirmwareCache::firstFailureInTimeIsReported()
{
    CacheFixture f;
    f.listings[""].silent = true;      // fails only at its receive limit
    f.list(1, QStringLiteral("404")); // fails at once
    LogCapture capture;

    DrivenTask<QString> check(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    const QString listBle = f.cloud->url(QStringLiteral("/api/listFw?ble"));
    // Waiting for this log line makes sure the 404 has been handled before the clock moves, which
    // fixes the order of the two failures.
    QTRY_VERIFY(capture.contains(QStringLiteral("Error in getFirmwareList: Bad response (status 404) [") + listBle + u']'));
    // The fixture's clock is moved by hand past the receive limit, so the silent listing gives up
    // without a real wait of half a minute.
    f.clock.advance(std::chrono::seconds(31));
    QTRY_VERIFY(check.isDone());
    QCOMPARE(check.result(), QStringLiteral("Error comprobación: Exception: Network error fetching firmware list: "
                                            "Bad response (status 404) [")
                                 + listBle + u']');
}

void TstFirmwareCache::serviceGoneDuringACheck()
{
    CacheFixture f;
    f.list(0, R"([{"file":"{url}","hash":"h0","date":"2025-03","beta":false}])");
    FakeCloudServer::Reply slow;
    slow.pauses = {0};
    f.cloud->serveArchive(CacheFixture::archivePath(0), CacheFixture::archiveBytes(0), slow);

    DrivenTask<QString> check(f.nimbra->checkAndDownloadFirmwareUpdate(*f.settings));
    QTRY_COMPARE(f.cloud->pausedReplies(), 1);
    // The service is destroyed while the archive is still held by the server. The running check
    // has to end by itself with an error, as release() is never called here.
    f.nimbra.reset();
    QTRY_VERIFY(check.isDone());
    QVERIFY2(check.result().startsWith(QStringLiteral("Error comprobación: ")), qPrintable(check.result()));
    // Neither a record nor a file may appear, so an abandoned check leaves the cache as empty as
    // it was.
    QCOMPARE(f.record(0), QStringLiteral("<none>|<none>|<none>|<none>|<none>"));
    QVERIFY(!QFile::exists(f.cachedPath(0)));
}

// Runs the tests with a QCoreApplication, which gives the event loop the network and the waiting
// need without a display.
QTEST_GUILESS_MAIN(TstFirmwareCache)
#include "tst_firmware_cache.moc"
