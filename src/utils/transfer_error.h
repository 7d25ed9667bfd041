#pragma once

#include <QString>

#include <exception>
#include <optional>

// The two texts the flight transfer screens show for a lost link or a time-out.
class TransferErrorTexts {
public:
    virtual ~TransferErrorTexts() = default;
    virtual QString deviceDisconnected() const = 0;
    virtual QString flightDownloadTimeout() const = 0;
};

// The localized text for a disconnection or a time-out during a transfer;
// none for other failures, and the caller shows its own text.
std::optional<QString> friendlyTransferError(const std::exception &error, const TransferErrorTexts &l10n);
std::optional<QString> friendlyTransferError(const std::exception_ptr &error, const TransferErrorTexts &l10n);
