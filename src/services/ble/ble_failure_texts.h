#pragma once

#include <QString>

// The fixed failure texts of the Bluetooth link, as the logger's users read
// them in error messages and the log.
namespace BleFailureTexts {

// The link went down while a reply was awaited, or the service is gone.
inline const QString disconnected = QStringLiteral("Desconectado");
// No logger is connected for the request.
inline const QString notConnected = QStringLiteral("No conectado");
// The remembered logger could not be connected again.
inline const QString reconnectFailed = QStringLiteral("No se pudo reconectar");
// Another command (or the firmware upload) holds the channel.
inline const QString otherCommandRunning = QStringLiteral("Otro comando en curso");
// Every attempt of a command lost the link.
inline const QString linkLost =
    QStringLiteral("Se perdió la conexión Bluetooth. Acércate al dispositivo e inténtalo de nuevo.");

} // namespace BleFailureTexts
