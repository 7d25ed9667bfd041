#pragma once

#include "widgets/keyboard_focus.h"
#include "views/maintenance/maintenance_sub_views.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class MaintenanceDialogs;
class MaintenanceTabBar;
class NavigationLockFollower;
class QVBoxLayout;
class ServiceRegistry;

// What the maintenance screen takes from outside besides the services.
struct MaintenanceSeams {
    // None: the app's dialogs.
    std::shared_ptr<MaintenanceDialogs> dialogs;
    MaintenanceSubViews subViews;
};

// View 3 of the main screen outside competition mode: the "System" and
// "Settings" tabs. Only the shown tab's content exists: leaving a tab drops
// its content and its state.
class MaintenanceView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { system, settings };

    MaintenanceView(ServiceRegistry &registry, std::function<void()> onGoHome, std::function<void()> onSettingsSaved,
                    QWidget *parent = nullptr, MaintenanceSeams seams = {});
    ~MaintenanceView() override;

    Tab currentTab() const { return m_tab; }
    // Nothing while the shown tab's work locks the navigation.
    void showTab(Tab tab);
    // The shown tab's content.
    QWidget *tabContent() const { return m_content; }
    MaintenanceTabBar *tabBar() const { return m_tabBar; }

private:
    void onLockChanged(bool locked);

    ServiceRegistry &m_registry;
    std::function<void()> m_onGoHome;
    std::function<void()> m_onSettingsSaved;
    MaintenanceSeams m_seams;
    Tab m_tab = Tab::system;
    MaintenanceTabBar *m_tabBar;
    NavigationLockFollower *m_navigationLock;
    QVBoxLayout *m_layout;
    QPointer<QWidget> m_content;
    // Where the focus goes back to once the lock is released.
    bool m_lockHeld = false;
    FocusNote m_focusAtLock;
};

// The two tabs' labels with a line under the selected one.
class MaintenanceTabBar : public QWidget {
    Q_OBJECT
public:
    explicit MaintenanceTabBar(QWidget *parent = nullptr);

    void setSelected(int index);
    int selected() const { return m_selected; }
    QRect tabRect(int index) const;
    QStringList labels() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void tabSelected(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    int indexAt(const QPoint &pos) const;

    int m_selected = 0;
    int m_hovered = -1;
    bool m_keyboardFocus = false; // a click's focus shows nothing
};
