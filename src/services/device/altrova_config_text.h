#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The logger's configuration text: lines of a key, a colon and a value.

// The logger's name ("name_in_kesto" or "NameInKesto" line); none when no such line exists.
std::optional<QString> configTextName(const QString &configText);

// The Bluetooth "config_get" reply written as the configuration text the
// logger serves over Wi-Fi (without the passwords, which the reply never holds).
// Each value stays on its line: its control characters are written as visible signs.
QString renderConfigGetReply(const QJsonObject &reply);

// The reply as one line of JSON for the diagnostic log, with the value of
// every key that holds "pass" (any case, at any depth) written as "***".
QString redactedReplyText(const QJsonObject &reply);
