#pragma once

#include "utils/async/clock.h"
#include "utils/http/form_encoding.h"
#include "utils/http/http_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class IntValueNotifier;

// The logger's web server, one operation per request it serves. Owned by
// ApiService, which decides the route; everything here is plain HTTP to the
// Wi-Fi address (or to an address given by the caller), with the raw-socket
// fallbacks for replies the strict parser refuses.
class LoggerHttpApi {
public:
    using AddressSource = std::function<std::optional<QString>()>;

    // How long the raw read of the flights list or of flight data waits for the
    // next block before taking a reply without framing as complete.
    static constexpr std::chrono::milliseconds kRawIdleTimeout{5000};
    // Longest silence between two blocks of the flash image, on either path.
    static constexpr std::chrono::milliseconds kFlashReceiveTimeout{300000};
    // The flight-log flash image is 4 MiB on every logger made so far.
    static constexpr qsizetype kMaxFlashImageBytes = 64 * 1024 * 1024;
    // Bodies of the strict reads, well above the largest real reply: the list
    // and one flight come out of that 4 MiB flash (a flight's JSON is a few
    // times its binary), so they get the bound of their raw fallback; a
    // status is a few hundred bytes.
    static constexpr qsizetype kMaxFlightsListBytes = kMaxFlashImageBytes;
    static constexpr qsizetype kMaxFlightDataBytes = kMaxFlashImageBytes;
    static constexpr qsizetype kMaxStatusBytes = 256 * 1024;

    LoggerHttpApi(Clock &clock, AddressSource deviceIp, IntValueNotifier &wifiProgress);

    HttpClient &httpClient() { return m_client; }

    // "http://" + deviceIp + "/" + path; DeviceDisconnectedException without an address.
    QUrl buildUrl(const QString &pathAndQuery) const;

    QCoro::Task<QJsonObject> getFlashStatus();
    QCoro::Task<QJsonObject> getFlashStatusForIp(QString address);
    QCoro::Task<QString> getAltrovaConfig();
    QCoro::Task<QString> getAltrovaConfigForIp(QString address);
    QCoro::Task<QJsonObject> getHwStatus();
    QCoro::Task<QJsonObject> getRepartitionStatus();
    QCoro::Task<QString> getFirmwareVersion();
    QCoro::Task<QString> getRtcStatus();
    QCoro::Task<QString> getLastFlightCsv();
    QCoro::Task<QString> fetchFlightsCsv();
    // No flight id: the latest flight.
    QCoro::Task<QJsonObject> fetchFlightData(std::optional<QString> flightId);
    QCoro::Task<QByteArray> downloadFlash();
    QCoro::Task<void> erase();
    QCoro::Task<void> sendCommand();
    QCoro::Task<void> saveAltrovaConfig(FormFields form);
    QCoro::Task<void> saveWifi(FormFields form);

private:
    QCoro::Task<QJsonObject> flashStatusFrom(QUrl url, QString errorPrefix, bool log);
    QCoro::Task<QString> textFrom(QUrl url, QString errorPrefix);

    Clock &m_clock;
    AddressSource m_deviceIp;
    IntValueNotifier &m_wifiProgress;
    HttpClient m_client;
};
