#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

// Readings of the logger's status and last flight shared by the Wi-Fi and the
// Bluetooth session.
namespace DeviceStatusRules {

// The small hardware edition: "hw_type" 2 or 3; without a usable "hw_type",
// the major digit of the firmware version (the digit before its first full stop) above 2.
bool isSmallEdition(const QJsonValue &hwType, const QString &firmwareVersion);

// "F5J_height" in whole decimetres as metres with one decimal ("123" -> "12.3"),
// "-" for anything that is not a whole number the logger's height field holds.
QString heightMetres(const QString &decimetres);

// The two lines of "last_flt_csvString.txt" (header, values) as a map; none
// when the text has fewer than two lines.
std::optional<QMap<QString, QString>> parseLastFlightCsv(const QString &text);

// The Bluetooth "flash_status" reply under the Wi-Fi status's names:
// "FirmwareVersion" (text, "" when absent), "SerialID" and "FwType" (text or
// null) and the four counters (null when absent), besides the reply's own keys.
QJsonObject flashStatusFromBle(const QJsonObject &status);

} // namespace DeviceStatusRules

