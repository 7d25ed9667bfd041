#pragma once

#include <QString>

class ApiService;
class SettingsService;

// The pilot line of the card below the header in competition mode: the
// logger's pilot, or what the selected competition's pilots list says while
// there is none. "Not found" only ever comes from a list that loaded.
struct PilotLine {
    enum class Kind {
        pilot,    // number and name
        loading,  // the list is on its way
        failed,   // the list failed to load
        notFound, // the loaded list has no pilot for the logger
        none,     // no list asked for: nothing to say
    };
    Kind kind = Kind::none;
    QString text;

    static PilotLine of(const ApiService &api, const SettingsService &settings);
    bool operator==(const PilotLine &) const = default;
};
