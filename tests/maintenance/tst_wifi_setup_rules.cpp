// The Wi-Fi setup form's rules without a window.
#include "flows/maintenance/wifi_setup_rules.h"

#include <QTest>

// Where a slot has a partner ending in _data, Qt Test runs the partner first to fill a table, then
// calls the slot once per row. QFETCH finds a column by name and type, so a renamed or retyped
// column has to change in both slots.
class WifiSetupRulesTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        // name|initials|ssid1|pass1|ssid2|pass2|time
        QTest::addColumn<QString>("values");
        // Without a time line the time is 20, so a row can end in 20 although its text never
        // mentions a time.
        QTest::newRow("empty text") << "" << "||||||20";
        QTest::newRow("Wi-Fi keys over the plain ones")
            << "SSID: plain\nWiFiSSID: wifi\nSSID1: plain1\nWiFiSSID1: wifi1" << "||wifi||wifi1||20";
        QTest::newRow("the plain keys as fallback") << "SSID: Home\r\nSSID1: Club\r\n" << "||Home||Club||20";
        // The first colon ends the key, which leaves Jörg:1 whole; then ö is dropped rather than
        // replaced, giving Jrg:1.
        QTest::newRow("name keeps what follows a colon, without other letters")
            << QString::fromUtf8("name_in_kesto: Jörg:1\nnick_in_kesto: JÖ") << "Jrg:1|J|||||20";
        QTest::newRow("name fallbacks") << "NameInKesto: Blue 7\nNickInKesto: B7" << "Blue 7|B7|||||20";
        QTest::newRow("logger keys win") << "NameInKesto: Old\nname_in_kesto: New" << "New||||||20";
        QTest::newRow("passwords keep their colons and blanks inside")
            << "WifiPass: a:b c \nWifiPass1:x" << "|||a:b c||x|20";
        // A key that is present counts even when empty: WiFiSSID beats the later SSID: Home, and
        // TimeForConnect replaces the default 20 with nothing. Only an absent key lets the
        // fallback in.
        QTest::newRow("empty values are kept") << "TimeForConnect:\nWiFiSSID:\nSSID: Home" << "||||||";
        // The line with 9 has no colon and is skipped. A lone carriage return ends a line too, so
        // 12 and 15 are two lines and the last one stays.
        QTest::newRow("lines without a colon, later lines win")
            << "TimeForConnect 9\n\n  \nTimeForConnect: 12\rTimeForConnect: 15" << "||||||15";
        // The literal is split after \x01 because a hex escape takes in every hex digit that
        // follows, and c is one.
        QTest::newRow("tab and control characters leave the name") << "name_in_kesto: a\tb\x01" "c" << "abc||||||20";
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, values);
        const WifiSetupValues v = wifiSetupValues(text);
        QCOMPARE(QStringList({v.name, v.initials, v.ssid1, v.password1, v.ssid2, v.password2, v.connectTime})
                     .join(u'|'),
                 values);
    }

    // The cursor column is the position in the text after the edit; cursorAfter is where it has to
    // stand once refused characters are gone.
    void filterInsertion_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("cursorAfter");
        QTest::newRow("typing") << "Blu" << "Blue" << 11 << 4 << "Blue" << 4;
        QTest::newRow("a letter outside ASCII") << "Blu" << QString::fromUtf8("Blué") << 11 << 4 << "Blu" << 3;
        QTest::newRow("the twelfth character") << "Blue Glider" << "Blue Gliders" << 11 << 12 << "Blue Glider" << 11;
        // Letters are filtered before the cut: Jörgen becomes Jrgen, the limit of 4 less A and B
        // leaves room for 2, so Jr goes in and the cursor ends at 1 + 2 = 3. Cutting first would
        // leave only J.
        QTest::newRow("a paste cut to the room left")
            << "AB" << QString::fromUtf8("AJörgenB") << 4 << 7 << "AJrB" << 3;
        QTest::newRow("a paste in the middle keeps the cursor after it")
            << "abef" << "abcdef" << 11 << 4 << "abcdef" << 4;
        // The value already has 16 characters against a limit of 11. The room left counts as none,
        // and the old text is not cut down to the limit.
        QTest::newRow("a longer value from the logger takes no more")
            << "Glider number 12" << "Glider number 123" << 11 << 17 << "Glider number 12" << 16;
        QTest::newRow("a longer value from the logger may shrink")
            << "Glider number 12" << "Glider numbr 12" << 11 << 11 << "Glider numbr 12" << 11;
        QTest::newRow("a selection replaced") << "abcd" << "aXYd" << 4 << 3 << "aXYd" << 3;
        // The replaced letters free their room: without bc, two of the four places are open, so
        // WXYZ is cut to WX.
        QTest::newRow("a selection replaced by too much") << "abcd" << "aWXYZd" << 4 << 5 << "aWXd" << 3;
        // Comparing from the front and from the back both match the same letters here, so the two
        // matches must not overlap; exactly one a counts as new.
        QTest::newRow("a repeated letter") << "aa" << "aaa" << 3 << 3 << "aaa" << 3;
        QTest::newRow("emoji") << "" << QString::fromUtf8("a😀b") << 11 << 4 << "ab" << 2;
        QTest::newRow("tab") << "" << "a\tb" << 11 << 3 << "ab" << 2;
    }
    void filterInsertion()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, maxLength);
        QFETCH(int, cursor);
        QFETCH(QString, result);
        QFETCH(int, cursorAfter);
        // The leading :: reaches the function under test, since the slot of the same name hides
        // it. The cursor goes in and comes back through the pointer, so it is compared only after
        // this call.
        QCOMPARE(::filterInsertion(before, after, maxLength, &cursor), result);
        QCOMPARE(cursor, cursorAfter);
    }

    void connectTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        const QString range = QStringLiteral("Must be between 5 and 30");
        // Empty text and a single blank get different messages, so emptiness is decided before
        // blanks are trimmed.
        QTest::newRow("empty") << "" << "Required";
        QTest::newRow("blank") << " " << range;
        QTest::newRow("4") << "4" << range;
        QTest::newRow("31") << "31" << range;
        QTest::newRow("abc") << "abc" << range;
        QTest::newRow("1 0") << "1 0" << range;
        QTest::newRow("negative") << "-10" << range;
        QTest::newRow("decimal") << "10.5" << range;
        QTest::newRow("5") << "5" << "";
        QTest::newRow("30") << "30" << "";
        // A leading zero, a plus sign and outer blanks are accepted, while the blank inside 1 0 is
        // not skipped to make 10.
        QTest::newRow("05") << "05" << "";
        QTest::newRow("+10") << "+10" << "";
        QTest::newRow("blanks around") << " 20 " << "";
    }
    void connectTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        QCOMPARE(connectTimeError(text).value_or(QString()), error);
    }

    // What each text field refuses on save; the name rule is printable ASCII.
    void fieldProblems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");     // the problems for the name, network name and password,
        QTest::addColumn<QString>("network");  // "" when the text is fit to send
        QTest::addColumn<QString>("password");
        const QString control = QStringLiteral("control");
        const QString ascii = QStringLiteral("ascii");
        const auto row = [&](const char *tag, const QString &text, const QString &name, const QString &network,
                             const QString &password) { QTest::newRow(tag) << text << name << network << password; };
        row("plain", "Home net 5", "", "", "");
        // In the line format that parse() covers, the text after the break would be read as a
        // WiFiSSID line of its own.
        row("LF", "Home\nWiFiSSID: Evil", ascii, control, control);
        row("CR", "a\rb", ascii, control, control);
        row("CRLF", "a\r\nb", ascii, control, control);
        row("trailing LF", "Home\n", ascii, control, control);
        row("VT", "a\vb", ascii, control, control);
        row("FF", "a\fb", ascii, control, control);
        row("tab", "a\tb", ascii, control, control);
        row("NUL", QString(QChar(0)) + "a", ascii, control, control);
        row("DEL", "a\x7f" "b", ascii, control, control);
        row("NEL", QString::fromUtf8("a\u0085b"), ascii, control, control);
        // Unicode classes this and the next one as separators, not as control characters, so a
        // test for the control category alone would let them through.
        row("line separator", QString::fromUtf8("a\u2028b"), ascii, control, control);
        row("paragraph separator", QString::fromUtf8("a\u2029b"), ascii, control, control);
        // How a scanned or Bluetooth value shows a control character.
        row("sign of a line feed", QString::fromUtf8("Home\u240aX"), ascii, control, control);
        row("sign of a newline", QString::fromUtf8("Home\u2424X"), ascii, control, control);
        // Half of a pair from a JSON escape: no character, and no UTF-8 form ("?" on the wire).
        row("lone high surrogate", "a" + QString(QChar(0xD800)) + "b", ascii, control, control);
        row("lone low surrogate", "a" + QString(QChar(0xDC00)) + "b", ascii, control, control);
        row("high surrogate at the end", "Home" + QString(QChar(0xDBFF)), ascii, control, control);
        row("low surrogate first", QString(QChar(0xDFFF)) + "Home", ascii, control, control);
        row("a pair the wrong way round", QString(QChar(0xDC00)) + QChar(0xD800), ascii, control, control);
        row("a whole pair", QString::fromUtf8("Home 😀"), ascii, "", "");
        row("accented letter", QString::fromUtf8("Café"), ascii, "", "");
        row("32 bytes", QString(32, u'x'), "", "", "");
        // The password column stays empty: the 32-byte limit holds for the network name only.
        row("33 bytes", QString(33, u'x'), "", "long", "");
        // 11 characters of two bytes each fit; 17 do not.
        row("16 letters of 2 bytes", QString(16, QChar(0xE9)), ascii, "", "");
        // The limit counts UTF-8 bytes: 16 × 2 = 32 just fits, while 17 × 2 = 34 is too long with
        // only 17 characters.
        row("17 letters of 2 bytes", QString(17, QChar(0xE9)), ascii, "long", "");
    }
    void fieldProblems()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QString, network);
        QFETCH(QString, password);
        // No problem becomes an empty string, which matches the empty columns. A value outside the
        // three cases falls through to "?", which no row expects, so it fails the test.
        const auto shown = [](std::optional<FieldProblem> p) -> QString {
            if (!p)
                return {};
            switch (*p) {
            case FieldProblem::notAscii: return QStringLiteral("ascii");
            case FieldProblem::controlCharacter: return QStringLiteral("control");
            case FieldProblem::tooLong: return QStringLiteral("long");
            }
            return QStringLiteral("?");
        };
        QCOMPARE(shown(nameProblem(text)), name);
        QCOMPARE(shown(networkNameProblem(text)), network);
        QCOMPARE(shown(passwordProblem(text)), password);
    }

    void formOrder()
    {
        const WifiSetupValues v{"", "", "", "", "Club", "", " 20 "};
        const FormFields form = wifiSetupForm(v);
        QStringList shown;
        for (const auto &[key, value] : form)
            shown << key + u'=' + value.toString();
        // Empty fields keep their keys and the blanks around 20 are passed on untrimmed. The outer
        // parentheses stop the macro from splitting the list at its commas.
        QCOMPARE(shown, (QStringList{"NameInKesto=", "NickInKesto=", "SSID=", "WifiPass=", "SSID1=Club", "WifiPass1=",
                                     "TimeForConnect= 20 "}));
        // toString() above would also turn a number into matching text, so the stored type is
        // checked separately.
        for (const auto &[key, value] : form)
            QCOMPARE(value.typeId(), int(QMetaType::QString));
    }
};

// No application object is created, which suffices while the rules are plain function calls; a
// test that needs an event loop needs another main macro.
QTEST_APPLESS_MAIN(WifiSetupRulesTest)
#include "tst_wifi_setup_rules.moc"
