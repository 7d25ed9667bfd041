#pragma once

#include <QString>

#include <optional>

class Formatters {
public:
    // A flight record's firmware number ("Firm_ver", "fw_ver") as type and version, e.g. 5105 -> "F5K_1.5".
    static QString getFwString(const std::optional<QString> &value);
    // A firmware version text, trimmed; empty for none.
    static QString formatFw(const std::optional<QString> &value);
    // Name prefix of a firmware type code ("STD__", "FAI_F", ..., "UNK<code>_").
    static QString fwTypePrefix(qint64 code);
    // The shortest text that reads back as the same number, in fixed notation
    // (never an exponent) and always with a point: 10.0, 7.5, 0.0.
    static QString decimalText(double value);
};
