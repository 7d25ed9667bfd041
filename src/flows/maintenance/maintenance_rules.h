#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One row of the available-firmware dialog.
struct FwAvailabilityRow {
    bool isBle = false;  // the Bluetooth-capable family, else the original one
    bool isBeta = false; // the beta channel's entry
    std::optional<QString> label;
    bool downloaded = false; // the firmware cache holds this very file
    std::optional<QString> error;

    bool operator==(const FwAvailabilityRow &) const = default;
};

// True when the version has a firmware correlative and it is at most the limit.
bool fwCorrelativeAtMost(const std::optional<QString> &version, qint64 limit);

// The firmware families to list for a logger, in order (false: original,
// true: Bluetooth-capable). A logger on Bluetooth firmware sees only its own.
QList<bool> firmwareFamiliesToShow(const std::optional<QString> &version);

// The label of a cloud firmware entry: its date, else the last segment of its
// file URL, else "?".
QString fwVersionLabel(const QJsonObject &entry);

// None when the picked file's name fits the logger; else the expected name
// pattern to show. isLumo absent counts as false.
// A form's values were read from a logger that is no longer the connected one.
inline const QString kLoggerChanged = QStringLiteral("The connected logger changed");

std::optional<QString> validateBinFilename(const QString &name, std::optional<bool> isLumo, bool isUi, bool isBle);
