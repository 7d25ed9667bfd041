// The settings saves and the device actions of the device data service on
// both routes: a fake Bluetooth link and the fake logger's web server.
#include "fakes/fake_ble_link.h"
#include "fakes/fake_logger_http.h"
#include "fakes/manual_clock.h"
#include "services/device/api_service.h"
#include "support/blocking_wait.h"
#include "support/log_capture.h"
#include "support/python_run.h"
#include "support/task_results.h"
#include "utils/service_registry.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>

namespace {

// Lets a test row carry an action as plain data; run() turns each value into the matching
// ApiService call.
enum class Op { saveConfig, saveWifi, getConfig, erase, sleep, sendCommand, downloadFlash, repartitionStatus };

// Holds a list, strings and an int, and the routes treat them differently. Bluetooth turns "30"
// into the number 30 and a ticked name into a true flag; Wi-Fi sends each value as text and
// repeats a list's name once per entry.
const FormFields kSettingsForm = {{"idCompMode", QStringList{"Training", "AltitudeSwitch"}},
                                  {"idLogMode", QStringList{"AlwaysOn"}},
                                  {"idShowFlightOLED", "ShowFlightOLED"},
                                  {"idAltitudeTrigger", "30"},
                                  {"idLedBrightness", 80}};
// The space, "&", "=" and "ü" have to be escaped in a form body, or the names and values would be
// read back wrongly. The two empty fields are sent over Wi-Fi and left out of the Bluetooth
// command.
const FormFields kWifiForm = {{"NameInKesto", "Blue 7&Co=ü"}, {"NickInKesto", "JB"}, {"SSID", "Home net"},
                              {"WifiPass", ""},                {"SSID1", "Club"},    {"WifiPass1", ""},
                              {"TimeForConnect", "20"}};

} // namespace

// Lets a QVariant carry Op, which addColumn and QFETCH need. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace and after the enum.
Q_DECLARE_METATYPE(Op)

class DeviceActionsTest : public QObject {
    Q_OBJECT

    ManualClock clock;
    std::unique_ptr<ServiceRegistry> registry;
    std::unique_ptr<FakeLoggerHttp> server;
    std::unique_ptr<FakeBleLink> ble;
    std::unique_ptr<LogCapture> log;
    // Borrowed from the registry and dangling as soon as the registry is reset; code that builds a
    // new registry must fetch it again.
    ApiService *api = nullptr;

    // Drops what the action returns, so a caller learns only whether it finished or threw. The
    // enum is taken by value and stays valid in the coroutine frame while the action is suspended.
    QCoro::Task<void> run(Op op)
    {
        switch (op) {
        case Op::saveConfig: co_await api->saveAltrovaConfig(kSettingsForm); break;
        case Op::saveWifi: co_await api->saveWifi(kWifiForm); break;
        case Op::getConfig: co_await api->getAltrovaConfig(); break;
        case Op::erase: co_await api->eraseDevice(); break;
        case Op::sleep: co_await api->sleepDevice(); break;
        case Op::sendCommand: co_await api->sendCommand(); break;
        case Op::downloadFlash: co_await api->downloadFlash(); break;
        case Op::repartitionStatus: co_await api->getRepartitionStatus(); break;
        }
    }

    QStringList paths() const
    {
        QStringList out;
        for (const auto &r : server->requests())
            out << QString::fromLatin1(r.method + ' ' + r.path);
        return out;
    }

private slots:
    void init()
    {
        log = std::make_unique<LogCapture>();
        registry = std::make_unique<ServiceRegistry>();
        // The clock goes in before the service is fetched, because the upload tests check elapsed
        // times that only this clock may move.
        registry->setClock(&clock);
        server = std::make_unique<FakeLoggerHttp>();
        ble = std::make_unique<FakeBleLink>();
        api = &registry->get<ApiService>();
    }
    void cleanup()
    {
        // The service goes before the link and the server, since it was given a raw pointer to the
        // one and the address of the other.
        registry.reset();
        ble.reset();
        server.reset();
        log.reset();
    }

