#pragma once

#include <QString>

// The fixed failure texts of the device data service.
namespace DeviceFailureTexts {

// A queued download whose session ended.
inline const QString disconnected = QStringLiteral("Dispositivo desconectado");

} // namespace DeviceFailureTexts
