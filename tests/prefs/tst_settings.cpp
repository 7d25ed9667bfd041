/*
 * Runs the preference services against real INI files in a temporary directory and checks both
 * what they report and what ends up stored. A test seeds a file through QSettings if it needs old
 * values, builds a PreferencesStore on it and hands that store to the services, which load their
 * values asynchronously. waitLoaded() lets a load finish and blockingWait() runs an update to its
 * end; tests that leave these out on purpose place calls in the middle of a load or destroy
 * objects with work pending. The services hold on to the shared store, so it is created before
 * them and goes after them.
 */
#include "services/prefs/device_service.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/settings_service.h"
#include "services/prefs/theme_service.h"
#include "support/blocking_wait.h"
#include "utils/preferences_store.h"
#include "support/wait_loaded.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestSettings : public QObject {
    Q_OBJECT
private:
    // The directory and its files are deleted together with the test object, so nothing is left
    // for a later run.
    QTemporaryDir m_dir;
    // Counted up before use, so the first file is prefs1.ini. Each call gives a new name, which
    // keeps table rows and tests from seeing each other's values.
    int m_n = 0;
    QString freshPath() { return m_dir.filePath(QStringLiteral("prefs%1.ini").arg(++m_n)); }
    // Looks past the store and the services with a QSettings of its own. The marker keeps a
    // missing key apart from one stored with an empty value, which several tests depend on.
    static QString raw(const QString &path, const QString &key)
    {
        QSettings s(path, QSettings::IniFormat);
        return s.contains(key) ? s.value(key).toString() : QStringLiteral("<absent>");
    }