    void settingsOverBluetooth()
    {
        // Both routes are usable here, which gives the zero request count below its meaning: a
        // connected link is preferred to a known address.
        api->setDeviceIp(server->address());
        api->attachBleForOta(ble.get());

        QCOMPARE(failureOf(api->saveAltrovaConfig(kSettingsForm)), QString());
        QCOMPARE(failureOf(api->saveWifi(kWifiForm)), QString());
        QCOMPARE(ble->requests.size(), size_t(2));
        // Compared as raw text, so the key order counts too. The two list entries become two true
        // flags, flags without a form value are false, and av_orientation is sent as 2 although
        // the form has no such field.
        QCOMPARE(QString::fromStdString(ble->requests[0]),
                 QStringLiteral(R"({"cmd":"config_set","training":true,"fai_mode":false,"altitude_switch":true,)"
                                R"("always_on":true,"motor_logging":false,"altitude_logging":false,"motor_enable":false,)"
                                R"("show_flight_oled":true,"dark_mode":false,"alt_trigger":30,"led_brightness":80,)"
                                R"("av_orientation":2})"));
        QCOMPARE(QString::fromStdString(ble->requests[1]),
                 QStringLiteral(R"({"cmd":"wifi_set","ssid":"Home net","ssid1":"Club","name_in_kesto":"Blue 7&Co=ü",)"
                                R"("nick_in_kesto":"JB","time_for_connect":20})"));
        QCOMPARE(server->requestCount(), 0);

        ble->configSetError = QStringLiteral("config_set failed");
        ble->wifiSetError = QStringLiteral("busy");
        QCOMPARE(failureOf(api->saveAltrovaConfig(kSettingsForm)), QStringLiteral("Exception: config_set failed"));
        QCOMPARE(failureOf(api->saveWifi(kWifiForm)), QStringLiteral("Exception: busy"));
    }

