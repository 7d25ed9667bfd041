/*
 * Picks a readable text for a disconnect or a timeout and gives none for other errors.
 */
#include "utils/transfer_error.h"

#include "utils/failures.h"

std::optional<QString> friendlyTransferError(const std::exception &error, const TransferErrorTexts &l10n)
{
    if (dynamic_cast<const DeviceDisconnectedException *>(&error))
        return l10n.deviceDisconnected();
    if (auto own = dynamic_cast<const AppFailure *>(&error); own && own->isTimeout())
        return l10n.flightDownloadTimeout();
    return std::nullopt;
}

std::optional<QString> friendlyTransferError(const std::exception_ptr &error, const TransferErrorTexts &l10n)
{
    if (!error)
        return std::nullopt;
    // An exception_ptr can only be examined by rethrowing it; catching by reference keeps the
    // dynamic type that the casts above need.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return friendlyTransferError(e, l10n);
    } catch (...) {
        return std::nullopt;
    }
}
