#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// JSON that keeps its keys in the order they were added (QJsonObject sorts
// them and writes 10.0 as 10). Integers are written as integers, doubles with
// their fraction: 10 -> 10, 10.0 -> 10.0.
using OrderedJson = nlohmann::ordered_json;

// Compact UTF-8 text of the value; text that is not valid UTF-8 is replaced, never thrown on.
QByteArray jsonBytes(const OrderedJson &value);

OrderedJson jsonOf(const QString &text);
// JSON null when there is no text.
OrderedJson jsonOf(const std::optional<QString> &text);

// The text form of a received JSON value: a text as it is, a whole number with
// its decimal digits and no ".0" (7, not 7.0), other numbers in their shortest
// form (10.5), true/false, "null" for null, arrays and objects as compact JSON.
// An undefined value (a missing key) gives the empty text.
QString jsonText(const QJsonValue &value);
