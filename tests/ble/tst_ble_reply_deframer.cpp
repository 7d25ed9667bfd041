/*
 * Checks how a BleReplyDeframer turns notifications into replies: bytes between STX (0x02) and ETX
 * (0x03), or a flat JSON object that comes without a frame. The table rows run through feed(),
 * which gives each row a fresh deframer, feeds it the notifications in order and compares both
 * what came out and what the deframer still holds. Two further tests cover what a row cannot
 * express: reset() in the middle of a frame, and the size bound with the state an overflow leaves
 * behind.
 */
#include "services/ble/ble_reply_deframer.h"

#include <QTest>

using Frames = QList<QByteArray>;

class TstBleReplyDeframer : public QObject {
    Q_OBJECT
private slots:
    void feed_data();
    void feed();
    void resetDropsPartialFrame();
    void frameHasABound();
};

// The literals break off after \x02 where a letter from A to F follows, because a C++ hex escape
// takes in all hex digits after it: \x02ABC in one literal would be a single escape out of range,
// not four bytes. A literal becomes a QByteArray only up to its first NUL, so a row with a zero
// byte would need an explicit length.
void TstBleReplyDeframer::feed_data()
{
    QTest::addColumn<QList<QByteArray>>("notifications");
    QTest::addColumn<Frames>("frames");       // every frame closed, over all notifications
    QTest::addColumn<QByteArray>("unframed"); // the last notification's unframed reply, "" for none
    QTest::addColumn<QByteArray>("partial");  // what an open frame holds at the end
    QTest::addColumn<bool>("inFrame");

    QTest::newRow("one frame") << QList<QByteArray>{"\x02" "ABC\x03"} << Frames{"ABC"} << QByteArray() << QByteArray()
                               << false;
    QTest::newRow("split frame") << QList<QByteArray>{"\x02" "AB", "C\x03"} << Frames{"ABC"} << QByteArray()
                                 << QByteArray() << false;
    QTest::newRow("open frame") << QList<QByteArray>{"\x02" "AB", "CD"} << Frames{} << QByteArray() << QByteArray("ABCD")
                                << true;
    QTest::newRow("second STX restarts") << QList<QByteArray>{"\x02" "A\x02" "B\x03"} << Frames{"B"} << QByteArray()
                                         << QByteArray() << false;
    QTest::newRow("ETX without frame") << QList<QByteArray>{"A\x03"} << Frames{} << QByteArray() << QByteArray() << false;
    QTest::newRow("bytes outside frames") << QList<QByteArray>{"xy\x02" "A\x03" "zz"} << Frames{"A"} << QByteArray()
                                          << QByteArray() << false;
    QTest::newRow("two frames in one") << QList<QByteArray>{"\x02" "A\x03\x02" "B\x03"} << Frames{"A", "B"}
                                       << QByteArray() << QByteArray() << false;
    // Frames{""} expects one frame without bytes; Frames{} would expect no frame.
    QTest::newRow("empty frame") << QList<QByteArray>{"\x02\x03"} << Frames{""} << QByteArray() << QByteArray() << false;
    // The four bytes between STX and ETX come out as they went in: unstuffing is not the
    // deframer's work.
    QTest::newRow("stuffed bytes pass") << QList<QByteArray>{"\x02\x7d\x22\x7d\x23\x03"} << Frames{"\x7d\x22\x7d\x23"}
                                        << QByteArray() << QByteArray() << false;
    QTest::newRow("frame then open frame") << QList<QByteArray>{"\x02" "A\x03\x02" "BC"} << Frames{"A"} << QByteArray()
                                           << QByteArray("BC") << true;
    // The middle notification is a complete flat object by itself, but inside an open frame it is
    // just more content.
    QTest::newRow("frame spans three") << QList<QByteArray>{"\x02{\"x\":", "{\"y\":1}", "}\x03"}
                                       << Frames{"{\"x\":{\"y\":1}}"} << QByteArray() << QByteArray() << false;
    QTest::newRow("flat unframed JSON") << QList<QByteArray>{"{\"ok\":true,\"n\":2}"} << Frames{}
                                        << QByteArray("{\"ok\":true,\"n\":2}") << QByteArray() << false;
    QTest::newRow("unframed with tail") << QList<QByteArray>{"{\"a\":1}junk"} << Frames{} << QByteArray("{\"a\":1}")
                                        << QByteArray() << false;
    // Valid JSON, but the value of a is itself an object, so it does not count as a reply, unlike
    // the flat {"ok":true,"n":2} above.
    QTest::newRow("nested unframed is no reply") << QList<QByteArray>{"{\"a\":{\"b\":1}}"} << Frames{} << QByteArray()
                                                 << QByteArray() << false;
    // Outside a frame nothing is joined across notifications, so "1}" is judged alone.
    QTest::newRow("unframed split is no reply") << QList<QByteArray>{"{\"a\":", "1}"} << Frames{} << QByteArray()
                                                << QByteArray() << false;
    QTest::newRow("not JSON") << QList<QByteArray>{"{nope}"} << Frames{} << QByteArray() << QByteArray() << false;
    // C3 begins a two-byte UTF-8 sequence and 28 cannot continue one. Inside a frame the same
    // bytes pass, see the last row.
    QTest::newRow("unframed invalid UTF-8") << QList<QByteArray>{"{\"a\":\"\xC3\x28\"}"} << Frames{} << QByteArray()
                                            << QByteArray() << false;
    QTest::newRow("JSON inside an open frame") << QList<QByteArray>{"\x02", "{\"a\":1}"} << Frames{} << QByteArray()
                                               << QByteArray("{\"a\":1}") << true;
    QTest::newRow("JSON opening a frame") << QList<QByteArray>{"{\"a\":1}\x02" "B"} << Frames{} << QByteArray()
                                          << QByteArray("B") << true;
    QTest::newRow("invalid UTF-8 frame kept as bytes") << QList<QByteArray>{"\x02" "A\xC3\x28" "B\x03"}
                                                       << Frames{"A\xC3\x28" "B"} << QByteArray() << QByteArray()
                                                       << false;
}

