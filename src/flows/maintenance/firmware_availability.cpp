/*
 * Builds the rows of the available-firmware dialog for one family from the cloud lists and the
 * local cache record. fetchAvailabilityRows() adds the stable row before the beta row and asks
 * isFirmwareCached() about each one's file. Request failures pass through to the caller, while
 * cache failures only read as not downloaded.
 */
#include "flows/maintenance/firmware_availability.h"

#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/preferences_store.h"

#include <QFileInfo>
#include <QJsonArray>

QCoro::Task<bool> isFirmwareCached(PreferencesStore &store, bool beta, bool isBle, QString file)
{
    // The prefix depends on channel and family, so each combination is looked up under its own
    // record.
    const QString prefix = NimbraService::firmwareCachePrefix(beta, isBle);
    try {
        const std::optional<QString> cachedFile = co_await store.getString(prefix + QStringLiteral("_file"));
        const std::optional<QString> cachedPath = co_await store.getString(prefix + QStringLiteral("_path"));
        // The record alone is not enough: the archive may have been deleted since, and isFile()
        // also refuses a folder at that path.
        if (!cachedPath || cachedPath->isEmpty() || !QFileInfo(*cachedPath).isFile())
            co_return false;
        co_return cachedFile && *cachedFile == file;
    } catch (const std::exception &) {
        co_return false;
    }
}

QCoro::Task<QList<FwAvailabilityRow>> fetchAvailabilityRows(bool isBle, NimbraService &cloud,
                                                            SettingsService &settings, PreferencesStore &store)
{
    QList<FwAvailabilityRow> rows;
    const QJsonArray stable = co_await cloud.getFirmwareList(isBle, false, settings);
    if (!stable.isEmpty()) {
        // Only the first entry is used, so only its type is checked; an empty list is no error and
        // just adds no row.
        if (!stable.first().isObject())
            throw FormatException(QStringLiteral("Unexpected firmware list entry: ") + jsonText(stable.first()));
        const QJsonObject entry = stable.first().toObject();
        FwAvailabilityRow row;
        row.isBle = isBle;
        row.label = fwVersionLabel(entry);
        row.downloaded = co_await isFirmwareCached(store, false, isBle, jsonText(entry.value(QStringLiteral("file"))));
        rows << row;
    }
    if (settings.allowBetaFirmware()) {
        const QJsonArray beta = co_await cloud.getFirmwareList(isBle, true, settings);
        for (const QJsonValue &value : beta) {
            // An entry that is no object becomes an empty one, has no beta value and is skipped by
            // the next test.
            const QJsonObject entry = value.toObject();
            // Compared as a JSON boolean: the text "true" or the number 1 does not count.
            if (entry.value(QStringLiteral("beta")) != QJsonValue(true))
                continue;
            FwAvailabilityRow row;
            row.isBle = isBle;
            row.isBeta = true;
            row.label = fwVersionLabel(entry);
            row.downloaded =
                co_await isFirmwareCached(store, true, isBle, jsonText(entry.value(QStringLiteral("file"))));
            rows << row;
            break;
        }
    }
    if (rows.isEmpty()) {
        // A row without a label stands for "none available", so the result holds at least one row.
        FwAvailabilityRow none;
        none.isBle = isBle;
        rows << none;
    }
    co_return rows;
}
