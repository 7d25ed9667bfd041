#include "fakes/manual_clock.h"
#include "support/task_results.h"
#include "utils/http/tcp_connection.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace std::chrono_literals;

// The connection over the Qt Network socket, against a loopback peer
// that the test drives byte by byte.
class TcpConnectionTest : public QObject {
    Q_OBJECT

    ManualClock clock;
    QTcpServer server;
    std::unique_ptr<TcpConnection> connection;
    QTcpSocket *peer = nullptr;

private slots:
    void init()
    {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connection = std::make_unique<TcpConnection>(clock);
        blockingWait(connection->connectToHost(QStringLiteral("127.0.0.1"), server.serverPort(), std::nullopt), 10s);
        QTRY_VERIFY(server.hasPendingConnections());
        peer = server.nextPendingConnection();
        QVERIFY(peer);
    }

    void cleanup()
    {
        connection.reset();
        delete peer;
        peer = nullptr;
        server.close();
    }

    // A close that comes while a read waits ends the stream: the read gives an
    // empty block, and no failure (a reply ended by the close is whole).
    void closeDuringAReadEndsTheStream()
    {
        auto read = connection->read(std::nullopt);
        QTest::qWait(20);
        peer->disconnectFromHost();
        QCOMPARE(blockingWait(std::move(read), 10s), QByteArray());
        QVERIFY(connection->peerClosed());
    }

    // Bytes the peer sent before closing are read first.
    void bytesBeforeTheCloseAreRead()
    {
        peer->write("last words");
        peer->flush();
        peer->disconnectFromHost();
        QByteArray got;
        for (QByteArray block; !(block = blockingWait(connection->read(std::nullopt), 10s)).isEmpty();)
            got += block;
        QCOMPARE(got, QByteArray("last words"));
        QVERIFY(connection->peerClosed());
    }

    // The connection dropped by its owner while a read waits: the read ends as
    // cancelled, and the peer sees the connection go.
    void destroyedDuringAReadCancelsIt()
    {
        auto read = connection->read(std::nullopt);
        QTest::qWait(20);
        connection.reset();
        HttpFailure failure(HttpFailureKind::unknown, {});
        QVERIFY(as(errorOf(std::move(read)), failure));
        QCOMPARE(failure.kind(), HttpFailureKind::cancel);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    }

    void writeReachesThePeer()
    {
        blockingWait(connection->write(QByteArray(256 * 1024, 'w'), std::nullopt), 10s);
        // Both sockets live on this thread: the event loop must run while the
        // peer reads, or the writer's buffered rest never reaches the kernel.
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= 256 * 1024, 10000);
        QCOMPARE(got, QByteArray(256 * 1024, 'w'));
    }
};

QTEST_GUILESS_MAIN(TcpConnectionTest)
#include "tst_tcp_connection.moc"
