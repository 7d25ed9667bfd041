#include "screens/main_views.h"

#include "l10n/app_localizations.h"

QVector<MainViewKind> mainViewKinds(bool competitionMode)
{
    using K = MainViewKind;
    if (competitionMode)
        return {K::home, K::flight, K::competition, K::usb, K::settings};
    return {K::home, K::flight, K::flightList, K::maintenance, K::usb, K::settings};
}

QVector<NavDestination> mainDestinations(bool competitionMode, const AppLocalizations &t)
{
    QVector<NavDestination> list;
    for (MainViewKind kind : mainViewKinds(competitionMode)) {
        switch (kind) {
        case MainViewKind::home:
            list.append({t.navHome(), QStringLiteral("home"), QStringLiteral("home")});
            break;
        case MainViewKind::flight:
            list.append({t.navFlight(), QStringLiteral("flight"), QStringLiteral("flight")});
            break;
        case MainViewKind::flightList:
            list.append({t.listFlights(), QStringLiteral("list_alt"), QStringLiteral("list_alt-fill")});
            break;
        case MainViewKind::competition:
            list.append({t.navCompetition(), QStringLiteral("trophy"), QStringLiteral("trophy-fill")});
            break;
        case MainViewKind::maintenance:
            list.append({t.navBuild(), QStringLiteral("build"), QStringLiteral("build-fill")});
            break;
        case MainViewKind::usb:
            list.append({t.navUsb(), QStringLiteral("usb"), QStringLiteral("usb-fill")});
            break;
        case MainViewKind::settings:
            list.append({t.navSettings(), QStringLiteral("settings"), QStringLiteral("settings")});
            break;
        }
    }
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

QWidget *createMainView(MainViewKind kind, const MainViewCallbacks &callbacks, ServiceRegistry &registry)
{
    (void)callbacks;
    (void)registry;
    // Each view is plugged in here as it is built, e.g.
    //   case MainViewKind::home: view = new HomeView(registry, callbacks.onConnected, callbacks.onOpenMaintenance);
    QWidget *view = nullptr;
    switch (kind) {
    case MainViewKind::home:
    case MainViewKind::flight:
    case MainViewKind::flightList:
    case MainViewKind::competition:
    case MainViewKind::maintenance:
    case MainViewKind::usb:
    case MainViewKind::settings:
        break;
    }
    if (!view)
        view = new QWidget;
    if (view->objectName().isEmpty())
        view->setObjectName(mainViewName(kind));
    return view;
}
