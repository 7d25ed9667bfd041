// The serial transport over a scripted port: frame queue, split and joined
// frames, time-outs, input discarding, reset line timings, closed-port errors.

#include "fakes/manual_flasher_clock.h"
#include "flasher/transport/serial_transport.h"

#include <QTest>

#include <deque>
#include <functional>

using namespace std::chrono_literals;

namespace {

using Duration = FlasherClock::Duration;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Bytes that become readable at given times; every call is recorded.
class ScriptedPort final : public SerialPortIo {
public:
    explicit ScriptedPort(ManualFlasherClock &clock) : m_clock(clock) {}

    // One change of DTR ('D') or RTS ('R') with the clock's time. The defaulted equality lets a
    // whole recorded sequence be compared at once.
    struct Line {
        qint64 atMs;
        char line;
        bool on;
        bool operator==(const Line &) const = default;
    };

    // Calls must come in order of time: read() and flushInput() look at the front entry first, so
    // an early arrival queued behind a late one would be held back.
    void arrive(Duration at, const QByteArray &bytes) { m_pending.push_back({at, bytes}); }

    bool open(const QString &) override
    {
        if (failOpen)
            return false;
        m_open = true;
        return true;
    }
    QString lastError() const override { return QStringLiteral("Permission denied"); }
    bool isOpen() const override { return m_open; }
    void close() override
    {
        ++closes;
        m_open = false;
    }
    void configure(int baudRate) override { baud = baudRate; }
    void setBaudRate(int baudRate) override { baud = baudRate; }
    void setDtr(bool on) override { lines.push_back({ms(), 'D', on}); }
    void setRts(bool on) override { lines.push_back({ms(), 'R', on}); }

    // Stands in for a blocking read by moving the manual clock. With bytes due at 60 ms and a read
    // from 0 with a 50 ms time-out, the clock goes to 50 and nothing is returned; the next read
    // stops at 60 and returns them.
    QByteArray read(int maxBytes, std::chrono::milliseconds timeout) override
    {
        ++reads;
        const Duration deadline = m_clock.now() + timeout;
        if (m_pending.empty() || m_pending.front().first > deadline) {
            m_clock.advanceTo(deadline);
            return {};
        }
        m_clock.advanceTo(m_pending.front().first);
        QByteArray &bytes = m_pending.front().second;
        const QByteArray out = bytes.left(maxBytes);
        // Bytes beyond maxBytes stay at the front for the next read, and the entry goes once it is
        // empty.
        bytes.remove(0, out.size());
        if (bytes.isEmpty())
            m_pending.pop_front();
        return out;
    }
    qsizetype write(const QByteArray &bytes, std::chrono::milliseconds timeout) override
    {
        written.append(bytes);
        writeTimeouts.push_back(timeout);
        // A negative limit accepts everything. Otherwise the returned count is cut to imitate a
        // short write, although the whole block has been recorded in written.
        return writeLimit < 0 ? bytes.size() : std::min<qsizetype>(writeLimit, bytes.size());
    }
    void drain() override { ++drains; }
    void flushInput() override
    {
        ++inputFlushes;
        // Only bytes that have arrived by now are dropped; those scheduled for later still come.
        while (!m_pending.empty() && m_pending.front().first <= m_clock.now())
            m_pending.pop_front();
    }
    void flushOutput() override { ++outputFlushes; }

    bool failOpen = false;
    int baud = 0;
    int reads = 0, drains = 0, inputFlushes = 0, outputFlushes = 0, closes = 0;
    qsizetype writeLimit = -1;
    QByteArray written;
    std::vector<std::chrono::milliseconds> writeTimeouts;
    std::vector<Line> lines;

private:
    qint64 ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now()).count(); }

    ManualFlasherClock &m_clock;
    bool m_open = false;
    std::deque<std::pair<Duration, QByteArray>> m_pending;
};

// The transport owns the port, and the raw pointer is a view of it that is valid as long as the
// transport lives. The clock is declared first, so it is destroyed after the transport and port
// that use it.
struct Fixture {
    ManualFlasherClock clock;
    ScriptedPort *port;
    SerialTransport transport;

    // The clock is not constructed yet when the port is made. This works because the port's
    // constructor just stores the reference; it must not read the clock.
    Fixture() : Fixture(std::make_unique<ScriptedPort>(clock)) {}
    // Members are initialised in declaration order, so p.get() runs before p is moved into the
    // transport. With transport declared ahead of port, the pointer would be null.
    explicit Fixture(std::unique_ptr<ScriptedPort> p)
        : port(p.get()), transport(QStringLiteral("/dev/ttyUSB0"), std::move(p), &clock)
    {
    }
    qint64 ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now()).count(); }
};

QString failure(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FlasherException &error) {
        return error.toString();
    }
    return {};
}

} // namespace

