/*
 * Checks that raw SSID bytes become a sorted list of unique, printable names, and that a scan
 * copes with missing services. The table rows call wifiNetworkNames directly, while the other
 * tests wait on a scan fed by a fake backend or by NetworkManagerWifiBackend on a D-Bus
 * connection. Qt Test runs initTestCase before the tests, and that order matters: it points the
 * system bus address at a private bus carrying a mocked NetworkManager. When the mock can't start,
 * only the test that needs it is skipped.
 */
#include "services/wifi/network_manager_wifi_backend.h"
#include "services/wifi/wifi_scan_service.h"
#include "support/private_dbus.h"
#include "support/blocking_wait.h"
#include "utils/failures.h"

#include <QTest>

using Ssids = QList<QList<QByteArray>>;

namespace {

class FakeBackend final : public WifiScanBackend {
public:
    Ssids ssids;
    bool fails = false;

    QCoro::Task<Ssids> rawSsids() override
    {
        // The co_return below makes this a coroutine, so the exception is stored in the task and
        // comes out when the task is awaited, not at the call.
        if (fails)
            throw GeneralException(QStringLiteral("backend broke"));
        co_return ssids;
    }
};

// Adds Wi-Fi devices and access points to the mocked NetworkManager.
const char *const kMockPrelude = R"(
nm = b.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager')
mock = dbus.Interface(nm, 'org.freedesktop.DBus.Mock')
n = [0]
def ap(dev, ssid):
    n[0] += 1
    return mock.AddAccessPoint(dev, 'ap%d' % n[0], ssid, '00:11:22:33:44:%02d' % n[0], 2, 2412, 54000, 70, 1)
def raw_ssid(path, data):
    props = dbus.Interface(b.get_object('org.freedesktop.NetworkManager', path), 'org.freedesktop.DBus.Properties')
    props.Set('org.freedesktop.NetworkManager.AccessPoint', 'Ssid', dbus.ByteArray(data))
)";

} // namespace

class WifiScanTest : public QObject {
    Q_OBJECT