    void settingsOverWifi()
    {
        server->on("/saveKestoConfig", FakeLoggerHttp::text("OK"));
        server->on("/saveWifi", FakeLoggerHttp::text("OK"));
        api->setDeviceIp(server->address());
        ble->state = BleConnState::connecting; // attached but not up: Wi-Fi
        api->attachBleForOta(ble.get());

        QCOMPARE(failureOf(api->saveAltrovaConfig(kSettingsForm)), QString());
        QCOMPARE(failureOf(api->saveWifi(kWifiForm)), QString());
        QCOMPARE(paths(), (QStringList{"POST /saveKestoConfig", "POST /saveWifi"}));
        for (const auto &r : server->requests())
            QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));

        const QByteArray config = server->requests()[0].body;
        QCOMPARE(config, QByteArray("idCompMode=Training&idCompMode=AltitudeSwitch&idLogMode=AlwaysOn"
                                    "&idShowFlightOLED=ShowFlightOLED&idAltitudeTrigger=30&idLedBrightness=80"));
        // Python's form parser serves as a second, independent decoder. It returns a list per
        // name, so idCompMode gives two entries and the int 80 comes back as ["80"].
        QCOMPARE(pythonParseQs(config),
                 QJsonDocument::fromJson(R"({"idCompMode":["Training","AltitudeSwitch"],"idLogMode":["AlwaysOn"],
                    "idShowFlightOLED":["ShowFlightOLED"],"idAltitudeTrigger":["30"],"idLedBrightness":["80"]})")
                     .object());
        // All seven fields, the empty ones too.
        QCOMPARE(pythonParseQs(server->requests()[1].body),
                 QJsonDocument::fromJson(R"({"NameInKesto":["Blue 7&Co=ü"],"NickInKesto":["JB"],"SSID":["Home net"],
                    "WifiPass":[""],"SSID1":["Club"],"WifiPass1":[""],"TimeForConnect":["20"]})")
                     .object());
        QVERIFY(ble->commands.isEmpty());
    }

    void configLogLineHidesPasswords()
    {
        api->attachBleForOta(ble.get());
        // One key is exactly "pass", the other has it in mixed case inside a longer name, so the
        // masking has to match more than one spelling.
        ble->configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}, {"pass", "s3cret"}, {"WifiPass1", "t0p"}};
        // The password keys are missing from the returned text as well, not just masked in the
        // log: the name line is all that is left.
        QCOMPARE(blockingWait(api->getAltrovaConfig()), QStringLiteral("name_in_kesto: Blue 7\n"));
        // QJsonObject keeps its keys sorted, capitals before small letters, so WifiPass1 comes
        // first whatever order the reply was built in.
        QCOMPARE(log->linesWith(QStringLiteral("BLE config_get raw: ")),
                 QStringList{R"(BLE config_get raw: {"WifiPass1":"***","name_in_kesto":"Blue 7","pass":"***"})"});
        QVERIFY(log->linesWith(QStringLiteral("s3cret")).isEmpty());
        QVERIFY(log->linesWith(QStringLiteral("t0p")).isEmpty());
    }

    // Each row gives the traffic expected on both routes, with an empty list for a route that must
    // stay silent. The address is set in every row; the last three rows have the link up and still
    // expect an HTTP request.
    void routes_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<bool>("bleUp");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("erase over Bluetooth") << Op::erase << true << QStringList{"erase"} << QStringList{};
        QTest::newRow("erase over Wi-Fi") << Op::erase << false << QStringList{} << QStringList{"GET /erase"};
        QTest::newRow("sleep over Bluetooth") << Op::sleep << true << QStringList{"sleep"} << QStringList{};
        QTest::newRow("sleep over Wi-Fi") << Op::sleep << false << QStringList{} << QStringList{"GET /AVSleep"};
        QTest::newRow("configuration over Bluetooth") << Op::getConfig << true << QStringList{"config_get"}
                                                      << QStringList{};
        QTest::newRow("configuration over Wi-Fi") << Op::getConfig << false << QStringList{}
                                                  << QStringList{"GET /AltrovaConfig"};
        QTest::newRow("the command is Wi-Fi only") << Op::sendCommand << true << QStringList{}
                                                   << QStringList{"GET /AVSleep"};
        QTest::newRow("flash download is Wi-Fi only") << Op::downloadFlash << true << QStringList{}
                                                      << QStringList{"GET /downloadFlash"};
        QTest::newRow("repartition status is Wi-Fi only") << Op::repartitionStatus << true << QStringList{}
                                                          << QStringList{"GET /status"};
    }

    void routes()
    {
        QFETCH(Op, op);
        QFETCH(bool, bleUp);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, requests);
        // Every path is served in every row, so an action that takes the wrong route shows up in
        // paths() and not as an unrelated request error.
        server->on("/erase", FakeLoggerHttp::text("Erasing"));
        server->on("/AVSleep", FakeLoggerHttp::text("Sleeping"));
        server->on("/downloadFlash", FakeLoggerHttp::text(QByteArray(4096, '\xff'), 200, "application/octet-stream"));
        server->on("/status", FakeLoggerHttp::text(R"({"ready":true})"));
        server->on("/AltrovaConfig", FakeLoggerHttp::text("NameInKesto: Blue 7\n"));
        api->setDeviceIp(server->address());
        // With bleUp false the link is attached yet disconnected. That differs from
        // withoutWifiAddress(), where it is then not attached at all.
        ble->state = bleUp ? BleConnState::connected : BleConnState::disconnected;
        ble->configGetReply = QJsonObject{{"name_in_kesto", "Blue 7"}};
        api->attachBleForOta(ble.get());

        QCOMPARE(failureOf(run(op)), QString());
        QCOMPARE(ble->commands, commands);
        QCOMPARE(paths(), requests);
    }

    void flashAndStatusResults()
    {
        // 16384 bytes, half 0x5a and half 0xff. A download that trimmed the trailing 0xff bytes
        // would return 8192 bytes and fail the comparison.
        const QByteArray image = QByteArray(8192, '\x5a') + QByteArray(8192, '\xff');
        server->on("/downloadFlash", FakeLoggerHttp::text(image, 200, "application/octet-stream"));
        server->on("/status", FakeLoggerHttp::text(R"({"ready":true,"phase":2})"));
        api->setDeviceIp(server->address());
        QCOMPARE(blockingWait(api->downloadFlash()), image);
        QCOMPARE(blockingWait(api->getRepartitionStatus()), (QJsonObject{{"ready", true}, {"phase", 2}}));
    }

    void withoutWifiAddress_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<bool>("bleUp");
        QTest::addColumn<QString>("failure");
        // downloadFlash reports that it needs Wi-Fi whether the link is up or not. The other
        // actions share one text, which repartition status and the command give even with the link
        // attached.
        const QString gone = QStringLiteral("DeviceDisconnectedException: no WiFi IP and no BLE link");
        const QString wifi = QStringLiteral("WifiRequiredException: downloadFlash requires WiFi");
        QTest::newRow("flash download, Bluetooth up") << Op::downloadFlash << true << wifi;
        QTest::newRow("flash download, no link") << Op::downloadFlash << false << wifi;
        QTest::newRow("repartition status, Bluetooth up") << Op::repartitionStatus << true << gone;
        QTest::newRow("command, Bluetooth up") << Op::sendCommand << true << gone;
        QTest::newRow("settings save") << Op::saveConfig << false << gone;
        QTest::newRow("Wi-Fi save") << Op::saveWifi << false << gone;
        QTest::newRow("configuration") << Op::getConfig << false << gone;
        QTest::newRow("erase") << Op::erase << false << gone;
        QTest::newRow("sleep") << Op::sleep << false << gone;
    }

    void withoutWifiAddress()
    {
        QFETCH(Op, op);
        QFETCH(bool, bleUp);
        QFETCH(QString, failure);
        if (bleUp)
            api->attachBleForOta(ble.get());
        QCOMPARE(failureOf(run(op)), failure);
        QVERIFY(ble->commands.isEmpty());
        QCOMPARE(server->connectionCount(), 0);
    }

    void bluetoothActionFailuresPassOn()
    {
        api->attachBleForOta(ble.get());
        ble->eraseError = QStringLiteral("erase failed");
        ble->sleepError = QStringLiteral("sleep failed");
        QCOMPARE(failureOf(api->eraseDevice()), QStringLiteral("Exception: erase failed"));
        QCOMPARE(failureOf(api->sleepDevice()), QStringLiteral("Exception: sleep failed"));
    }

    // The target is "ui" when the name holds "_ui_" at any place and in any letter case, and "fw"
    // otherwise. "my_ui.bin" has a dot after "ui" and so counts as firmware.
    void bluetoothUpload_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("target");
        QTest::newRow("_UI_") << "Altrova_UI_1.2.bin" << "ui";
        QTest::newRow("_ui_") << "lumo_ui_v3.bin" << "ui";
        QTest::newRow("mixed case") << "x_uI_y" << "ui";
        QTest::newRow("firmware") << "Altrova_FW_3.41.bin" << "fw";
        QTest::newRow("ui without underscores") << "ui.bin" << "fw";
        QTest::newRow("one underscore") << "my_ui.bin" << "fw";
    }

    void bluetoothUpload()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, target);
        api->setDeviceIp(server->address());
        api->attachBleForOta(ble.get());
        QByteArray image(10000, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7);
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Md5).toHex());
        QList<double> progress;
        QCOMPARE(failureOf(api->uploadFirmware(image, fileName, [&progress](double p) { progress << p; })), QString());

        QCOMPARE(ble->otaImage, image);
        QCOMPARE(ble->otaMd5, md5);
        QCOMPARE(ble->otaTarget, target);
        // Progress moves in blocks of 4096 bytes: 4096 / 10000, then 8192 / 10000, and the last
        // 1808 bytes bring it to 1.0.
        QCOMPARE(progress, (QList<double>{0.4096, 0.8192, 1.0}));
        QCOMPARE(server->connectionCount(), 0);
        // "[OTA" matches both the "[OTA]" and the "[OTA-BLE]" lines. The time is 0 ms because
        // nothing moves the manual clock during the upload.
        QCOMPARE(log->linesWith(QStringLiteral("[OTA")),
                 (QStringList{"[OTA] start filename=" + fileName + " size=10000 md5=" + md5 + " transport=BLE",
                              "[OTA-BLE] target=" + target + " begin…",
                              "[OTA-BLE] device confirmed ota_end OK in 0 ms"}));
    }

    void bluetoothUploadFailure()
    {
        api->attachBleForOta(ble.get());
        ble->otaError = QStringLiteral("ota_end failed");
        // The gate must be in place before the upload starts, because it holds the upload open.
        // The clock moves 1250 ms in that time, which is the figure in the failure line.
        ble->otaGate.emplace();
        auto task = api->uploadFirmware(QByteArray(100, 'x'), QStringLiteral("fw.bin"), {});
        clock.advance(std::chrono::milliseconds(1250));
        ble->otaGate->complete();
        QCOMPARE(failureOf(std::move(task)), QStringLiteral("Exception: ota_end failed"));
        QCOMPARE(log->linesWith(QStringLiteral("[OTA-BLE] FAILED")),
                 QStringList{"[OTA-BLE] FAILED after 1250 ms: Exception: ota_end failed"});
    }

    void oneUploadAtATime()
    {
        api->attachBleForOta(ble.get());
        ble->otaGate.emplace();
        // Held by the gate, so it still has the slot when the second call comes. That call is
        // refused before it touches the link: there is one ota_begin, and the image is still the
        // one full of "x".
        auto first = api->uploadFirmware(QByteArray(100, 'x'), QStringLiteral("fw.bin"), {});
        QCOMPARE(failureOf(api->uploadFirmware(QByteArray(100, 'y'), QStringLiteral("fw.bin"), {})),
                 QStringLiteral("Bad state: A firmware upload is already running"));
        QCOMPARE(ble->commands, QStringList{"ota_begin"});
        QCOMPARE(ble->otaImage, QByteArray(100, 'x'));

        // The upload goes on when its service is gone; the link is the caller's.
        registry.reset();
        // At this point api points to a destroyed service. The upload finishes on the link alone,
        // which shows as the ota_end command.
        ble->otaGate->complete();
        QCOMPARE(failureOf(std::move(first)), QString());
        QCOMPARE(ble->commands, (QStringList{"ota_begin", "ota_end"}));

        // The failing upload and the good one after it must both use this new service; another new
        // one would start with a free slot and prove nothing about its release.
        registry = std::make_unique<ServiceRegistry>();
        registry->setClock(&clock);
        api = &registry->get<ApiService>();
        api->attachBleForOta(ble.get());
        ble->otaGate.reset();
        ble->otaError = QStringLiteral("ota_begin failed");
        QCOMPARE(failureOf(api->uploadFirmware(QByteArray(1, 'z'), QStringLiteral("fw.bin"), {})),
                 QStringLiteral("Exception: ota_begin failed"));
        ble->otaError.reset();
        // A failed upload frees the slot too.
        QCOMPARE(failureOf(api->uploadFirmware(QByteArray(1, 'z'), QStringLiteral("fw.bin"), {})), QString());
    }
};

QTEST_GUILESS_MAIN(DeviceActionsTest)
#include "tst_device_actions.moc"
