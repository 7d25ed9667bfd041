#pragma once

#include "flows/maintenance/wifi_setup_flow.h"
#include "widgets/navigation_lock.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class AppButton;
class IconButton;
class ApiService;
class PlainLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class ServiceRegistry;
class TextField;

// What the Wi-Fi setup form takes from the platform; each empty one uses the
// platform's own.
struct WifiSetupSeams {
    // The names of the Wi-Fi networks the computer sees.
    std::function<QCoro::Task<QStringList>()> scanNetworks;
    // Binds the app's traffic to the logger's network; true on success.
    std::function<QCoro::Task<bool>()> bindToWifi;
    // Opens the operating system's settings for the app (nothing where there are none).
    std::function<void()> openAppSettings;
};

// The logger's name, initials, two Wi-Fi networks and connect time, read from
// its configuration text and written in one request, after which it restarts.
class WifiSetupForm : public QWidget, private WifiSetupFlow::Screen {
    Q_OBJECT
public:
    WifiSetupForm(ServiceRegistry &registry, std::function<void()> onBack, std::function<void()> onDone,
                  QWidget *parent = nullptr, WifiSetupSeams seams = {});

    bool isLoading() const { return m_flow->state() == WifiSetupFlow::State::loading; }
    bool isSaving() const { return m_flow->state() == WifiSetupFlow::State::saving; }
    bool isNetworkBound() const { return m_networkBound; }
    AppButton *saveButton() const { return m_saveButton; }
    TextField *nameField() const { return m_name; }
    TextField *initialsField() const { return m_initials; }
    TextField *ssid1Field() const { return m_ssid1; }
    TextField *password1Field() const { return m_password1; }
    TextField *ssid2Field() const { return m_ssid2; }
    TextField *password2Field() const { return m_password2; }
    TextField *connectTimeField() const { return m_connectTime; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    TextField *buildTextField(const QString &objectName, int maxLength, QWidget *parent);
    TextField *buildSsidField(const QString &objectName, QWidget *parent, TextField **password);
    TextField *buildPasswordField(const QString &objectName, QWidget *parent, bool *obscure);
    void retranslate();
    void refreshSaveButton();
    void refreshPasswordField(TextField *field, bool obscure);
    // Sets every field's message; the first field that fails its rule, if any.
    TextField *checkFields();
    // Scrolls to a field that failed its check and puts the cursor in it.
    void revealInvalidField(TextField *field);
    QCoro::Task<void> bindNetwork();
    QCoro::Task<void> handleSave();
    QCoro::Task<void> scanAndPick(TextField *ssid, TextField *password);
    // WifiSetupFlow::Screen
    bool isShown() const override { return isVisible(); }
    void tellLoadFailed(QString failure) override;
    void fillForm(WifiSetupValues values) override;
    void tellSaveFailed(QString failure) override;
    QCoro::Task<bool> askRestarted() override;
    void finish() override;

    ApiService &m_api;
    std::function<void()> m_onBack;
    std::function<void()> m_onDone;
    WifiSetupSeams m_seams;
    std::shared_ptr<WifiSetupFlow> m_flow;
    bool m_started = false;
    bool m_networkBound = false;
    bool m_obscurePassword1 = true;
    bool m_obscurePassword2 = true;

    QStackedLayout *m_pages = nullptr;
    QScrollArea *m_scroll = nullptr;
    IconButton *m_backButton = nullptr;
    PlainLabel *m_title = nullptr;
    AppButton *m_saveButton = nullptr;
    QWidget *m_nameSection = nullptr;
    QWidget *m_wifiSection = nullptr;
    QWidget *m_timeSection = nullptr;
    TextField *m_name = nullptr;
    TextField *m_initials = nullptr;
    TextField *m_ssid1 = nullptr;
    TextField *m_password1 = nullptr;
    TextField *m_ssid2 = nullptr;
    TextField *m_password2 = nullptr;
    TextField *m_connectTime = nullptr;
    QList<PlainLabel *> m_asciiHints;
    PlainLabel *m_connectTimeHint = nullptr;
    QList<IconButton *> m_scanButtons;
    // While the values are on their way, nothing leaves the form.
    NavigationHold m_navigationHold{this};
};