// The test table stores its values as QVariant, which needs the type declared to the meta-type
// system before a column uses it.
Q_DECLARE_METATYPE(std::function<void(SerialTransport &)>)

class TstSerialTransport : public QObject {
    Q_OBJECT

private slots:
    // Opening hands the default rate to the port, and a later change reaches both the port and the
    // transport's own value. In the failing half, the port's lastError() text ends the message.
    void openConfiguresAndFails()
    {
        Fixture f;
        QCOMPARE(f.transport.baudRate(), 115200);
        f.transport.open();
        QCOMPARE(f.port->baud, 115200);
        QVERIFY(f.port->lines.empty()); // opening touches neither DTR nor RTS
        f.transport.setBaudRate(460800);
        QCOMPARE(f.port->baud, 460800);
        QCOMPARE(f.transport.baudRate(), 460800);

        Fixture failing;
        failing.port->failOpen = true;
        QCOMPARE(failure([&] { failing.transport.open(); }),
                 QStringLiteral("TransportException: No se pudo abrir el puerto /dev/ttyUSB0: Permission denied"));
        QVERIFY(!failing.transport.isOpen());
    }

    void realPortThatDoesNotExist()
    {
        SerialTransport transport(QStringLiteral("/dev/ttyALTROVA_NONE"));
        // The rest of the message depends on the system, so only the exception's type is compared.
        QVERIFY(failure([&] { transport.open(); }).startsWith(QStringLiteral("TransportException: ")));
        transport.close();
    }

    void notOpen_data()
    {
        QTest::addColumn<std::function<void(SerialTransport &)>>("call");
        using Call = std::function<void(SerialTransport &)>;
        QTest::newRow("writeCommand") << Call([](SerialTransport &t) { t.writeCommand(hex("00")); });
        QTest::newRow("readFrame") << Call([](SerialTransport &t) { t.readFrame(100ms); });
        QTest::newRow("discardInput") << Call([](SerialTransport &t) { t.discardInput(); });
        QTest::newRow("flushInput") << Call([](SerialTransport &t) { t.flushInput(); });
        QTest::newRow("flushOutput") << Call([](SerialTransport &t) { t.flushOutput(); });
        QTest::newRow("resetToBootloader") << Call([](SerialTransport &t) { t.resetToBootloader(); });
        QTest::newRow("hardReset") << Call([](SerialTransport &t) { t.hardReset(); });
        QTest::newRow("setBaudRate") << Call([](SerialTransport &t) { t.setBaudRate(460800); });
    }
    // Two closed states must give the same error: a transport that was never opened, and one
    // opened and closed again. The second must also leave the lines and the output untouched.
    void notOpen()
    {
        QFETCH(std::function<void(SerialTransport &)>, call);
        const QString expected = QStringLiteral("TransportException: El puerto serie no está abierto.");
        Fixture never;
        QCOMPARE(failure([&] { call(never.transport); }), expected);
        Fixture closed;
        closed.transport.open();
        closed.transport.close();
        QCOMPARE(failure([&] { call(closed.transport); }), expected);
        QVERIFY(closed.port->lines.empty());
        QVERIFY(closed.port->written.isEmpty());
    }

    // A close before opening does not reach the port, and of the two after it only the first does,
    // hence one recorded close.
    void closeIsIdempotent()
    {
        Fixture f;
        f.transport.close();
        QCOMPARE(f.port->closes, 0);
        f.transport.open();
        f.transport.close();
        f.transport.close();
        QCOMPARE(f.port->closes, 1);
    }

    // In c0 01 02 c0 03 04 c0 the middle END is shared, so one read yields two frames. The first
    // is returned and the second waits in the queue for the next call.
    void joinedFramesAreQueued()
    {
        Fixture f;
        f.transport.open();
        f.port->arrive(10ms, hex("c00102c00304c0"));
        QCOMPARE(f.transport.readFrame(1s), std::optional<QByteArray>(hex("0102")));
        const int reads = f.port->reads;
        QCOMPARE(f.transport.queuedFrames(), 1);
        QCOMPARE(f.transport.readFrame(0ms), std::optional<QByteArray>(hex("0304")));
        QCOMPARE(f.port->reads, reads); // served from the queue
        QCOMPARE(f.transport.readFrame(0ms), std::nullopt);
        QCOMPARE(f.port->reads, reads); // a zero time-out never reads
    }

    void splitFrameIsAssembled()
    {
        Fixture f;
        f.transport.open();
        f.port->arrive(10ms, hex("c001"));
        f.port->arrive(60ms, hex("db"));
        f.port->arrive(200ms, hex("dc02c0"));
        QCOMPARE(f.transport.readFrame(1s), std::optional<QByteArray>(hex("01c002")));
        // 200 ms is the arrival of the last piece: the wait ends with the closing END and does not
        // run on to the one-second limit.
        QCOMPARE(f.ms(), 200);
    }

