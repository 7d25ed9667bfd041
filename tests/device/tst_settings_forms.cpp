// The configuration text rendered from the Bluetooth reply (and read back by
// the two forms), and the two web forms mapped to the keys the logger takes
// over Bluetooth.
#include "flows/maintenance/altrova_settings_rules.h"
#include "flows/maintenance/wifi_setup_rules.h"
#include "services/device/altrova_config_text.h"
#include "services/device/settings_forms.h"
#include "utils/visible_controls.h"

#include <QJsonDocument>

#include <cmath>
#include <QTest>

// These tests feed fixed Bluetooth replies and web form contents to the rendering and mapping
// functions and compare the complete output text. One group turns a reply into configuration text
// and sends that text back through its readers, so that renderer and parsers are held to the same
// line format. The other group turns form fields into the JSON keys sent to the logger. Cases sit
// in the _data slots as table rows, and the slot of the same name without the suffix runs once per
// row. Form contents travel through those tables as a column, which is why their type is
// registered with Qt's meta-type system here.
Q_DECLARE_METATYPE(FormFields)

namespace {

// Text that does not parse gives an empty object instead of an error, so a typing slip in a row's
// JSON shows up as missing lines in the result, not as a parse failure.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// An ordered_json keeps its keys in the order of insertion and dump() writes them without spaces,
// so comparing this text checks the order of the keys as well as their values.
QString dump(const nlohmann::ordered_json &j)
{
    return QString::fromStdString(j.dump());
}

} // namespace

