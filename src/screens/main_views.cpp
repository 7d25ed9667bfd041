/*
 * Decides which views each mode offers, in what order, and how each one is labelled and created.
 * One table per mode drives the list of views, the navigation destinations and the lookup from
 * destination to index, so all three agree on positions. The main screen picks an index, reads the
 * kind at that position and passes it to createMainView() to get the widget.
 */
#include "screens/main_views.h"

#include "l10n/app_localizations.h"
#include "views/competition/competition_view.h"
#include "views/flights/flight_list_view.h"
#include "views/flights/flight_view.h"
#include "views/home/home_view.h"
#include "views/maintenance/maintenance_view.h"
#include "views/settings/settings_view.h"
#include "views/usb/usb_view.h"
#include "widgets/placeholder_page.h"

#include <optional>

namespace {
// One row of a mode's view table: the view, and the destination it also serves
// where that destination has no view of its own in the mode.
struct ViewSlot {
    // The view created for this row, which also supplies the row's icon and label.
    MainViewKind kind;
    std::optional<MainViewKind> standsInFor;
};

// The row order is the index order used by the rail, the bar and the main screen's selected index.
// Both tables are function statics, so the returned reference stays valid after the call.
const QVector<ViewSlot> &viewTable(bool competitionMode)
{
    using K = MainViewKind;
    static const QVector<ViewSlot> normal{{K::home, {}},        {K::flight, {}}, {K::flightList, {}},
                                          {K::maintenance, {}}, {K::usb, {}},    {K::settings, {}}};
    // USB is index 3 here but 4 in normal mode, so an index must not be carried from one mode to
    // the other without mapping it again.
    static const QVector<ViewSlot> competition{
        {K::home, {}}, {K::flight, {}}, {K::competition, K::flightList}, {K::usb, K::maintenance}, {K::settings, {}}};
    return competitionMode ? competition : normal;
}
} // namespace

QVector<MainViewKind> mainViewKinds(bool competitionMode)
{
    QVector<MainViewKind> kinds;
    for (const ViewSlot &slot : viewTable(competitionMode))
        kinds.append(slot.kind);
    return kinds;
}

int mainViewIndex(MainViewKind destination, bool competitionMode)
{
    const QVector<ViewSlot> &table = viewTable(competitionMode);
    for (int i = 0; i < table.size(); ++i) {
        // An empty standsInFor equals no destination, so such a row matches by its own kind alone.
        // In competition mode maintenance matches the USB row and gives 3, and flightList gives 2;
        // in normal mode they match their own rows, 3 and 2.
        if (table[i].kind == destination || table[i].standsInFor == destination)
            return i;
    }
    return 0; // no view in this mode: home
}

// Labels are taken from the given texts at call time, so the destinations must be built again
// after a language change.
NavDestination mainDestination(MainViewKind kind, const AppLocalizations &t)
{
    switch (kind) {
    case MainViewKind::home:
        return {t.navHome(), QStringLiteral("home"), QStringLiteral("home")};
    case MainViewKind::flight:
        return {t.navFlight(), QStringLiteral("flight"), QStringLiteral("flight")};
    case MainViewKind::flightList:
        return {t.listFlights(), QStringLiteral("list_alt"), QStringLiteral("list_alt-fill")};
    case MainViewKind::competition:
        return {t.navCompetition(), QStringLiteral("trophy"), QStringLiteral("trophy-fill")};
    case MainViewKind::maintenance:
        return {t.navBuild(), QStringLiteral("build"), QStringLiteral("build-fill")};
    case MainViewKind::usb:
        return {t.navUsb(), QStringLiteral("usb"), QStringLiteral("usb-fill")};
    case MainViewKind::settings:
        // Settings leaves the switch for the return below, which also gives the function a result
        // on every path.
        break;
    }
    return {t.navSettings(), QStringLiteral("settings"), QStringLiteral("settings")};
}

// Built from mainViewKinds() so that entry i here describes the view at index i there.
QVector<NavDestination> mainDestinations(bool competitionMode, const AppLocalizations &t)
{
    QVector<NavDestination> list;
    for (MainViewKind kind : mainViewKinds(competitionMode))
        list.append(mainDestination(kind, t));
    return list;
}

QString mainViewName(MainViewKind kind)
{
    switch (kind) {
    case MainViewKind::home:
        return QStringLiteral("homeView");
    case MainViewKind::flight:
        return QStringLiteral("flightView");
    case MainViewKind::flightList:
        return QStringLiteral("flightListView");
    case MainViewKind::competition:
        return QStringLiteral("competitionView");
    case MainViewKind::maintenance:
        return QStringLiteral("maintenanceView");
    case MainViewKind::usb:
        return QStringLiteral("usbView");
    case MainViewKind::settings:
        break;
    }
    return QStringLiteral("settingsView");
}

// The view is made without a parent; the caller must give it one or delete it. Each kind receives
// only the callbacks it uses, and those are passed on as they are, even if empty.
QWidget *createMainView(MainViewKind kind, const MainViewCallbacks &callbacks, ServiceRegistry &registry)
{
    QWidget *view = nullptr;
    switch (kind) {
    case MainViewKind::home:
        view = new HomeView(registry, callbacks.onConnected, callbacks.onOpenMaintenance);
        break;
    case MainViewKind::flight:
        view = new FlightView(registry, callbacks.onReturnHome, callbacks.onListFlights);
        break;
    case MainViewKind::flightList:
        view = new FlightListView(registry);
        break;
    case MainViewKind::maintenance:
        view = new MaintenanceView(registry, callbacks.onGoHome, callbacks.onSettingsSaved);
        break;
    case MainViewKind::competition:
        view = new CompetitionView(registry, callbacks.onDone);
        break;
    case MainViewKind::usb:
        // Made only when shown: the view starts the flasher's worker.
        view = new UsbView(registry);
        break;
    case MainViewKind::settings:
        view = new SettingsView(registry);
        break;
    }
    if (!view) {
        // Its place until the view is built: the destination's icon and name.
        view = new PlaceholderPage(mainDestination(kind, AppLocalizations::of()).icon,
                                   [kind] { return mainDestination(kind, AppLocalizations::of()).label; });
    }
    // A name the view chose for itself is kept; the fallback is the fixed, untranslated name of
    // its kind.
    if (view->objectName().isEmpty())
        view->setObjectName(mainViewName(kind));
    return view;
}
