#pragma once

#include <QString>

// Replaces the values of keys that contain "pass" (Wi-Fi and archive passwords,
// pass phrases) so that no secret reaches a log line.
QString redactSecrets(const QString &text);