private slots:
    void firstStartOnEmptyStoreHasDefaults()
    {
        const QString path = freshPath();
        PreferencesStore store(path);
        SettingsService settings(store);
        ThemeService theme(store);
        LocaleService locale(store);
        // The spy can be attached after construction and still count the load's notification,
        // because the values arrive only once the event loop runs.
        QSignalSpy spy(&settings, &Notifier::changed);
        waitLoaded(settings);
        waitLoaded(theme);
        waitLoaded(locale);
        QCOMPARE(spy.count(), 1); // one notification when the values arrive
        QCOMPARE(settings.isCompetitionMode(), false);
        QCOMPARE(settings.allowBetaFirmware(), false);
        QCOMPARE(settings.usePlotly(), true);
        QCOMPARE(settings.competitionId(), std::nullopt);
        QCOMPARE(theme.themeMode(), ThemeMode::light);
        QCOMPARE(locale.locale(), std::nullopt);

        // The function passed in supplies the name put before the id, so the result does not
        // depend on the machine running the test. Until init() has run, the device id is empty.
        DeviceService device(store, [] { return std::optional<QString>("bench-pc"); });
        QCOMPARE(device.deviceId(), QString());
        blockingWait(device.init());
        // The new id is written on the next turn of the event loop.
        QTRY_VERIFY(raw(path, "device_uuid") != QStringLiteral("<absent>"));
        const QString id = raw(path, "device_uuid");
        QVERIFY2(QRegularExpression("^[a-z0-9]{8}$").match(id).hasMatch(), qPrintable(id));
        // The file holds only the eight random characters; the name is added when the id is asked
        // for. A stored ab12cd34 would read bench-pc-ab12cd34.
        QCOMPARE(device.deviceId(), QStringLiteral("bench-pc-") + id);
    }

    void eachUrlKeyFillsItsOwnField_data()
    {
        QTest::addColumn<bool>("ventelo"); // which of the two keys is stored
        QTest::newRow("scoring service URL stored") << true;
        QTest::newRow("cloud URL stored") << false;
    }
    void eachUrlKeyFillsItsOwnField()
    {
        // A stored URL lands in its own field; the absent one keeps its default.
        QFETCH(bool, ventelo);
        const QString path = freshPath();
        // The temporary QSettings is destroyed at the end of this statement and writes its value
        // out then, before the store opens the file.
        QSettings(path, QSettings::IniFormat).setValue(ventelo ? "venteloUrl" : "tessaroUrl", "https://127.0.0.1:7");
        PreferencesStore store(path);
        SettingsService settings(store);
        waitLoaded(settings);
        QCOMPARE(settings.venteloUrl(), ventelo ? QStringLiteral("https://127.0.0.1:7") : SettingsService::defaultVenteloUrl());
        QCOMPARE(settings.tessaroUrl(), ventelo ? SettingsService::defaultTessaroUrl() : QStringLiteral("https://127.0.0.1:7"));
    }

    void valuesRoundTripThroughTheFile()
    {
        const QString path = freshPath();
        {
            // The block ends the life of the first store and its services, so the second set below
            // can get its values only from the file. Inside it the services are destroyed before
            // the store, in reverse order of declaration.
            PreferencesStore store(path);
            SettingsService s(store);
            waitLoaded(s);
            blockingWait(s.updateVenteloUrl("http://127.0.0.1:1"));
            blockingWait(s.updateTessaroUrl("http://127.0.0.1:2"));
            blockingWait(s.updateCompetitionMode(true));
            blockingWait(s.updateAllowBetaFirmware(true));
            blockingWait(s.updateUsePlotly(false));
            // The outer blanks are trimmed before storing, while the one between the words stays.
            blockingWait(s.updateJudgeName("  Eva Nová  "));
            blockingWait(s.updateCompetition("17", "Open ÚŽ", "f17", QStringLiteral("ABC-1")));
            ThemeService t(store);
            waitLoaded(t);
            blockingWait(t.updateThemeMode(ThemeMode::dark));
            LocaleService l(store);
            waitLoaded(l);
            blockingWait(l.setLocale("cs"));
        }
        QCOMPARE(raw(path, "judgeName"), QStringLiteral("Eva Nová"));
        QCOMPARE(raw(path, "competitionFolder"), QStringLiteral("f17"));
        PreferencesStore store(path);
        SettingsService s(store);
        ThemeService t(store);
        LocaleService l(store);
        waitLoaded(s);
        waitLoaded(t);
        waitLoaded(l);
        QCOMPARE(s.venteloUrl(), QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(s.tessaroUrl(), QStringLiteral("http://127.0.0.1:2"));
        QVERIFY(s.isCompetitionMode());
        QVERIFY(s.allowBetaFirmware());
        QVERIFY(!s.usePlotly());
        QCOMPARE(s.judgeName(), std::optional<QString>("Eva Nová"));
        QCOMPARE(s.competitionId(), std::optional<QString>("17"));
        QCOMPARE(s.competitionName(), std::optional<QString>("Open ÚŽ"));
        QCOMPARE(s.competitionUuid(), std::optional<QString>("ABC-1"));
        QCOMPARE(t.themeMode(), ThemeMode::dark);
        QCOMPARE(l.locale(), std::optional<QString>("cs"));
    }

    void judgeNameOfBlanksIsRemoved()
    {
        const QString path = freshPath();
        PreferencesStore store(path);
        SettingsService s(store);
        waitLoaded(s);
        blockingWait(s.updateJudgeName("Eva"));
        // Trimming leaves nothing, and that removes the key instead of storing an empty string, so
        // the name reads as not set, the same as on a first start.
        blockingWait(s.updateJudgeName("   "));
        QCOMPARE(s.judgeName(), std::nullopt);
        QCOMPARE(raw(path, "judgeName"), QStringLiteral("<absent>"));
    }

    // The arguments are id, name, folder and an optional uuid. A missing folder removes its key,
    // but a missing uuid leaves the old code in place as long as an id is given.
    void competitionUuidRules()
    {
        const QString path = freshPath();
        PreferencesStore store(path);
        SettingsService s(store);
        waitLoaded(s);
        blockingWait(s.updateCompetition("1", "One", "f1", QStringLiteral("U1")));
        // A new id without a uuid keeps the previous competition code.
        blockingWait(s.updateCompetition("2", "Two", std::nullopt));
        QCOMPARE(s.competitionUuid(), std::optional<QString>("U1"));
        QCOMPARE(raw(path, "competitionUuid"), QStringLiteral("U1"));
        QCOMPARE(raw(path, "competitionFolder"), QStringLiteral("<absent>"));
        // No id clears everything.
        QSignalSpy spy(&s, &Notifier::changed);
        blockingWait(s.updateCompetition(std::nullopt, std::nullopt, std::nullopt));
        // Four keys are removed, yet listeners hear of it once, so they do not see a half-cleared
        // competition announced.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(s.competitionUuid(), std::nullopt);
        for (const char *key : {"competitionId", "competitionName", "competitionFolder", "competitionUuid"})
            QCOMPARE(raw(path, key), QStringLiteral("<absent>"));
    }

    void competitionWithoutUuidBeforeTheLoadKeepsTheStoredCode_data()
    {
        QTest::addColumn<int>("turns");
        // Each row lets the event loop turn a different number of times before the update, from 0
        // for a load that has had no turn yet up to 12, so the call falls at different stages of
        // the load.
        for (int turns = 0; turns <= 12; ++turns)
            QTest::newRow(qPrintable(QStringLiteral("after %1 turns").arg(turns))) << turns;
    }
    void competitionWithoutUuidBeforeTheLoadKeepsTheStoredCode()
    {
        // "Left unchanged" is the stored code, whenever the call comes during the load.
        QFETCH(int, turns);
        const QString path = freshPath();
        {
            // The block closes the seeding QSettings, which writes both keys out before the store
            // reads them.
            QSettings seed(path, QSettings::IniFormat);
            seed.setValue("competitionId", "1");
            seed.setValue("competitionUuid", "CODE-1");
        }
        PreferencesStore store(path);
        SettingsService s(store);
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        // The task is kept and not waited for, so the update is under way while the load goes on.
        // With no uuid given it has to end with CODE-1, even if that code has not been read yet.
        auto update = s.updateCompetition("2", "Two", "f2");
        waitLoaded(s);
        // The task can only be moved, not copied, so it is handed over and must not be used
        // afterwards.
        blockingWait(std::move(update));
        QCOMPARE(s.competitionId(), std::optional<QString>("2"));
        QCOMPARE(s.competitionUuid(), std::optional<QString>("CODE-1"));
        QCOMPARE(raw(path, "competitionId"), QStringLiteral("2"));
        QCOMPARE(raw(path, "competitionUuid"), QStringLiteral("CODE-1"));
    }

    void competitionCodesGivenBeforeTheLoadWin()
    {
        const QString path = freshPath();
        QSettings(path, QSettings::IniFormat).setValue("competitionUuid", "CODE-1");
        PreferencesStore store(path);
        SettingsService s(store);
        // Both updates start before the event loop has turned. The first gives a code, so the
        // stored CODE-1 must neither replace it when it arrives nor be what the second update
        // keeps.
        auto first = s.updateCompetition("2", "Two", "f2", QStringLiteral("CODE-2"));
        auto second = s.updateCompetition("3", "Three", "f3"); // keeps CODE-2, given just before
        waitLoaded(s);
        blockingWait(std::move(first));
        blockingWait(std::move(second));
        QCOMPARE(s.competitionUuid(), std::optional<QString>("CODE-2"));
        QCOMPARE(raw(path, "competitionUuid"), QStringLiteral("CODE-2"));
        // Clearing also removes a code that was set during the load, so nothing held back from
        // that time may write it again.
        auto cleared = s.updateCompetition(std::nullopt, std::nullopt, std::nullopt);
        blockingWait(std::move(cleared));
        QCOMPARE(raw(path, "competitionUuid"), QStringLiteral("<absent>"));
    }

    void lateLoadKeepsUserChanges_data()
    {
        QTest::addColumn<int>("turns");
        for (int turns = 0; turns <= 12; ++turns)
            QTest::newRow(qPrintable(QStringLiteral("after %1 turns").arg(turns))) << turns;
    }
    void lateLoadKeepsUserChanges()
    {
        // A change made at any point while the stored values load must survive the load.
        QFETCH(int, turns);
        const QString path = freshPath();
        {
            QSettings seed(path, QSettings::IniFormat);
            // The seeds differ from the values set below, so a load that overwrites a change shows
            // up. Competition mode is the subtle one: false is also the default, so an update that
            // changes nothing in memory must still win over the stored true.
            seed.setValue("isCompetitionMode", true);
            seed.setValue("judgeName", "Old");
            seed.setValue("theme_mode", "dark");
            seed.setValue("locale_code", "de");
        }
        PreferencesStore store(path);
        SettingsService s(store);
        ThemeService t(store);
        LocaleService l(store);
        for (int i = 0; i < turns; ++i)
            QCoreApplication::processEvents();
        // The four updates start together at the same stage of the load and are not waited for;
        // the checks below look at the values in memory, not at the file.
        auto a = s.updateCompetitionMode(false);
        auto b = t.updateThemeMode(ThemeMode::system);
        auto c = l.setLocale("fr");
        auto d = s.updateJudgeName("New");
        waitLoaded(s);
        waitLoaded(t);
        waitLoaded(l);
        QCOMPARE(s.isCompetitionMode(), false);
        QCOMPARE(s.judgeName(), std::optional<QString>("New"));
        QCOMPARE(t.themeMode(), ThemeMode::system);
        QCOMPARE(l.locale(), std::optional<QString>("fr"));
    }

    void storeGoneBeforeItAnswers()
    {
        // A pending read or write must not reach back into a store that is gone.
        const QString path = freshPath();
        QSettings(path, QSettings::IniFormat).setValue("k", "v");
        // Held by pointer so that the store can be destroyed while the three tasks are still
        // pending.
        auto store = std::make_unique<PreferencesStore>(path);
        auto read = store->getString("k");
        auto flag = store->getBool("k");
        auto write = store->setString("w", "x");
        store.reset();
        QCOMPARE(blockingWait(std::move(read)), std::optional<QString>("v"));
        // The text v is not a boolean, so the typed read gives no value instead of false.
        QCOMPARE(blockingWait(std::move(flag)), std::nullopt);
        blockingWait(std::move(write));
        // A write that was accepted before the store went still has to reach the file.
        QCOMPARE(raw(path, "w"), QStringLiteral("x"));
    }

    void servicesGoneWhileLoadingOrSaving()
    {
        // The registry drops the services first and the store after them; coroutines
        // still waiting then must touch neither.
        const QString path = freshPath();
        QSettings(path, QSettings::IniFormat).setValue("judgeName", "Old");
        auto store = std::make_unique<PreferencesStore>(path);
        auto settings = std::make_unique<SettingsService>(*store);
        QCoreApplication::processEvents(); // its load is part-way
        // Guards the setup: if one turn were enough to finish the load, the updates below would no
        // longer come in the middle of it and the test would prove nothing.
        QVERIFY(!settings->isLoaded());
        // These three are created after that turn, so their own loads are at an earlier stage than
        // that of the settings when everything is destroyed.
        auto theme = std::make_unique<ThemeService>(*store);
        auto locale = std::make_unique<LocaleService>(*store);
        auto device = std::make_unique<DeviceService>(*store);
        auto competition = settings->updateCompetition("7", "Seven", "f7", QStringLiteral("U7"));
        auto judge = settings->updateJudgeName("New");
        auto init = device->init();
        settings.reset();
        theme.reset();
        locale.reset();
        device.reset();
        store.reset();
        // Each task has to finish although its service and the store are gone; one that waited for
        // an answer from them would hang here.
        blockingWait(std::move(competition));
        blockingWait(std::move(judge));
        blockingWait(std::move(init));
        // The loads have no task to wait for, so these turns give any coroutine still suspended
        // the chance to wake up while its owner no longer exists.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        // What was asked for before the services went is stored in full.
        QCOMPARE(raw(path, "competitionId"), QStringLiteral("7"));
        QCOMPARE(raw(path, "competitionUuid"), QStringLiteral("U7"));
        QCOMPARE(raw(path, "judgeName"), QStringLiteral("New"));
    }

    void updatesSetAtOnceAndNotifyAfterTheWrite()
    {
        const QString path = freshPath();
        PreferencesStore store(path);
        SettingsService s(store);
        ThemeService t(store);
        waitLoaded(s);
        waitLoaded(t);
        QSignalSpy spy(&s, &Notifier::changed);
        // The new value can be read as soon as the call returns, but the notification follows the
        // write. The count stays 0 until blockingWait() lets the write finish.
        auto plotly = s.updateUsePlotly(false);
        QCOMPARE(s.usePlotly(), false);
        QCOMPARE(spy.count(), 0);
        blockingWait(std::move(plotly));
        QCOMPARE(spy.count(), 1);
        // The theme notifies at once, before its write.
        QSignalSpy themeSpy(&t, &Notifier::changed);
        auto theme = t.updateThemeMode(ThemeMode::dark);
        // Nothing has been waited for yet, so this notification cannot depend on the write; a
        // listener may hear of the new theme before the file has it.
        QCOMPARE(themeSpy.count(), 1);
        blockingWait(std::move(theme));
        QCOMPARE(raw(path, "theme_mode"), QStringLiteral("dark"));
    }

    void themeParsing_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("mode");
        // A missing key means light, but a stored text that is not recognised means system. The
        // match is exact, so Dark with a capital falls under system, and so does an empty value.
        QTest::newRow("absent") << false << "" << int(ThemeMode::light);
        QTest::newRow("light") << true << "light" << int(ThemeMode::light);
        QTest::newRow("dark") << true << "dark" << int(ThemeMode::dark);
        QTest::newRow("system") << true << "system" << int(ThemeMode::system);
        QTest::newRow("other") << true << "Dark" << int(ThemeMode::system);
        QTest::newRow("empty") << true << "" << int(ThemeMode::system);
    }
    void themeParsing()
    {
        QFETCH(bool, present);
        QFETCH(QString, stored);
        QFETCH(int, mode);
        const QString path = freshPath();
        // An empty stored text and a missing key give different modes, so a separate flag decides
        // whether anything is written.
        if (present)
            QSettings(path, QSettings::IniFormat).setValue("theme_mode", stored);
        PreferencesStore store(path);
        ThemeService t(store);
        waitLoaded(t);
        QCOMPARE(int(t.themeMode()), mode);
    }

    void localeParsing_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // empty: follow the system
        // A missing key and the stored word sys both give no locale, which value_or() turns into
        // the empty text expected here.
        QTest::newRow("absent") << false << "" << "";
        QTest::newRow("sys") << true << "sys" << "";
        QTest::newRow("es") << true << "es" << "es";
    }
    void localeParsing()
    {
        QFETCH(bool, present);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const QString path = freshPath();
        if (present)
            QSettings(path, QSettings::IniFormat).setValue("locale_code", stored);
        PreferencesStore store(path);
        LocaleService l(store);
        waitLoaded(l);
        QCOMPARE(l.locale().value_or(QString()), expected);
        // Going back to the system language stores the word sys and does not remove the key,
        // unlike a blank judge name.
        blockingWait(l.setLocale("sys"));
        QCOMPARE(l.locale(), std::nullopt);
        QCOMPARE(raw(path, "locale_code"), QStringLiteral("sys"));
    }

    void installationIdPersistsAndFallsBack()
    {
        const QString path = freshPath();
        PreferencesStore store(path);
        DeviceService first(store, [] { return std::optional<QString>("pc"); });
        blockingWait(first.init());
        // The id must be stored before the second service starts, since that one is meant to find
        // it and not make its own.
        QTRY_VERIFY(raw(path, "device_uuid") != QStringLiteral("<absent>"));
        DeviceService second(store, [] { return std::optional<QString>(); });
        blockingWait(second.init());
        // Without a name the device id is the bare stored id, with no dash in front. Adding pc- to
        // it must give the first service's id, which proves that both share one.
        QCOMPARE(QStringLiteral("pc-") + second.deviceId(), first.deviceId());

        // A service that goes before the next turn still leaves its new id stored.
        const QString otherPath = freshPath();
        PreferencesStore otherStore(otherPath);
        QString madeId;
        {
            DeviceService gone(otherStore, [] { return std::optional<QString>(); });
            blockingWait(gone.init());
            madeId = gone.deviceId();
        }
        // The event loop has not turned since init() returned, so the id can be in the file only
        // if it was written when the service was destroyed.
        QCOMPARE(raw(otherPath, "device_uuid"), madeId);
        // The store's answer to that write comes on the next turn: let it come
        // before the store goes.
        QTest::qWait(10);
        QSet<QString> ids;
        for (int i = 0; i < 200; ++i)
            ids.insert(DeviceService::makeInstallationId());
        // A fixed value would leave a single entry in the set. The check accepts up to four
        // repeats among the 200, so a rare chance collision does not fail it.
        QVERIFY(ids.size() > 195); // drawn at random, not a fixed or clock-seeded value
    }
};

// Creates an application object without a GUI: the loads, writes and waits need an event loop, but
// nothing here opens a window.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
