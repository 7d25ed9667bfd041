/*
 * Turns the name and value pairs of a submitted form into the JSON objects that set the logger's
 * configuration and Wi-Fi data. configSetFields() reads switches from the presence of a field or
 * from entries of a list, and wifiSetFields() copies texts under one of two possible names. Both
 * go through the same lookup and conversion helpers, which leave out what is absent or does not
 * convert. fieldWithControlCharacter() is a separate check on the same form and changes nothing.
 */
#include "services/device/settings_forms.h"

#include "utils/visible_controls.h"

#include <QStringList>

#include <cmath>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// The first match wins when a name occurs twice. The pointer leads into the form and is valid only
// as long as that is unchanged; null means absent, which differs from a field holding a null
// value.
const QVariant *find(const FormFields &form, const QString &key)
{
    for (const auto &[name, value] : form) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

// The value plays no part: a field holding "" or false is present too.
bool present(const FormFields &form, const char *key)
{
    return find(form, QString::fromLatin1(key)) != nullptr;
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList;
}

QString text(const QVariant &value)
{
    // Numbers as their decimal text: 80.0 is "80", as the form posts it.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        // 80.5 fails the round trip through qint64 and falls to toString(). The upper bound is
        // exclusive because 2^63 itself no longer fits, while -2^63 does.
        const double d = value.toDouble();
        // Only a value within 64 bits converts; the cast of any other is undefined.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == double(qint64(d)))
            return QString::number(qint64(d));
    }
    return value.toString();
}

// A single text counts as a list of one; an absent value as the empty list.
QStringList texts(const FormFields &form, const char *key)
{
    const QVariant *value = find(form, QString::fromLatin1(key));
    if (!value)
        return {};
    if (!isList(*value))
        return {text(*value)};
    QStringList out;
    for (const QVariant &item : value->toList())
        out << text(item);
    return out;
}

std::optional<qint64> wholeNumber(const QString &value)
{
    const QString trimmed = value.trimmed();
    // The conversion stops at a NUL, so "3\0x" would read as 3.
    if (trimmed.isEmpty() || trimmed.contains(QChar::Null))
        return std::nullopt;
    // Stays false for trailing text, fractions and values beyond 64 bits, so " 42 " gives 42 while
    // "4.5" and "12abc" give nothing.
    bool ok = false;
    const qint64 n = trimmed.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<qint64> wholeNumber(const FormFields &form, const char *key)
{
    const QVariant *value = find(form, QString::fromLatin1(key));
    if (!value || isList(*value))
        return std::nullopt;
    // Going through text() lets a double of 80.0 pass as 80, while 80.5 is turned away.
    return wholeNumber(text(*value));
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// A form value as it stands: numbers stay numbers, lists stay lists.
Json jsonOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::Bool:
        return value.toBool();
    default:
        break;
    }
    // Items are converted one by one, so a list can mix numbers and texts. Types not named above
    // go out as text.
    if (isList(value)) {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(jsonOf(item));
        return list;
    }
    return utf8(value.toString());
}

} // namespace

// The switches are written in every case, an absent field meaning false. The numbers appear only
// when they could be read.
nlohmann::ordered_json configSetFields(const FormFields &form)
{
    const QStringList comp = texts(form, "idCompMode");
    const QStringList log = texts(form, "idLogMode");
    Json out = Json::object();
    out["training"] = comp.contains(QLatin1String("Training"));
    out["fai_mode"] = comp.contains(QLatin1String("FAIMode"));
    out["altitude_switch"] = comp.contains(QLatin1String("AltitudeSwitch"));
    out["always_on"] = log.contains(QLatin1String("AlwaysOn"));
    out["motor_logging"] = log.contains(QLatin1String("MotorLogging"));
    out["altitude_logging"] = log.contains(QLatin1String("AltitudeLogging"));
    out["motor_enable"] = present(form, "idMotorEnable");
    out["show_flight_oled"] = present(form, "idShowFlightOLED");
    out["dark_mode"] = present(form, "idDarkMode");
    const std::pair<const char *, const char *> numbers[] = {
        {"alt_trigger", "idAltitudeTrigger"},
        {"time_trigger", "idTimeTrigger"},
        {"altitude_logging_setting", "idAtitudeLoggingSetting"},
        {"led_brightness", "idLedBrightness"},
    };
    for (const auto &[key, id] : numbers) {
        // A missing or unreadable number leaves its key out; writing 0 instead would look like a
        // chosen setting.
        if (const auto n = wholeNumber(form, id))
            out[key] = *n;
    }
    out["av_orientation"] = present(form, "idAVOrientation") ? 3 : 2;
    // Only null or absence skips the name. An empty text is written as "", unlike in
    // wifiSetFields(), which drops empty texts.
    if (const QVariant *name = find(form, QStringLiteral("name_in_kesto")); name && !name->isNull())
        out["name_in_kesto"] = jsonOf(*name);
    return out;
}

nlohmann::ordered_json wifiSetFields(const FormFields &form)
{
    struct Key {
        const char *key;
        const char *field;
        const char *fallback;
    };
    static constexpr Key kKeys[] = {
        {"ssid", "SSID", "ssid"},
        {"pass", "WifiPass", "pass"},
        {"ssid1", "SSID1", "ssid1"},
        {"pass1", "WifiPass1", "pass1"},
        {"name_in_kesto", "NameInKesto", "name_in_kesto"},
        {"nick_in_kesto", "NickInKesto", "nick_in_kesto"},
    };
    auto value = [&form](const char *field, const char *fallback) -> QString {
        const QVariant *v = find(form, QString::fromLatin1(field));
        // The second name is tried only when the first is absent or null. A first field that is
        // present but empty wins, and its key is then left out of the result.
        if (!v || v->isNull())
            v = find(form, QString::fromLatin1(fallback));
        return v && !v->isNull() ? text(*v) : QString();
    };
    Json out = Json::object();
    for (const Key &k : kKeys) {
        const QString v = value(k.field, k.fallback);
        if (!v.isEmpty())
            out[k.key] = utf8(v);
    }
    if (const auto n = wholeNumber(value("TimeForConnect", "time_for_connect")))
        out["time_for_connect"] = *n;
    return out;
}

// Returns the name of the first offending field, in form order. Names are checked as well as
// values, and a list is searched item by item.
std::optional<QString> fieldWithControlCharacter(const FormFields &form)
{
    for (const auto &[name, value] : form) {
        if (holdsControlCharacter(name))
            return name;
        const QVariantList items = isList(value) ? value.toList() : QVariantList{value};
        for (const QVariant &item : items) {
            if (item.typeId() == QMetaType::QString && holdsControlCharacter(item.toString()))
                return name;
        }
    }
    return std::nullopt;
}
