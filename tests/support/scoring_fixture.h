#pragma once

#include "fakes/fake_logger_http.h"
#include "fakes/fake_scoring_server.h"
#include "services/competition/ventelo_service.h"
#include "services/device/api_service.h"
#include "support/blocking_wait.h"
#include "support/cloud_fixture.h"
#include "utils/service_registry.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

// A scoring client on the manual clock pointed at a fake scoring service, with
// a logger on loopback whose pilot number the device data service holds.
struct ScoringFixture {
    CloudFixture cloud;
    ServiceRegistry registry;
    FakeLoggerHttp logger;
    FakeScoringServer scoring;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<VenteloService> ventelo;

    explicit ScoringFixture(QString fallbackBase = {})
    {
        registry.setClock(&cloud.clock);
        api = std::make_unique<ApiService>(registry);
        ventelo = std::make_unique<VenteloService>(cloud.clock, std::move(fallbackBase));
        blockingWait(cloud.settings->updateVenteloUrl(scoring.baseUrl()));
        cloud.selectCompetition(QStringLiteral("42"), QStringLiteral("u-42"));
    }

    ~ScoringFixture()
    {
        ventelo.reset();
        QCoreApplication::processEvents();
    }

    // Connects the logger and makes the pilot with this number its pilot.
    void connectPilot(const QString &pilotNumber, const QByteArray &serial = "AV2-000742")
    {
        logger.on(QStringLiteral("getFlashStatus"),
                  FakeLoggerHttp::json(R"({"SerialID":")" + serial + R"(","FirmwareVersion":"4.1.36"})"));
        api->setDeviceIp(logger.address());
        blockingWait(api->fetchDeviceStatus());
        QJsonObject pilot{{QStringLiteral("LastName"), QStringLiteral("Rossi")},
                          {QStringLiteral("pilot_number"), pilotNumber},
                          {QStringLiteral("models"), QJsonArray{QString::fromLatin1(serial)}}};
        api->setPilotsList({pilot}, cloud.settings->competitionId());
        blockingWait(api->updateCurrentPilotInfo(*cloud.nimbra, *cloud.settings));
    }
};