class SettingsFormsTest : public QObject {
    Q_OBJECT

private slots:
    // QJsonObject sorts its keys by name, so the order in a row's JSON never reaches the renderer.
    // The line order expected here has to come from the renderer's own fixed list.
    void renderConfigGet_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("text");
        // Two loose values in one reply: the text "3" counts as orientation 3 and gives flat,
        // while the number 1 does not count as true, so FAImode is n.
        QTest::newRow("four keys") << QByteArray(R"({"av_orientation":"3","fai_mode":1,"training":true,"name_in_kesto":"Blue 7"})")
                                   << "name_in_kesto: Blue 7\nTraining: y\nFAImode: n\nAVOrientation: flat\n";
        // Orientation 2 gives vertical and 80.0 is written as 80, without a fraction.
        // AtitudeLoggingSetting is the exact key expected in the text, so its spelling must stay
        // as it is.
        QTest::newRow("every key, in the fixed order")
            << QByteArray(R"({"av_orientation":2,"dark_mode":false,"show_flight_oled":true,"led_brightness":80.0,
                "time_trigger":5,"alt_trigger":1.5,"altitude_switch":true,"altitude_logging_setting":2,
                "altitude_logging":true,"motor_logging":false,"motor_enable":true,"always_on":true,"fai_mode":false,
                "training":true,"time_for_connect":20,"ssid1":"Club","ssid":"Home net","nick_in_kesto":"JB",
                "name_in_kesto":"Blue 7"})")
            << "name_in_kesto: Blue 7\nnick_in_kesto: JB\nSSID: Home net\nSSID1: Club\nTimeForConnect: 20\n"
               "Training: y\nFAImode: n\nAlwaysOn: y\nEmergencyMotorEnable: y\nMotorLogging: n\nAltitudeLogging: y\n"
               "AtitudeLoggingSetting: 2\nAltitudeSwitch: y\nAltitudeTrigger: 1.5\nTimeTrigger: 5\nLedBrightness: 80\n"
               "ShowFlightOLED: y\nDarkMode: n\nAVOrientation: vertical\n";
        // Switches are strict where the orientation is lenient: the text "true", the text "y" and
        // the number 1 are all rendered as n, since none of them is the JSON value true.
        QTest::newRow("only true is y") << QByteArray(R"({"training":"true","dark_mode":"y","always_on":1})")
                                        << "Training: n\nAlwaysOn: n\nDarkMode: n\n";
        QTest::newRow("orientation 3 as number") << QByteArray(R"({"av_orientation":3})") << "AVOrientation: flat\n";
        // An orientation that is present but is neither 3 nor "3" falls back to vertical, even
        // when its text is the very word the renderer would write.
        QTest::newRow("orientation text flat is not 3") << QByteArray(R"({"av_orientation":"flat"})")
                                                        << "AVOrientation: vertical\n";
        QTest::newRow("no orientation, no line") << QByteArray(R"({"led_brightness":80})") << "LedBrightness: 80\n";
        // Null is treated like a missing key. The password keys are dropped whatever their value,
        // so the text can be shown without them.
        QTest::newRow("null values and passwords leave no line")
            << QByteArray(R"({"ssid":null,"pass":"secret","pass1":"x","WifiPass":"y","ssid1":"Club"})") << "SSID1: Club\n";
        QTest::newRow("empty reply") << QByteArray("{}") << "";
        // The nearest double to 0.1 has a long decimal expansion. The renderer must write the
        // shortest digits that read back as the same double.
        QTest::newRow("a fraction in its shortest form") << QByteArray(R"({"led_brightness":0.1})")
                                                         << "LedBrightness: 0.1\n";
        // An empty text is not a null: it keeps its line, with the space after the colon. A value
        // of an unexpected type, such as true for a time, is passed on as it stands instead of
        // being dropped.
        QTest::newRow("values as their JSON text") << QByteArray(R"({"time_for_connect":true,"nick_in_kesto":"","alt_trigger":-3})")
                                                   << "nick_in_kesto: \nTimeForConnect: true\nAltitudeTrigger: -3\n";
    }

    void renderConfigGet()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, text);
        QCOMPARE(renderConfigGetReply(object(reply)), text);
    }

    // A name or network name that holds a line break would otherwise set any
    // other key of the text: the settings tab would show it and save it.
    void valuesStayOnTheirLine_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::addColumn<QString>("sign");
        // The separator is passed as a QString because several rows need characters that a plain C
        // string cannot carry, while the signs are UTF-8 literals decoded here.
        const auto row = [](const char *tag, const QString &separator, const char *sign) {
            QTest::newRow(tag) << separator << QString::fromUtf8(sign);
        };
        // The sign for a control character below 0x20 is its code plus 0x2400: LF, 0x0A, becomes
        // U+240A.
        row("LF", "\n", "\u240a");
        row("CR", "\r", "\u240d");
        // A pair is not merged into one break. Both characters get their own sign, so the length
        // of the text stays the same.
        row("CRLF", "\r\n", "\u240d\u240a");
        row("VT", "\v", "\u240b");
        row("FF", "\f", "\u240c");
        // NEL, U+2028 and U+2029 break lines for many Unicode-aware readers but have no picture of
        // their own in the 0x2400 range, so they share the general newline sign.
        row("NEL", QString(QChar(0x85)), "\u2424");
        row("line separator", QString(QChar(0x2028)), "\u2424");
        row("paragraph separator", QString(QChar(0x2029)), "\u2424");
        // Built from a QChar because the literal "\0" would convert to an empty string and the row
        // would test nothing.
        row("NUL", QString(QChar(0)), "\u2400");
        row("tab", "\t", "\u2409");
        row("DEL", "\x7f", "\u2421");
        // Characters without a fitting sign, here a C1 control and half of a surrogate pair,
        // become the replacement character U+FFFD.
        row("another C1 control", QString(QChar(0x9B)), "\ufffd");
        row("lone surrogate", QString(QChar(0xD800)), "\ufffd");
    }
    // Plants whole "key: value" lines inside two values and checks that rendering folds them into
    // the line of the value they came in. The name reader stops at the next colon, so it yields
    // "Glider", the sign and "LedBrightness", and nothing after that.
    void valuesStayOnTheirLine()
    {
        QFETCH(QString, separator);
        QFETCH(QString, sign);
        // The two planted keys test different failures. LedBrightness is absent from the reply, so
        // finding it at all means a leak; AltitudeTrigger is really 120, so reading 999 means that
        // the planted line won.
        const QString name = QStringLiteral("Glider") + separator + QStringLiteral("LedBrightness: 5") + separator
                             + QStringLiteral("AltitudeTrigger: 999");
        const QString ssid = QStringLiteral("Home") + separator + QStringLiteral("WiFiSSID: Evil") + separator
                             + QStringLiteral("WifiPass: x");
        // Built in memory, not parsed from JSON text, so NUL and lone surrogates need no escaping
        // on their way to the renderer.
        const QJsonObject reply{{"name_in_kesto", name}, {"ssid", ssid}, {"alt_trigger", 120}};
        const QString text = renderConfigGetReply(reply);
        const QString shownName = QStringLiteral("Glider") + sign + QStringLiteral("LedBrightness: 5") + sign
                                  + QStringLiteral("AltitudeTrigger: 999");
        const QString shownSsid = QStringLiteral("Home") + sign + QStringLiteral("WiFiSSID: Evil") + sign
                                  + QStringLiteral("WifiPass: x");
        QCOMPARE(text, QStringLiteral("name_in_kesto: ") + shownName + QStringLiteral("\nSSID: ") + shownSsid
                           + QStringLiteral("\nAltitudeTrigger: 120\n"));

        // Read back as it is rendered, by every reader of the text.
        QCOMPARE(configTextName(text), std::optional<QString>(QStringLiteral("Glider") + sign + QStringLiteral("LedBrightness")));
        const AltrovaSettings settings = parseAltrovaConfig(text);
        QVERIFY(!settings.hasLedBrightness);
        QCOMPARE(settings.altitudeTrigger, QStringLiteral("120"));
        // The text's SSID line fills ssid1 of the Wi-Fi form. The password must stay empty
        // although "WifiPass: x" stands inside that network name.
        const WifiSetupValues wifi = wifiSetupValues(text);
        QCOMPARE(wifi.ssid1, shownSsid);
        QCOMPARE(wifi.password1, QString());

        // The settings tab's save holds what the logger holds; the Wi-Fi form
        // refuses the network name as it is.
        const FormFields form = altrovaSettingsForm(settings);
        // Collected in form order, so an index found in keys is also the index of the same field
        // in form.
        QStringList keys;
        for (const auto &[key, value] : form)
            keys << key;
        // A setting missing from the reply must be missing from the form too, or saving would send
        // the logger a value it never reported.
        QVERIFY(!keys.contains(QStringLiteral("idLedBrightness")));
        QCOMPARE(form.at(keys.indexOf(QStringLiteral("idAltitudeTrigger"))).second.toString(), QStringLiteral("120"));
        QCOMPARE(networkNameProblem(wifi.ssid1), std::optional<FieldProblem>(FieldProblem::controlCharacter));
    }

    void fieldWithControlCharacter_data()
    {
        QTest::addColumn<FormFields>("form");
        QTest::addColumn<QString>("field"); // empty: fit to send
        QTest::newRow("plain texts, numbers and lists")
            << FormFields{{"SSID", "Home net"}, {"idLedBrightness", 80}, {"idLogMode", QStringList{"AlwaysOn"}}} << "";
        // Rendered as text, this password would begin a second line and set WifiPass1 as well.
        QTest::newRow("LF in a text") << FormFields{{"SSID", "Home"}, {"WifiPass", "a\nWifiPass1: b"}} << "WifiPass";
        QTest::newRow("CR in a number field's text") << FormFields{{"idAltitudeTrigger", "5\rLedBrightness: 7"}}
                                                     << "idAltitudeTrigger";
        // Lists are searched item by item: the first item is fine and the second one condemns the
        // field.
        QTest::newRow("a line separator in a list")
            << FormFields{{"idCompMode", QVariantList{"Training", QString(QChar(0x2028))}}} << "idCompMode";
        QTest::newRow("the name given by another caller")
            << FormFields{{"idShowFlightOLED", "ShowFlightOLED"}, {"name_in_kesto", "a\tb"}} << "name_in_kesto";
        QTest::newRow("a lone surrogate in a number field's text")
            << FormFields{{"idAltitudeTrigger", QString(QStringLiteral("12") + QChar(0xD800))}} << "idAltitudeTrigger";
        // The emoji is stored as two QChars, a high and a low surrogate. Testing the QChars one at
        // a time would wrongly reject it; a surrogate is a problem only without its partner.
        QTest::newRow("a whole pair") << FormFields{{"SSID", QString::fromUtf8("Home 😀")}} << "";
        // A sign is text like any other here: the form's fields refuse it.
        QTest::newRow("a visible sign") << FormFields{{"SSID", QString::fromUtf8("Home\u240a")}} << "";
    }
    // The leading :: selects the free function, because inside the class the plain name means this
    // slot. No offending field comes back as an empty optional, which is compared as the empty
    // text of the rows.
    void fieldWithControlCharacter()
    {
        QFETCH(FormFields, form);
        QFETCH(QString, field);
        QCOMPARE(::fieldWithControlCharacter(form).value_or(QString()), field);
    }

    // Keys match whatever their case, and inside nested objects and arrays too, while ssid stays
    // readable. The expected text is in QJsonObject's sorted order, where capitals come first, so
    // WiFiPASS1 precedes list.
    void redactedReply()
    {
        const QString line = redactedReplyText(object(
            R"({"ssid":"Home","pass":"s3cret","WiFiPASS1":"other","nested":{"Password":"p4ss"},"list":[{"pass":"x"}]})"));
        QCOMPARE(line, QStringLiteral(R"({"WiFiPASS1":"***","list":[{"pass":"***"}],"nested":{"Password":"***"},"pass":"***","ssid":"Home"})"));
    }

    void configSet_data()
    {
        QTest::addColumn<FormFields>("form");
        QTest::addColumn<QString>("json");
        // The nine switches and av_orientation are written even when the form lacks them, as false
        // and 2. Numbers and the name appear when the form supplies a usable value.
        QTest::newRow("FAI and altitude switch, brightness 80")
            << FormFields{{"idCompMode", QStringList{"FAIMode", "AltitudeSwitch"}}, {"idLedBrightness", 80}}
            << R"({"training":false,"fai_mode":true,"altitude_switch":true,"always_on":false,"motor_logging":false,)"
               R"("altitude_logging":false,"motor_enable":false,"show_flight_oled":false,"dark_mode":false,)"
               R"("led_brightness":80,"av_orientation":2})";
        // Given back to front: the keys still go in the logger's order.
        QTest::newRow("everything on")
            << FormFields{{"name_in_kesto", "Blue 7"},
                          {"idAVOrientation", "AVOrientationFlat"},
                          {"idLedBrightness", 100.0},
                          {"idAtitudeLoggingSetting", "2"},
                          {"idTimeTrigger", " 5 "},
                          {"idAltitudeTrigger", "30"},
                          {"idDarkMode", "DarkMode"},
                          {"idShowFlightOLED", "ShowFlightOLED"},
                          {"idMotorEnable", "EmergencyMotorEnable"},
                          {"idLogMode", QVariantList{"AlwaysOn", "MotorLogging", "AltitudeLogging"}},
                          {"idCompMode", "Training"}}
            << R"({"training":true,"fai_mode":false,"altitude_switch":false,"always_on":true,"motor_logging":true,)"
               R"("altitude_logging":true,"motor_enable":true,"show_flight_oled":true,"dark_mode":true,)"
               R"("alt_trigger":30,"time_trigger":5,"altitude_logging_setting":2,"led_brightness":100,)"
               R"("av_orientation":3,"name_in_kesto":"Blue 7"})";
        // A bad number drops its own key and leaves the rest of the message intact. It is neither
        // rounded nor sent as 0: 80.5 does not become 80.
        QTest::newRow("numbers that are no whole numbers are left out")
            << FormFields{{"idAltitudeTrigger", ""}, {"idTimeTrigger", "12a"}, {"idAtitudeLoggingSetting", "1.5"},
                          {"idLedBrightness", 80.5}}
            << R"({"training":false,"fai_mode":false,"altitude_switch":false,"always_on":false,"motor_logging":false,)"
               R"("altitude_logging":false,"motor_enable":false,"show_flight_oled":false,"dark_mode":false,)"
               R"("av_orientation":2})";
        // A NUL would end the number early: "3\0x" is no 3.
        QTest::newRow("a text with a NUL in it is no number")
            << FormFields{{"idAltitudeTrigger", QString::fromUtf16(u"0\0x", 3)}, {"idTimeTrigger", QString::fromUtf16(u"5\0", 2)}}
            << R"({"training":false,"fai_mode":false,"altitude_switch":false,"always_on":false,"motor_logging":false,)"
               R"("altitude_logging":false,"motor_enable":false,"show_flight_oled":false,"dark_mode":false,)"
               R"("av_orientation":2})";
        // The first value is 2^62 and the second is -2^63, the lowest 64-bit integer. The third,
        // 2^63, is one above the highest. Converting such a double to an integer is undefined in
        // C++, so the range has to be checked before the cast.
        QTest::newRow("real numbers: whole ones within 64 bits as integers, others left out")
            << FormFields{{"idAltitudeTrigger", 4611686018427387904.0}, {"idTimeTrigger", -9223372036854775808.0},
                          {"idAtitudeLoggingSetting", 9223372036854775808.0}, {"idLedBrightness", 1e300}}
            << R"({"training":false,"fai_mode":false,"altitude_switch":false,"always_on":false,"motor_logging":false,)"
               R"("altitude_logging":false,"motor_enable":false,"show_flight_oled":false,"dark_mode":false,)"
               R"("alt_trigger":4611686018427387904,"time_trigger":-9223372036854775808,"av_orientation":2})";
        // "training" differs in case and "FAIMode " in its last space, so neither switches
        // anything on. A lone text works like a list of one, and the empty idDarkMode still means
        // on because the id is there.
        QTest::newRow("texts compared exactly; a present id counts whatever its value")
            << FormFields{{"idCompMode", QStringList{"training", "FAIMode "}}, {"idLogMode", "AlwaysOn"},
                          {"idDarkMode", ""}}
            << R"({"training":false,"fai_mode":false,"altitude_switch":false,"always_on":true,"motor_logging":false,)"
               R"("altitude_logging":false,"motor_enable":false,"show_flight_oled":false,"dark_mode":true,)"
               R"("av_orientation":2})";
    }

    void configSet()
    {
        QFETCH(FormFields, form);
        QFETCH(QString, json);
        QCOMPARE(dump(configSetFields(form)), json);
    }

    void wifiSet_data()
    {
        QTest::addColumn<FormFields>("form");
        QTest::addColumn<QString>("json");
        QTest::newRow("seven fields")
            << FormFields{{"NameInKesto", "Blue 7"}, {"NickInKesto", "JB"}, {"SSID", "Home net"}, {"WifiPass", "pw 1"},
                          {"SSID1", "Club"}, {"WifiPass1", "pw2"}, {"TimeForConnect", "20"}}
            << R"({"ssid":"Home net","pass":"pw 1","ssid1":"Club","pass1":"pw2","name_in_kesto":"Blue 7",)"
               R"("nick_in_kesto":"JB","time_for_connect":20})";
        // An empty field leaves its key out instead of sending an empty text, and "20s" is not cut
        // down to 20.
        QTest::newRow("empty values and a time that is no number are left out")
            << FormFields{{"NameInKesto", "Blue 7"}, {"NickInKesto", ""}, {"SSID", "Home"}, {"WifiPass", ""},
                          {"SSID1", ""}, {"WifiPass1", ""}, {"TimeForConnect", "20s"}}
            << R"({"ssid":"Home","name_in_kesto":"Blue 7"})";
        // The lower-case names are a fallback, looked up when the form's own field name is
        // missing.
        QTest::newRow("Bluetooth spellings when the form field is absent")
            << FormFields{{"time_for_connect", "15"}, {"pass", "pw"}, {"ssid", "Home"}, {"nick_in_kesto", "JB"}}
            << R"({"ssid":"Home","pass":"pw","nick_in_kesto":"JB","time_for_connect":15})";
        // The explicit length of 3 keeps the NUL in the text; without it the string would end at
        // "20" and be a valid number.
        QTest::newRow("a connect time with a NUL in it is left out")
            << FormFields{{"SSID", "Home"}, {"TimeForConnect", QString::fromUtf16(u"20\0", 3)}} << R"({"ssid":"Home"})";
        // JSON has no NaN, and the library would write it as null, so the key has to be left out
        // before that.
        QTest::newRow("a connect time that is not a finite number is left out")
            << FormFields{{"SSID", "Home"}, {"TimeForConnect", std::nan("")}} << R"({"ssid":"Home"})";
        // Presence decides, not content: the empty SSID hides "Other" and is then dropped for
        // being empty, so no ssid is sent.
        QTest::newRow("a form field that is there wins, even empty")
            << FormFields{{"SSID", ""}, {"ssid", "Other"}, {"SSID1", "Club"}, {"ssid1", "Other"}}
            << R"({"ssid1":"Club"})";
    }

    void wifiSet()
    {
        QFETCH(FormFields, form);
        QFETCH(QString, json);
        QCOMPARE(dump(wifiSetFields(form)), json);
    }
};

QTEST_GUILESS_MAIN(SettingsFormsTest)
#include "tst_settings_forms.moc"
