/*
 * Settles on one line by asking for the logger's pilot first and the list's state second, both
 * under the same competition id, so a known pilot wins whatever the list is doing.
 */
#include "flows/competition/pilot_line.h"

#include "l10n/app_localizations.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"

PilotLine PilotLine::of(const ApiService &api, const SettingsService &settings)
{
    const AppLocalizations &t = AppLocalizations::of();
    const std::optional<QString> competition = settings.competitionId();
    const std::optional<QString> number = api.pilotNumberIn(competition);
    const std::optional<QString> name = api.pilotNameIn(competition);
    // Both parts are needed: a number without a name falls through, and reads as not found once
    // the list is present.
    if (number && name)
        return {Kind::pilot, *number + QStringLiteral(": ") + *name};
    switch (api.pilotsState(competition)) {
    case ApiService::PilotsState::loading: return {Kind::loading, t.loadingPilots()};
    case ApiService::PilotsState::failed: return {Kind::failed, t.errorLoadingPilots()};
    case ApiService::PilotsState::present: return {Kind::notFound, t.pilotNotFound()};
    // Leaves the switch for the empty line below.
    case ApiService::PilotsState::notAsked: break;
    }
    return {Kind::none, QString()};
}
