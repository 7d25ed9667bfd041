#pragma once

#include <QString>

#include <optional>

// The one global diagnostic print of the UI thread. Lines carry an area prefix
// ("[BLE] ", "ApiService: ", ...). The diagnostic log wraps it to keep copies.
void debugPrint(const QString &message, std::optional<int> wrapWidth = std::nullopt);

using DebugPrintFunction = void (*)(const QString &message, std::optional<int> wrapWidth);

// Replaces the function behind debugPrint and returns the previous one.
DebugPrintFunction setDebugPrintFunction(DebugPrintFunction function);

// Writes the line to standard error, unchanged.
void debugPrintToConsole(const QString &message, std::optional<int> wrapWidth);
