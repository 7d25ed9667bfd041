#pragma once

#include "services/cloud/cloud_http_client.h"
#include "utils/notifier.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <variant>

class ApiService;
class Clock;
class ServiceRegistry;
class SettingsService;

// A landing distance as the scoring service and the cloud read it: the integer
// 0 (no distance, or beyond the marks) or metres as a real number.
using LandingValue = std::variant<int, double>;

// The client of the contest's scoring service: one GET per score, sent at most
// once, nothing retried or stored. It holds no state and never notifies.
class VenteloService : public Notifier {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{10000};
    static constexpr std::chrono::milliseconds kReceiveTimeout{10000};

    explicit VenteloService(ServiceRegistry &registry);
    // fallbackBase: used while the base URL setting is empty (empty: none).
    VenteloService(Clock &clock, QString fallbackBase);

    // Completes once the service answered 200 with "ScoreUpdated"; fails with
    // the message to show otherwise. Sends nothing without a competition id,
    // a pilot number or a base URL.
    QCoro::Task<void> updateScore(ApiService &api, int round, int group, int time, int height, LandingValue landing,
                                  bool gt75m, int penalty, SettingsService &settings);

    // "0" for the integer 0, else the shortest text that reads back as the
    // same number, always with a point and no exponent ("10.0", "7.5").
    static QString landingText(const LandingValue &landing);
    // The form-encoded query of one score, its ten fields in order.
    static QByteArray scoreQuery(const QString &competitionId, int round, int group, const QString &pilotNumber,
                                 int time, int height, const LandingValue &landing, bool gt75m, int penalty);

private:
    QString m_fallbackBase;
    CloudHttpClient m_http;
};
