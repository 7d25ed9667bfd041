#pragma once

// The ways out of a job screen where the app shows it, taken as a user takes
// them: the screen's back arrow, Escape and the mouse's back button at the
// screen, a click on the maintenance screen's other tab and on the main rail.
// During a job every one of them is held alike; once its outcome is shown,
// every one is free.
#include "screens/main_screen.h"
#include "views/maintenance/maintenance_view.h"
#include "widgets/navigation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QPointer>
#include <QTest>
#include <QWidget>

enum class WayOut { arrow, escape, mouseBack, maintenanceTab, mainRail };
Q_DECLARE_METATYPE(WayOut)

inline const char *wayOutName(WayOut way)
{
    switch (way) {
    case WayOut::arrow: return "arrow";
    case WayOut::escape: return "Escape";
    case WayOut::mouseBack: return "mouse back";
    case WayOut::maintenanceTab: return "maintenance tab";
    case WayOut::mainRail: return "main rail";
    }
    return "";
}

// Where a job screen stands: the main screen around it, the maintenance
// screen when it is one of its views, and its arrow when it has one.
struct WayOutTarget {
    QPointer<MainScreen> main;
    QPointer<MaintenanceView> maintenance;
    QPointer<QWidget> screen;
    QPointer<QAbstractButton> arrow;
};

// The main rail's destination that a way out by the rail goes to.
inline MainViewKind railTarget()
{
    return MainViewKind::flight;
}

// A click where the widget shows, landing on what is on top there (a dialog
// covering the window takes it), as a user's click does.
inline void clickWhereShown(QWidget *widget, QPoint pos)
{
    QWidget *window = widget->window();
    const QPoint inWindow = widget->mapTo(window, pos);
    QWidget *hit = window->childAt(inWindow);
    if (!hit)
        hit = window;
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(window, inWindow));
}

// Takes the way; the rail goes to the flight view, the tab bar to the other tab.
inline void takeWayOut(WayOut way, const WayOutTarget &at)
{
    switch (way) {
    case WayOut::arrow:
        QVERIFY2(at.arrow && at.arrow->isVisible(), "the screen shows no arrow");
        clickWhereShown(at.arrow, at.arrow->rect().center());
        break;
    case WayOut::escape:
        QTest::keyClick(at.screen, Qt::Key_Escape);
        break;
    case WayOut::mouseBack:
        QTest::mouseClick(at.screen, Qt::BackButton, {}, QPoint(5, 5));
        break;
    case WayOut::maintenanceTab: {
        QVERIFY(at.maintenance);
        MaintenanceTabBar *tabs = at.maintenance->tabBar();
        clickWhereShown(tabs, tabs->tabRect(1 - tabs->selected()).center());
        break;
    }
    case WayOut::mainRail: {
        QVERIFY(at.main);
        NavigationBase *nav = at.main->isWide() ? static_cast<NavigationBase *>(at.main->rail())
                                                : static_cast<NavigationBase *>(at.main->bottomBar());
        const int index = mainViewIndex(railTarget(), at.main->isCompetitionMode());
        clickWhereShown(nav, nav->itemRect(index).center());
        break;
    }
    }
    QCoreApplication::processEvents();
}

// The screen is still shown where it was: nothing has left it.
inline bool stillThere(const WayOutTarget &at, MainViewKind shownKind)
{
    QCoreApplication::processEvents();
    if (!at.screen || !at.screen->isVisible() || !at.main || at.main->currentKind() != shownKind)
        return false;
    return true;
}
