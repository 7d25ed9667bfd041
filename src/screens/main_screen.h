#pragma once

#include "screens/main_views.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ApiService;
class MainHeaderBar;
class NavigationBar;
class NavigationLockFollower;
class NavigationRail;
class PilotCompetitionCard;
class QVBoxLayout;
class ServiceRegistry;
class SettingsService;

// The one page of the window: header, the competition/logger card, the shown
// view and the navigation (a rail at the left of a wide window, a bar at the
// bottom of a narrow one). It owns the index of the shown view; only the shown
// view exists.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    // A window narrower than this is narrow.
    static constexpr int kWideBreakpoint = 600;

    // Opens the pilot assignment of the logger with the serial over the window.
    using PilotAssignmentOpener = std::function<void(QWidget *context, const QString &serial)>;

    explicit MainScreen(ServiceRegistry &registry, MainViewFactory viewFactory = {}, QWidget *parent = nullptr);
    ~MainScreen() override;

    int selectedIndex() const { return m_selectedIndex; }
    bool isWide() const { return m_wide; }
    bool isCompetitionMode() const;
    QVector<MainViewKind> viewKinds() const;
    QVector<NavDestination> destinations() const;
    // The shown view, and which one it is.
    QWidget *currentView() const { return m_view; }
    std::optional<MainViewKind> currentKind() const { return m_shownKind; }

    // As if the user chose destination i in the rail or the bar; nothing while
    // the shown view's work locks the navigation.
    void selectDestination(int index);
    void setPilotAssignmentOpener(PilotAssignmentOpener opener) { m_openPilotAssignment = std::move(opener); }

    MainHeaderBar *headerBar() const { return m_header; }
    // None until the card is first shown.
    PilotCompetitionCard *card() const { return m_card; }
    NavigationRail *rail() const { return m_rail; }
    NavigationBar *bottomBar() const { return m_bar; }
    // Header, card and view, beside the rail and above the bar.
    QWidget *contentArea() const { return m_content; }

    void showInfoDialog();

signals:
    // After the first frame, once the cloud firmware check has been started.
    void firmwareCheckStarted();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int indexOf(MainViewKind destination) const;
    void navigateTo(MainViewKind destination);
    void rebuild(bool freshView = false);
    // The mode changed while the navigation lock kept the shown view.
    bool modeChangeHeldBack() const;
    void updateLayoutMode();
    void updateHeader();
    void updateCard();
    PilotCompetitionCard *ensureCard();
    void startFirmwareCheck();
    void onReturnHomeRequested();
    void flightReturnHome();
    MainViewCallbacks makeCallbacks();

    ServiceRegistry &m_registry;
    ApiService &m_api;
    SettingsService &m_settings;
    MainViewFactory m_viewFactory;
    PilotAssignmentOpener m_openPilotAssignment;

    int m_selectedIndex = 0;
    std::optional<bool> m_lastCompetitionMode;
    // The mode the shown view and the destinations were made for.
    bool m_viewMode = false;
    bool m_wide = true;
    bool m_firstFrameSeen = false;

    MainHeaderBar *m_header;
    PilotCompetitionCard *m_card = nullptr;
    QWidget *m_content;
    QWidget *m_cardRow;
    NavigationRail *m_rail;
    QWidget *m_railDivider;
    NavigationBar *m_bar;
    NavigationLockFollower *m_navigationLock;
    QVBoxLayout *m_viewSlot;
    QPointer<QWidget> m_view;
    std::optional<MainViewKind> m_shownKind;
};