void TstBleReplyDeframer::feed()
{
    QFETCH(QList<QByteArray>, notifications);
    QFETCH(Frames, frames);
    QFETCH(QByteArray, unframed);
    QFETCH(QByteArray, partial);
    QFETCH(bool, inFrame);

    BleReplyDeframer deframer;
    Frames seen;
    std::optional<QByteArray> lastUnframed;
    for (const QByteArray &n : notifications) {
        const auto out = deframer.feed(n);
        seen += out.frames;
        // Overwritten on each pass while the frames add up, so only the last notification's
        // unframed reply is compared.
        lastUnframed = out.unframed;
    }
    QCOMPARE(seen, frames);
    QCOMPARE(lastUnframed.value_or(QByteArray()), unframed);
    // value_or() makes "no reply" and "empty reply" look alike; this line tells them apart.
    QCOMPARE(lastUnframed.has_value(), !unframed.isEmpty());
    QCOMPARE(deframer.partial(), partial);
    QCOMPARE(deframer.inFrame(), inFrame);
}

void TstBleReplyDeframer::resetDropsPartialFrame()
{
    BleReplyDeframer deframer;
    // Had reset() kept the bytes, the later ETX would close "ABC"; had it kept only the open
    // state, "C".
    deframer.feed("\x02" "AB");
    deframer.reset();
    QVERIFY(!deframer.inFrame());
    QVERIFY(deframer.partial().isEmpty());
    // The rest of the old frame is no frame of its own.
    QCOMPARE(deframer.feed("C\x03").frames, Frames{});
}

void TstBleReplyDeframer::frameHasABound()
{
    BleReplyDeframer deframer;
    const QByteArray block(1024 * 1024, 'x');
    QVERIFY(!deframer.feed("\x02").overflowed);
    // Lands exactly on the bound only while kMaxFrameBytes is a multiple of the 1 MiB block. The
    // STX does not count towards it.
    for (qsizetype fed = 0; fed < BleReplyDeframer::kMaxFrameBytes; fed += block.size())
        QVERIFY(!deframer.feed(block).overflowed);
    QCOMPARE(deframer.partial().size(), BleReplyDeframer::kMaxFrameBytes);
    // A frame of exactly the bound still closes.
    QCOMPARE(deframer.feed("\x03").frames.value(0).size(), BleReplyDeframer::kMaxFrameBytes);

    deframer.feed("\x02");
    for (qsizetype fed = 0; fed < BleReplyDeframer::kMaxFrameBytes; fed += block.size())
        deframer.feed(block);
    // The y is the first byte past the bound and costs the whole frame, so the ETX in the same
    // notification has nothing to close.
    const auto past = deframer.feed("yz\x03");
    QVERIFY(past.overflowed);
    QVERIFY(past.frames.isEmpty());
    QVERIFY(!deframer.inFrame());
    QVERIFY(deframer.partial().isEmpty());
    // The stream goes on with the next frame.
    QCOMPARE(deframer.feed("\x02" "ok\x03").frames, Frames{"ok"});
}

QTEST_GUILESS_MAIN(TstBleReplyDeframer)
#include "tst_ble_reply_deframer.moc"
