/*
 * Drives a BleNameCache directly and compares what it hands back with the JSON objects it leaves
 * in the preferences store. Each test gets a fresh folder, clock and store but creates the cache
 * itself, so that stored entries can be put in place first. Loading advances as the event loop
 * turns, which is why startCache() settles several times and the second test polls.
 */
#include "fakes/manual_clock.h"
#include "services/ble/ble_name_cache.h"
#include "support/event_settle.h"
#include "support/stored_prefs.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The name cache alone over a preferences store in a temporary folder.
class TstBleNameCache : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cacheEdgeCases();
    void learnedBeforeLoadKeepsStoredEntries();

private:
    // The stored caches load (each store answer takes a turn of the event loop).
    BleNameCache &startCache();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<BleNameCache> cache;
};

void TstBleNameCache::init()
{
    dir = std::make_unique<QTemporaryDir>();
    clock = std::make_unique<ManualClock>();
    store = std::make_unique<PreferencesStore>(dir->filePath(QStringLiteral("prefs.ini")));
}

void TstBleNameCache::cleanup()
{
    // The store must outlive the cache, which was given its raw pointer, and the writes that
    // settling lets finish. The folder goes after the store whose file lies in it.
    cache.reset();
    settleEvents(); // the store writes still under way end, their frames with them
    store.reset();
    clock.reset();
    dir.reset();
}

BleNameCache &TstBleNameCache::startCache()
{
    cache = std::make_unique<BleNameCache>(store.get());
    // A fixed number of rounds, not a wait for a condition, so the test checks isLoaded() itself.
    for (int i = 0; i < 4; ++i) {
        settleEvents();
        clock->runDue();
    }
    return *cache;
}

void TstBleNameCache::cacheEdgeCases()
{
    BleNameCache &names = startCache();
    QVERIFY(names.isLoaded());
    int notices = 0;
    connect(&names, &BleNameCache::nameLearned, this, [&] { ++notices; });
    connect(&names, &BleNameCache::macIdLearned, this, [&] { ++notices; });

    // Blank values are dropped: three spaces and an empty id raise no signal and do not even
    // create the stored keys.
    names.setName("AA:BB:CC:DD:EE:01", "   ");
    names.setMacId("aa:bb:cc:dd:ee:01", "");
    clock->runDue();
    QCOMPARE(notices, 0);
    QVERIFY(!storedString(*store, "ble_name_cache"));
    QVERIFY(!storedString(*store, "ble_macid_cache"));

    // Only the name is trimmed: "  Alpha  " becomes "Alpha", while " AV-1 " keeps its spaces.
    // Addresses are stored in lower case and found in upper case too.
    names.setName("AA:BB:CC:DD:EE:01", "  Alpha  ");
    names.setMacId("aa:bb:cc:dd:ee:01", " AV-1 ");
    clock->runDue();
    QCOMPARE(notices, 2);
    QCOMPARE(storedObject(*store, "ble_name_cache"), (QJsonObject{{"aa:bb:cc:dd:ee:01", "Alpha"}}));
    QCOMPARE(storedObject(*store, "ble_macid_cache"), (QJsonObject{{"aa:bb:cc:dd:ee:01", " AV-1 "}}));
    QCOMPARE(names.name("AA:BB:CC:DD:EE:01"), std::optional<QString>("Alpha"));
    QCOMPARE(names.macId("AA:BB:CC:DD:EE:01"), std::optional<QString>(" AV-1 "));

    // The same name or short id again neither writes the store nor notifies.
    storeValue(*store, "ble_name_cache", QStringLiteral("{}"));
    storeValue(*store, "ble_macid_cache", QStringLiteral("{}"));
    // A write would replace the planted "{}" with the real entries, so finding it again proves
    // there was none.
    names.setName("aa:bb:cc:dd:ee:01", "Alpha");
    names.setMacId("AA:BB:CC:DD:EE:01", " AV-1 ");
    clock->runDue();
    QCOMPARE(notices, 2);
    QCOMPARE(storedString(*store, "ble_name_cache"), std::optional<QString>(QStringLiteral("{}")));
    QCOMPARE(storedString(*store, "ble_macid_cache"), std::optional<QString>(QStringLiteral("{}")));
}

void TstBleNameCache::learnedBeforeLoadKeepsStoredEntries()
{
    storeValue(*store, "ble_name_cache", QStringLiteral(R"({"aa:bb:cc:dd:ee:09":"Old"})"));
    // startCache() would finish the loading, so the cache is built here; the new name must join
    // "Old", not replace it.
    cache = std::make_unique<BleNameCache>(store.get());
    QVERIFY(!cache->isLoaded());
    cache->setName(QStringLiteral("AA:BB:CC:DD:EE:02"), "New"); // before the stored caches have loaded
    clock->runDue();
    QTRY_COMPARE(storedObject(*store, "ble_name_cache"),
                 (QJsonObject{{"aa:bb:cc:dd:ee:09", "Old"}, {"aa:bb:cc:dd:ee:02", "New"}}));
}

QTEST_GUILESS_MAIN(TstBleNameCache)
#include "tst_ble_name_cache.moc"
