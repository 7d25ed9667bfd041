// The settings and Wi-Fi forms: form values of any type map to the logger's
// keys without fault, the tab's form maps back to the settings it came from,
// a form's encoding reads back, and the form rules keep their bounds.

#include "flows/maintenance/altrova_settings_rules.h"
#include "flows/maintenance/wifi_setup_rules.h"
#include "services/device/settings_forms.h"
#include "support/fuzz_support.h"
#include "utils/http/form_encoding.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QStringList>

#include <limits>

namespace {

// At most 24 input bytes, possibly none, read as UTF-8; invalid sequences become replacement
// characters.
QString text(FuzzedDataProvider &in)
{
    return QString::fromStdString(in.ConsumeRandomLengthString(24));
}

// Covers types a form field would not normally hold. Braced lists are evaluated left to right, so
// the same input gives the same value again.
QVariant value(FuzzedDataProvider &in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return in.ConsumeFloatingPoint<double>();
    case 1:
        return in.ConsumeIntegral<qint64>();
    case 2:
        return in.ConsumeBool();
    case 3:
        return QStringList{text(in), text(in)};
    case 4:
        return QVariantList{in.ConsumeFloatingPoint<double>(), text(in)};
    default:
        return text(in);
    }
}

// An optional sign and ASCII digits that fit 64 bits, reckoned wide.
std::optional<qint64> referenceInteger(const QString &raw)
{
    const QString t = raw.trimmed();
    // Skips one sign only: in "+-5" the second sign then fails the digit test.
    qsizetype at = t.startsWith(u'+') || t.startsWith(u'-') ? 1 : 0;
    // Empty text and a lone sign are not numbers.
    if (at == t.size())
        return std::nullopt;
    __int128 n = 0;
    for (; at < t.size(); ++at) {
        // Compares with ASCII digits only, so digits of other scripts are refused.
        if (t[at] < u'0' || t[at] > u'9')
            return std::nullopt;
        n = n * 10 + (t[at].unicode() - u'0');
        // Stops long before 128 bits could overflow, however many digits follow. The exact 64-bit
        // limits are applied after the sign.
        if (n > (__int128(1) << 64))
            return std::nullopt;
    }
    // Negated before the range check because -9223372036854775808 fits while the same digits
    // without the sign do not.
    if (t.startsWith(u'-'))
        n = -n;
    if (n < std::numeric_limits<qint64>::min() || n > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return qint64(n);
}

// key=value pieces back to the form's texts.
QList<QPair<QString, QString>> decoded(const QByteArray &body)
{
    QList<QPair<QString, QString>> out;
    // Splitting an empty body would give one empty piece, which has no = and would fail below.
    if (body.isEmpty())
        return out;
    for (const QByteArray &piece : body.split('&')) {
        // The first = ends the key; any later one stays in the value.
        const qsizetype eq = piece.indexOf('=');
        require(eq >= 0, "every field has its =");
        out.append({decodeFormComponent(QString::fromLatin1(piece.left(eq))),
                    decodeFormComponent(QString::fromLatin1(piece.mid(eq + 1)))});
    }
    return out;
}

// Fills the settings at random, then checks the JSON keys and the posted form against them.
void checkTabForm(FuzzedDataProvider &in)
{
    AltrovaSettings s;
    s.training = in.ConsumeBool();
    s.faiMode = in.ConsumeBool();
    s.altitudeSwitch = in.ConsumeBool();
    s.motorEnable = in.ConsumeBool();
    s.alwaysOn = in.ConsumeBool();
    s.motorLogging = in.ConsumeBool();
    s.altitudeLogging = in.ConsumeBool();
    s.orientationFlat = in.ConsumeBool();
    s.hasLedBrightness = in.ConsumeBool();
    // Any int, negative ones included, must come through unchanged.
    s.ledBrightness = in.ConsumeIntegral<int>();
    s.darkMode = in.ConsumeBool();
    s.altitudeTrigger = text(in);
    s.timeTrigger = text(in);
    s.altitudeLoggingSetting = text(in);
    if (in.ConsumeBool())
        checkValues(s, SettingsSwitch(in.ConsumeIntegralInRange(0, 7)), in.ConsumeBool());

    // Built after the optional checkValues() call, so the form is compared with the settings as
    // that call leaves them.
    const FormFields form = altrovaSettingsForm(s);
    nlohmann::ordered_json keys = configSetFields(form);
    // Training wins over FAI mode: with both on, fai_mode must be false. Orientation becomes 3 for
    // flat and 2 otherwise. A missing key reads as null here and fails the comparison.
    require(keys["training"] == s.training && keys["fai_mode"] == (s.faiMode && !s.training)
                && keys["altitude_switch"] == s.altitudeSwitch && keys["motor_enable"] == s.motorEnable
                && keys["always_on"] == s.alwaysOn && keys["motor_logging"] == s.motorLogging
                && keys["altitude_logging"] == s.altitudeLogging && keys["dark_mode"] == s.darkMode
                && keys["show_flight_oled"] == true && keys["av_orientation"] == (s.orientationFlat ? 3 : 2),
            "the tab's switches map to their keys");
    const auto trigger = referenceInteger(s.altitudeTrigger);
    // " 12 " must give 12, while "12m" must leave the key out.
    require(keys.contains("alt_trigger") == trigger.has_value() && (!trigger || keys["alt_trigger"] == *trigger),
            "a trigger that is a whole number");
    require(keys.contains("led_brightness") == s.hasLedBrightness
                && (!s.hasLedBrightness || keys["led_brightness"] == s.ledBrightness),
            "brightness as set");

    // The same form as the Wi-Fi post writes it.
    const QList<QPair<QString, QString>> posted = decoded(encodeForm(form));
    // A string list posts one field per item, so an empty list adds none.
    qsizetype expected = 0;
    for (const auto &[key, v] : form)
        expected += v.typeId() == QMetaType::QStringList ? v.toStringList().size() : 1;
    require(posted.size() == expected, "one field per value");
    // Unlike the JSON key, the posted text stays even when it is no number, and an & inside it
    // must not split the field.
    for (const auto &[key, v] : posted) {
        if (key == QStringLiteral("idAltitudeTrigger"))
            require(v == s.altitudeTrigger, "trigger text posted as is");
    }
}

void checkWifiForm(FuzzedDataProvider &in)
{
    WifiSetupValues v;
    v.name = text(in);
    v.initials = text(in);
    v.ssid1 = text(in);
    v.password1 = text(in);
    v.ssid2 = text(in);
    v.password2 = text(in);
    v.connectTime = text(in);
    nlohmann::ordered_json keys = wifiSetFields(wifiSetupForm(v));
    // An empty text must leave its key out rather than store an empty string.
    const auto same = [&keys](const char *key, const QString &expected) {
        return expected.isEmpty() ? !keys.contains(key) : keys[key] == expected.toStdString();
    };
    // The numbering shifts: ssid1 goes to "ssid" and ssid2 to "ssid1", and the passwords likewise.
    require(same("ssid", v.ssid1) && same("pass", v.password1) && same("ssid1", v.ssid2) && same("pass1", v.password2)
                && same("name_in_kesto", v.name) && same("nick_in_kesto", v.initials),
            "the Wi-Fi fields map to their keys");
    const auto seconds = referenceInteger(v.connectTime);
    // Exactly one side may hold: "5" and "30" give no error, while "4", "31" and empty text do.
    require(connectTimeError(v.connectTime).has_value() != (seconds && *seconds >= 5 && *seconds <= 30),
            "connect time from 5 to 30");
    // Two empty results count as equal, so both parsers must also refuse the same texts.
    require(decimalInteger(v.connectTime) == seconds, "whole numbers");

    // Texts can be longer than 16, so limits that force cutting are tried, zero among them.
    const int maxLength = in.ConsumeIntegralInRange(0, 16);
    const QString before = text(in);
    const QString after = text(in);
    int cursor = in.ConsumeIntegralInRange<int>(0, int(after.size()));
    const QString filtered = filterInsertion(before, after, maxLength, &cursor);
    require(filtered.size() <= std::max<qsizetype>(after.size(), 0), "filtering only drops");
    // The cursor must move back with dropped characters: from 10 in a text cut to 4, it may end at
    // 4 at most.
    require(cursor >= 0 && cursor <= filtered.size(), "cursor within the text");
}

void checkAnyForm(FuzzedDataProvider &in)
{
    FormFields form;
    // Mixes fields of both forms with other spellings. The index range below must grow with this
    // list.
    static const char *const names[] = {"idCompMode", "idLogMode", "idAltitudeTrigger", "idTimeTrigger",
                                        "idLedBrightness", "name_in_kesto", "SSID", "WifiPass", "TimeForConnect",
                                        "ssid", "idMotorEnable", "NameInKesto"};
    // Names may repeat, and zero gives an empty form.
    const int count = in.ConsumeIntegralInRange(0, 12);
    for (int i = 0; i < count; ++i)
        form.append({QString::fromLatin1(names[in.ConsumeIntegralInRange(0, 11)]), value(in)});
    const nlohmann::ordered_json settings = configSetFields(form);
    const nlohmann::ordered_json wifi = wifiSetFields(form);
    // Even an empty form must give {}, not null. The dumps after this only have to finish; their
    // handler replaces invalid UTF-8 instead of throwing.
    require(settings.is_object() && wifi.is_object(), "objects");
    (void)settings.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    (void)wifi.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // No name in the list is empty, so an empty key would mean the encoding broke a field apart.
    const QByteArray body = encodeForm(form);
    for (const auto &[key, v] : decoded(body))
        require(!key.isEmpty(), "named fields");
}

} // namespace

// Each input drives one of the three checks. Once the bytes run out the provider returns minimum
// or empty values, so empty input still runs checkTabForm() in full.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        checkTabForm(in);
        break;
    case 1:
        checkWifiForm(in);
        break;
    default:
        checkAnyForm(in);
        break;
    }
    // libFuzzer expects 0; returning -1 would keep the input out of its corpus.
    return 0;
}
