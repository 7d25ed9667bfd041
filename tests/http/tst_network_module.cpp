#include "fakes/manual_clock.h"
#include "services/wifi/discovery_network.h"
#include "support/task_results.h"
#include "utils/http/http_client.h"

#include <QTcpServer>
#include <QTest>

namespace {
const QString kCannotOpen = QStringLiteral("the network module cannot be opened: ");
}

// This program exports nothing, so the network module cannot bind here: every
// connection and every discovery call must fail with the reason, and nothing
// must reach the network or crash.
class NetworkModuleTest : public QObject {
    Q_OBJECT
private slots:
    void connectionsFailWithTheReason()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        ManualClock clock;
        HttpClient client(clock);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/status").arg(server.serverPort()));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const QString failure = failureOf(client.get(url));
            QVERIFY2(failure.contains(kCannotOpen), qPrintable(failure));
        }
        QTest::qWait(50);
        QVERIFY(!server.hasPendingConnections());
    }

    void discoveryFailsWithTheReason()
    {
        SystemDiscoveryNetwork network;
        const QString failure = failureOf(network.resolve(QStringLiteral("localhost")));
        QVERIFY2(failure.contains(kCannotOpen), qPrintable(failure));
        QVERIFY_THROWS_EXCEPTION(GeneralException, network.interfaceAddresses());
    }
};

QTEST_GUILESS_MAIN(NetworkModuleTest)
#include "tst_network_module.moc"
