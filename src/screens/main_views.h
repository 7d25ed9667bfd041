#pragma once

#include "widgets/navigation.h"

#include <QVector>
#include <QWidget>

#include <functional>

class AppLocalizations;
class ServiceRegistry;

// The views the main screen can show; they are also the destinations the
// views and the screen navigate to.
enum class MainViewKind { home, flight, flightList, competition, maintenance, usb, settings };

// How the views switch the shown view; each view takes the ones it needs.
struct MainViewCallbacks {
    std::function<void()> onConnected;       // home: a logger is connected
    std::function<void()> onOpenMaintenance; // home: a logger in recovery firmware
    std::function<void()> onReturnHome;      // flight tab
    std::function<void()> onListFlights;     // flight tab
    std::function<void()> onDone;            // competition screen
    std::function<void()> onGoHome;          // maintenance screen
    std::function<void()> onSettingsSaved;   // maintenance screen
};

// Makes the widget of one view; the main screen owns and deletes it.
using MainViewFactory = std::function<QWidget *(MainViewKind, const MainViewCallbacks &, ServiceRegistry &)>;

// The views by index in one mode, and their navigation destinations.
QVector<MainViewKind> mainViewKinds(bool competitionMode);
// The index that shows a destination in one mode: its own view's, or in competition
// mode that of the view standing in for it (the competition view for the flights
// list, the USB view for maintenance).
int mainViewIndex(MainViewKind destination, bool competitionMode);
NavDestination mainDestination(MainViewKind kind, const AppLocalizations &texts);
QVector<NavDestination> mainDestinations(bool competitionMode, const AppLocalizations &texts);
QString mainViewName(MainViewKind kind);

// The app's views. A view that is not built yet is a placeholder page in its slot.
QWidget *createMainView(MainViewKind kind, const MainViewCallbacks &callbacks, ServiceRegistry &registry);
