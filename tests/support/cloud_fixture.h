#pragma once

#include "fakes/fake_cloud_server.h"
#include "fakes/manual_clock.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "support/blocking_wait.h"
#include "utils/preferences_store.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A cloud client on a fresh preferences file and a manual clock, pointed at a
// fake cloud on loopback; archives are cached in a documents folder that does
// not exist yet.
struct CloudFixture {
    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<SettingsService> settings;
    std::unique_ptr<FakeCloudServer> cloud;
    std::unique_ptr<NimbraService> nimbra;

    explicit CloudFixture(FakeCloudServer::Transport transport = FakeCloudServer::Transport::http)
    {
        store = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs.ini")));
        settings = std::make_unique<SettingsService>(*store);
        if (!QTest::qWaitFor([&] { return settings->isLoaded(); }, 5000))
            qWarning("settings did not load");
        cloud = std::make_unique<FakeCloudServer>(transport);
        nimbra = std::make_unique<NimbraService>(*store, clock, documentsDir());
        blockingWait(settings->updateTessaroUrl(cloud->baseUrl()));
    }

    ~CloudFixture()
    {
        // Requests still waiting end before the server goes.
        nimbra.reset();
        QCoreApplication::processEvents();
    }

    QString documentsDir() const { return dir.filePath(QStringLiteral("Documents")); }

    void selectCompetition(const QString &id, const QString &uuid)
    {
        blockingWait(settings->updateCompetition(id, QStringLiteral("Cup"), QStringLiteral("f"), uuid));
    }
};
