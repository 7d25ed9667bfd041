#pragma once

#include <QString>

#include <optional>

// The whole number after the last "." of a firmware version, trimmed; none
// when the text is absent or empty, has no "." or ends in no number
// ("1.33" gives 33, "2.1.40" gives 40, "1.33b" none).
std::optional<int> fwCorrelative(const std::optional<QString> &version);