    void silentPortTimesOut()
    {
        Fixture f;
        f.transport.open();
        QCOMPARE(f.transport.readFrame(120ms), std::nullopt);
        // The transport may overshoot the time-out, but by less than 50 ms.
        QVERIFY2(f.ms() >= 120 && f.ms() < 170, qPrintable(QString::number(f.ms())));
    }

    void badEscapeReachesTheCaller()
    {
        Fixture f;
        f.transport.open();
        f.port->arrive(1ms, hex("c001db00"));
        QCOMPARE(failure([&] { f.transport.readFrame(1s); }),
                 QStringLiteral("SlipException: Secuencia de escape SLIP inválida."));
        // The rest of the broken frame does not glue onto the next one.
        f.port->arrive(5ms, hex("0203c0"));
        f.port->arrive(6ms, hex("c00405c0"));
        // After the failure 02 03 must count as noise up to the next END. Were the decoder still
        // inside the broken frame, 02 03 would be returned before 04 05.
        QCOMPARE(f.transport.readFrame(1s), std::optional<QByteArray>(hex("0405")));
    }

    void discardInputDropsAPartialFrame()
    {
        Fixture f;
        f.transport.open();
        f.port->arrive(0ms, hex("c00102"));
        QCOMPARE(f.transport.readFrame(10ms), std::nullopt); // half a frame in the decoder
        f.port->arrive(100ms, hex("c0aaaac0")); // arrives while discarding
        f.transport.discardInput();
        // The half frame's read has already used 10 ms, so a listening time of 250 ms brings the
        // clock to 260. The bytes due at 100 ms fall within it and must be swallowed.
        QVERIFY(f.ms() >= 260);
        QCOMPARE(f.port->inputFlushes, 1);
        // 03 would complete the old half frame if the decoder had kept it. With the decoder
        // cleared it is noise, and 04 is the first frame.
        f.port->arrive(f.clock.now() + 5ms, hex("03c0"));
        f.port->arrive(f.clock.now() + 6ms, hex("c004c0"));
        QCOMPARE(f.transport.readFrame(1s), std::optional<QByteArray>(hex("04")));
    }

    void flushInputEmptiesTheQueue()
    {
        Fixture f;
        f.transport.open();
        // One read completes two frames: 01 is returned and 02 is queued, so the flush has
        // something to drop.
        f.port->arrive(0ms, hex("c001c002c0"));
        QVERIFY(f.transport.readFrame(1s));
        f.transport.flushInput();
        QCOMPARE(f.transport.queuedFrames(), 0);
        QCOMPARE(f.transport.readFrame(100ms), std::nullopt);
    }

    void writeCommandEncodesAndDrains()
    {
        Fixture f;
        f.transport.open();
        f.transport.writeCommand(hex("00c0"));
        QCOMPARE(f.port->written, hex("c000dbdcc0"));
        QCOMPARE(f.port->drains, 1);
        QCOMPARE(f.port->writeTimeouts.back(), 1000ms);

        // A 16 KiB block at 115200 takes about 1.4 s on the wire: the write may take twice that.
        f.transport.writeCommand(QByteArray(16384 + 24, 'a'));
        // With its two ENDs the block is 16410 bytes. At ten bits a byte this takes about 1424 ms
        // at 115200 baud, and twice that is about 2849 ms. Short commands keep the one-second
        // time-out checked above.
        QVERIFY2(f.port->writeTimeouts.back() >= 2840ms, qPrintable(QString::number(f.port->writeTimeouts.back().count())));

        // The framed command is four bytes and the port takes two. The drain count stays at 2
        // because the error is thrown before draining.
        f.port->writeLimit = 2;
        QCOMPARE(failure([&] { f.transport.writeCommand(hex("0102")); }),
                 QStringLiteral("TransportException: Escritura serie incompleta."));
        QCOMPARE(f.port->drains, 2);
    }

    void resetTimings()
    {
        using Line = ScriptedPort::Line;
        Fixture f;
        f.transport.open();
        f.transport.resetToBootloader();
        // DTR goes off and RTS on at 0, both swap at 100 ms with DTR first, and DTR is released 50
        // ms later. The order within one instant is checked too, since the lines are recorded call
        // by call.
        QCOMPARE(f.port->lines, (std::vector<Line>{{0, 'D', false}, {0, 'R', true}, {100, 'D', true},
                                                   {100, 'R', false}, {150, 'D', false}}));
        f.port->lines.clear();
        f.transport.hardReset();
        // The clock runs on from the first reset, so this one starts at 150. It holds RTS for 100
        // ms and leaves DTR alone.
        QCOMPARE(f.port->lines, (std::vector<Line>{{150, 'R', true}, {250, 'R', false}}));
    }
};

QTEST_APPLESS_MAIN(TstSerialTransport)
#include "tst_serial_transport.moc"
