#pragma once

#include "flows/maintenance/maintenance_rules.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

class NimbraService;
class PreferencesStore;
class SettingsService;

// The rows of one firmware family: the newest stable entry and, when beta
// firmware is allowed, the newest beta entry; one "none available" row when
// neither exists. Fails when a list request fails or the first stable entry
// is no map.
QCoro::Task<QList<FwAvailabilityRow>> fetchAvailabilityRows(bool isBle, NimbraService &cloud,
                                                            SettingsService &settings, PreferencesStore &store);

// True only when the firmware cache's record names this very file and the
// cached archive still exists. Never fails.
QCoro::Task<bool> isFirmwareCached(PreferencesStore &store, bool beta, bool isBle, QString file);
