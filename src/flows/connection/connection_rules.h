#pragma once

#include <QString>

#include <optional>

// The connection's rules that need no service.
namespace ConnectionRules {
// An address in the logger's own access-point network binds the traffic to it.
bool bindsToLoggerNetwork(const QString &address);
// The firmware check's result as its dialog shows it; none: no dialog.
std::optional<QString> firmwareResultShown(const QString &result);
} // namespace ConnectionRules