    PrivateDbus nmBus;
    // Stays false if either the bus or the template fails to start; noMockReason then holds the
    // text for the skip message.
    bool haveMock = false;
    QString noMockReason;

private slots:
    void initTestCase()
    {
        // The default scan talks to the system bus: make that the private bus,
        // before anything in this process opens it.
        if (nmBus.start(&noMockReason)) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", nmBus.address().toUtf8());
            haveMock = nmBus.startTemplate(QStringLiteral("networkmanager"),
                                           QStringLiteral("org.freedesktop.NetworkManager"), &noMockReason);
        } else {
            // A dead address keeps a default scan away from the machine's real NetworkManager.
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/altrova-test-bus");
        }
    }

    // Each row gives one inner list per interface. Control characters map by code: 0x0a becomes
    // U+240A and 0x00 becomes U+2400, whereas U+0085 and U+2028 become U+2424. A lone 0x9b is not
    // UTF-8, so it is read as U+009B and shown as U+FFFD.
    void rules_data()
    {
        QTest::addColumn<Ssids>("ssids");
        QTest::addColumn<QStringList>("expected");

        // 32 bytes is the longest SSID that 802.11 allows.
        const QByteArray name32(32, 'n');
        QTest::newRow("no wireless interface") << Ssids() << QStringList();
        QTest::newRow("an interface that sees nothing") << Ssids{{}} << QStringList();
        QTest::newRow("one network") << Ssids{{"Home"}} << QStringList{"Home"};
        QTest::newRow("a name on two interfaces comes once")
            << Ssids{{"Home", "Field"}, {"Home"}} << QStringList{"Field", "Home"};
        QTest::newRow("hidden and blank names left out")
            << Ssids{{"", "   ", "\t\r\n", "Home"}} << QStringList{"Home"};
        // Trimming has to come before the duplicate check, or " Home\t" and "Home" would both be
        // listed.
        QTest::newRow("trimmed, then unique") << Ssids{{" Home\t", "Home", "Club  "}} << QStringList{"Club", "Home"};
        QTest::newRow("32 bytes whole, 33 skipped")
            << Ssids{{name32, QByteArray(33, 'x')}} << QStringList{QString::fromLatin1(name32)};
        // '9' is 0x39, 'A' 0x41 and 'a' 0x61, so "Beta" precedes "alpha"; a locale-aware sort
        // would mix the cases.
        QTest::newRow("by character code: digits, upper, lower")
            << Ssids{{"alpha", "Beta", "Alpha", "9lives", "beta"}}
            << QStringList{"9lives", "Alpha", "Beta", "alpha", "beta"};
        QTest::newRow("valid UTF-8 is decoded") << Ssids{{"Caf\xc3\xa9"}} << QStringList{QStringLiteral("Café")};
        QTest::newRow("not UTF-8: one character per byte")
            << Ssids{{"Gar\xe7on", "\xff\xfe"}} << QStringList{QStringLiteral("Garçon"), QStringLiteral("ÿþ")};
        // 0xe9 alone is invalid UTF-8 and is read as U+00E9, the character that c3 a9 decodes to.
        // Duplicates must therefore be dropped after decoding.
        QTest::newRow("the two spellings of one name meet")
            << Ssids{{"Caf\xc3\xa9"}, {"Caf\xe9"}} << QStringList{QStringLiteral("Café")};
        QTest::newRow("32 bytes of UTF-8, 16 characters")
            << Ssids{{QByteArray("\xc3\xa9").repeated(16)}} << QStringList{QString(16, QChar(0xe9))};
        // The literal is split because 'c' is a hex digit and would otherwise extend the \x89
        // escape.
        QTest::newRow("non-ASCII sorts after ASCII")
            << Ssids{{"\xc3\x89" "clair", "apple", "Zed"}} << QStringList{"Zed", "apple", QStringLiteral("Éclair")};
        // A name is listed and may be picked: a line break in it shows as a sign.
        QTest::newRow("control characters inside show as signs")
            << Ssids{{"Home\nWiFiSSID: Evil", "a\r\nb", QByteArray("c\0d", 3), "e\xc2\x85" "f", "g\xe2\x80\xa8h", "i\x9b"}}
            << QStringList{QStringLiteral("Home\u240aWiFiSSID: Evil"), QStringLiteral("a\u240d\u240ab"),
                           QStringLiteral("c\u2400d"), QStringLiteral("e\u2424f"), QStringLiteral("g\u2424h"),
                           QStringLiteral("i\ufffd")};
        // QString::fromUtf8 drops a leading byte-order mark, so a plain call would give "Net"
        // here.
        QTest::newRow("a leading byte-order mark stays")
            << Ssids{{"\xef\xbb\xbfNet"}} << QStringList{QStringLiteral("\ufeffNet")};
    }
    void rules()
    {
        QFETCH(Ssids, ssids);
        QFETCH(QStringList, expected);
        QCOMPARE(wifiNetworkNames(ssids), expected);
    }

    void scanUsesTheBackend()
    {
        FakeBackend backend;
        backend.ssids = {{"b", "a"}, {"a"}};
        QCOMPARE(blockingWait(scanWifiNetworks(backend)), (QStringList{"a", "b"}));
    }

    void otherFailuresReachTheCaller()
    {
        FakeBackend backend;
        backend.fails = true;
        try {
            blockingWait(scanWifiNetworks(backend));
            // Reached only if nothing was thrown; QFAIL records the failure and returns.
            QFAIL("no failure");
        } catch (const AppFailure &failure) {
            QCOMPARE(failure.message(), QStringLiteral("backend broke"));
        }
    }

    // NetworkManager with two Wi-Fi devices and a wired one.
    void networkManager()
    {
        if (!haveMock)
            QSKIP(qPrintable(noMockReason));
        // The prelude's helpers must precede the calls that use them. Its counter gives each
        // access point its own name and hardware address. The last network starts as a placeholder
        // because a D-Bus string must be valid UTF-8, which a lone 0xe7 is not; raw_ssid then
        // overwrites the property with bytes. Python, not C++, reads that escape, since this is a
        // raw literal.
        QVERIFY(nmBus.script(QString::fromLatin1(kMockPrelude) + QStringLiteral(R"(
w0 = mock.AddWiFiDevice('wifi0', 'wlan0', 100)
w1 = mock.AddWiFiDevice('wifi1', 'wlan1', 100)
mock.AddEthernetDevice('eth0', 'eth0', 100)
ap(w0, 'Home')
ap(w0, '')
ap(w0, 'Café')
ap(w1, 'Home')
ap(w1, 'Zeta')
raw_ssid(ap(w1, 'placeholder'), b'Gar\xe7on')
)")));

        // The default scan, on the system bus (the private one here).
        QCOMPARE(blockingWait(scanWifiNetworks()),
                 (QStringList{QStringLiteral("Café"), QStringLiteral("Garçon"), "Home", "Zeta"}));

        // What the backend hands to the rules: one list per Wi-Fi device, raw bytes.
        NetworkManagerWifiBackend backend(nmBus.connection());
        // The empty name and the second "Home" are still present, as filtering and merging happen
        // later in the scan. The wired device adds no list.
        QCOMPARE(blockingWait(backend.rawSsids()), (Ssids{{"Home", "", "Caf\xc3\xa9"}, {"Home", "Zeta", "Gar\xe7on"}}));
    }

    void noNetworkManagerGivesNothing()
    {
        PrivateDbus emptyBus;
        QString why;
        if (!emptyBus.start(&why))
            QSKIP(qPrintable(why));
        // The bus works but nobody owns the NetworkManager name, which must give an empty result
        // instead of an exception.
        NetworkManagerWifiBackend backend(emptyBus.connection());
        QCOMPARE(blockingWait(scanWifiNetworks(backend)), QStringList());
    }

    void noBusGivesNothing()
    {
        // connectToBus doesn't throw on a bad address; it returns a connection that isn't
        // connected, and the backend has to cope with that.
        NetworkManagerWifiBackend backend(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/altrova-no-bus"), "no-bus"));
        QCOMPARE(blockingWait(scanWifiNetworks(backend)), QStringList());
    }
};

// Supplies a QCoreApplication without a GUI, so the test needs no display.
QTEST_GUILESS_MAIN(WifiScanTest)
#include "tst_wifi_scan.moc"
