#include "views/maintenance/system_configuration_tab.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/clock.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/file_writes.h"
#include "utils/firmware_version.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/advanced_functions_view.h"
#include "views/maintenance/firmware_availability.h"
#include "views/maintenance/maintenance_dialogs.h"
#include "views/maintenance/maintenance_rules.h"
#include "widgets/back_request.h"
#include "widgets/app_theme.h"
#include "widgets/page_column.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {
constexpr int kColumnMaxWidth = 760;

// Holds a view shown in place of the list. A back request inside it (Escape,
// the mouse's back button) closes the view instead of leaving the screen, and
// does nothing while the view refuses it.
class BackRequestScope : public QWidget {
public:
    BackRequestScope(QWidget *content, std::function<void()> onBackRequest, QWidget *parent)
        : QWidget(parent), m_onBackRequest(std::move(onBackRequest)), m_gate(dynamic_cast<BackRequestGate *>(content))
    {
        setObjectName(QStringLiteral("backRequestScope"));
        setFocusPolicy(Qt::StrongFocus);
        // In the list's column.
        auto *centering = new QHBoxLayout(this);
        centering->setContentsMargins(20, 12, 20, 16);
        content->setParent(this);
        content->setMaximumWidth(kColumnMaxWidth);
        centering->addWidget(content, 1);
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
            event->accept();
            backRequested();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::BackButton) {
            event->accept();
            backRequested();
            return;
        }
        QWidget::mousePressEvent(event);
    }

private:
    void backRequested()
    {
        if (m_gate && !m_gate->acceptsBackRequest())
            return;
        m_onBackRequest();
    }

    std::function<void()> m_onBackRequest;
    // The content, a child of this scope, when it can refuse the request.
    BackRequestGate *m_gate;
};

// Every flow that nobody awaits ends here, so a failure is logged, not lost.
QCoro::Task<void> runLogged(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in ") + what + QStringLiteral(": ") + failureText(e));
    }
}

QString downloadsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QString();
}


// A question answered by "Cancel" or the yes button; a warning gets the orange sign and an orange yes.
ConfirmRequest question(const char *objectName, const QString &title, const QString &text, const QString &yesText,
                        bool warning = false)
{
    ConfirmRequest request;
    request.objectName = QString::fromLatin1(objectName);
    request.title = title;
    request.text = text;
    request.yesText = yesText;
    if (warning) {
        request.iconName = QStringLiteral("warning");
        request.iconColor = maintenanceWarningColor();
    }
    return request;
}

} // namespace

// Marks a flow of the list as running for as long as it lives.
class SystemConfigurationTab::FlowScope {
public:
    explicit FlowScope(SystemConfigurationTab *tab) : m_tab(tab) { tab->m_flowRunning = true; }
    ~FlowScope()
    {
        if (m_tab)
            m_tab->m_flowRunning = false;
    }
    FlowScope(const FlowScope &) = delete;
    FlowScope &operator=(const FlowScope &) = delete;

private:
    QPointer<SystemConfigurationTab> m_tab;
};

SystemConfigurationTab::SystemConfigurationTab(ServiceRegistry &registry, std::function<void()> onGoHome,
                                               std::shared_ptr<MaintenanceDialogs> dialogs,
                                               MaintenanceSubViews subViews, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_cloud(registry.get<NimbraService>()),
      m_store(registry.get<PreferencesStore>()),
      m_clock(registry.clock()),
      m_onGoHome(std::move(onGoHome)),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_shared<AppMaintenanceDialogs>()),
      m_subViews(std::move(subViews))
{
    setObjectName(QStringLiteral("systemConfigurationTab"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    buildList();
    m_stack->addWidget(m_listPage);
    retranslate();
    connect(&m_api, &Notifier::changed, this, &SystemConfigurationTab::rebuild);
    rebuild();
}

SystemConfigurationTab::~SystemConfigurationTab() = default;

void SystemConfigurationTab::buildList()
{
    const PageColumn page = makePageColumn(this, kColumnMaxWidth, QMargins(20, 16, 20, 32), 12);
    page.scroll->setObjectName(QStringLiteral("systemListScroll"));
    m_listPage = page.scroll;
    QWidget *columnWidget = page.column;
    QVBoxLayout *column = page.layout;

    const auto card = [&](const char *name, const char *icon, QCoro::Task<void> (SystemConfigurationTab::*flow)()) {
        auto *c = new ActionCard(QString::fromLatin1(icon), columnWidget);
        c->setObjectName(QString::fromLatin1(name));
        connect(c, &ActionCard::activated, this, [this, flow, name] { runFlow(flow, name); });
        column->addWidget(c);
        return c;
    };

    m_deviceConfigCard = new ActionCard(QStringLiteral("wifi"), columnWidget);
    m_deviceConfigCard->setObjectName(QStringLiteral("deviceConfigurationCard"));
    connect(m_deviceConfigCard, &ActionCard::activated, this, [this] {
        m_showWifiForm = true;
        rebuild();
    });
    column->addWidget(m_deviceConfigCard);
    m_downloadCard = card("downloadFlightDataCard", "download", &SystemConfigurationTab::downloadFlightData);
    m_deleteCard = card("deleteFlightDataCard", "delete", &SystemConfigurationTab::deleteFlightData);

    m_firmwareCard = new ExpandableCard(QStringLiteral("update"), columnWidget);
    m_firmwareCard->setObjectName(QStringLiteral("firmwareCard"));
    const auto tile = [&](const char *name, const char *icon) {
        auto *t = new SubActionTile(QString::fromLatin1(icon));
        t->setObjectName(QString::fromLatin1(name));
        m_firmwareCard->addEntry(t);
        return t;
    };
    m_checkTile = tile("checkFirmwareTile", "cloud_download");
    connect(m_checkTile, &SubActionTile::activated, this,
            [this] { runFlow(&SystemConfigurationTab::checkFirmware, "checkFirmware"); });
    m_firmwareTile = tile("firmwareUpdateTile", "system_update_alt");
    connect(m_firmwareTile, &SubActionTile::activated, this, &SystemConfigurationTab::onFirmwareUpdateTile);
    m_uiTile = tile("uiUpdateTile", "browser_updated");
    connect(m_uiTile, &SubActionTile::activated, this, [this] {
        m_showFirmwareUpdate = true;
        m_isUiUpdate = true;
        rebuild();
    });
    m_migrateTile = tile("migrateTile", "bluetooth");
    connect(m_migrateTile, &SubActionTile::activated, this,
            [this] { runFlow(&SystemConfigurationTab::startRepartition, "startRepartition"); });
    column->addWidget(m_firmwareCard);

    m_advancedCard = card("advancedFunctionsCard", "warning", &SystemConfigurationTab::openAdvancedFunctions);
    m_hibernateCard = card("hibernateCard", "bedtime", &SystemConfigurationTab::hibernate);
    column->addStretch(1);
}

void SystemConfigurationTab::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_deviceConfigCard->setTitle(t.deviceConfiguration());
    m_downloadCard->setTitle(t.downloadFlightData());
    m_deleteCard->setTitle(t.deleteFlightData());
    m_firmwareCard->setTitle(t.firmwareActions());
    m_checkTile->setTitle(t.downloadFirmwareZip());
    m_firmwareTile->setTitle(t.firmwareUpdate());
    m_uiTile->setTitle(t.uiUpdate());
    m_migrateTile->setTitle(t.updateToBluetooth());
    m_advancedCard->setTitle(t.advancedFunctions());
    m_hibernateCard->setTitle(t.hibernateAvSync());
}

void SystemConfigurationTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

QWidget *SystemConfigurationTab::shownSubView() const
{
    return m_subView;
}

QStringList SystemConfigurationTab::listTitles() const
{
    QStringList titles;
    for (QWidget *w : m_listPage->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(m_listPage))
            continue;
        if (auto *c = qobject_cast<ActionCard *>(w))
            titles << c->title();
        else if (auto *e = qobject_cast<ExpandableCard *>(w))
            titles << e->title();
    }
    return titles;
}

void SystemConfigurationTab::rebuild()
{
    applyRecoveryRule();
    const Shown wanted = wantedView();
    if (wanted != m_shown) {
        if (m_subView) {
            // Later: the view may be the one whose callback led here.
            m_stack->removeWidget(m_subView);
            m_subView->hide();
            m_subView->deleteLater();
            m_subView = nullptr;
        }
        m_shown = wanted;
        if (wanted == Shown::list) {
            m_stack->setCurrentWidget(m_listPage);
        } else {
            QPointer<SystemConfigurationTab> self(this);
            auto *scope = new BackRequestScope(makeSubView(wanted), [self] {
                if (self)
                    self->closeShownSubView();
            }, this);
            m_subView = scope;
            m_stack->addWidget(scope);
            m_stack->setCurrentWidget(scope);
            scope->setFocus(Qt::OtherFocusReason);
        }
    }
    updateList();
}

void SystemConfigurationTab::applyRecoveryRule()
{
    if (!m_api.isRecovery() || m_recoveryHandled || m_showRepartition)
        return;
    m_recoveryHandled = true;
    // After the current frame; the home screen's recovery dialog relies on it.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        m_showRepartition = true;
        rebuild();
    });
}

SystemConfigurationTab::Shown SystemConfigurationTab::wantedView() const
{
    if (m_showAdvanced)
        return Shown::advanced;
    if (m_showRepartition)
        return Shown::repartition;
    if (m_showWifiForm)
        return Shown::wifiForm;
    if (m_showFirmwareUpdate)
        return Shown::firmwareUpdate;
    return Shown::list;
}

QWidget *SystemConfigurationTab::makeSubView(Shown kind)
{
    // The callbacks may outlive the tab inside a view that finishes late.
    QPointer<SystemConfigurationTab> self(this);
    const auto goHome = [self] {
        if (self)
            self->goHome();
    };
    switch (kind) {
    case Shown::advanced: {
        auto *view = new AdvancedFunctionsView(
            [self] {
                if (!self)
                    return;
                self->m_showAdvanced = false;
                self->rebuild();
            },
            [self](bool isUi) {
                if (!self || self->m_flowRunning)
                    return;
                runLogged(self->uploadBinFile(isUi), QStringLiteral("uploadBinFile"));
            });
        m_advancedView = view;
        return view;
    }
    case Shown::repartition:
        return m_subViews.repartitionFlow(
            m_registry, m_api.isRecovery(),
            [self] {
                if (!self)
                    return;
                self->m_showRepartition = false;
                self->rebuild();
            },
            goHome, nullptr);
    case Shown::wifiForm:
        return m_subViews.wifiForm(
            m_registry,
            [self] {
                if (!self)
                    return;
                self->m_showWifiForm = false;
                self->rebuild();
            },
            goHome, nullptr);
    case Shown::firmwareUpdate: {
        const auto back = [self] {
            if (!self)
                return;
            self->m_showFirmwareUpdate = false;
            self->clearDirectBin();
            self->rebuild();
        };
        FirmwareFlowRequest request;
        request.isUi = m_isUiUpdate;
        request.bytes = m_directBinBytes;
        request.fileName = m_directBinName;
        request.onBack = back;
        request.onDone = goHome;
        request.onBleUpsell = [self, back] {
            back();
            if (self)
                self->runFlow(&SystemConfigurationTab::startRepartition, "startRepartition");
        };
        return m_subViews.firmwareFlow(m_registry, request, nullptr);
    }
    case Shown::list:
        break;
    }
    return new QWidget;
}

void SystemConfigurationTab::closeShownSubView()
{
    switch (m_shown) {
    case Shown::advanced:
        m_showAdvanced = false;
        break;
    case Shown::repartition:
        m_showRepartition = false;
        break;
    case Shown::wifiForm:
        m_showWifiForm = false;
        break;
    case Shown::firmwareUpdate:
        m_showFirmwareUpdate = false;
        clearDirectBin();
        break;
    case Shown::list:
        return;
    }
    rebuild();
}

void SystemConfigurationTab::clearDirectBin()
{
    m_directBinBytes.reset();
    m_directBinName.reset();
}

void SystemConfigurationTab::goHome()
{
    if (m_onGoHome)
        m_onGoHome();
}

void SystemConfigurationTab::updateList()
{
    const bool serialKnown = m_api.serialId().has_value();
    m_firmwareTile->setActionEnabled(serialKnown);
    m_uiTile->setActionEnabled(serialKnown);
    m_migrateTile->setActionEnabled(serialKnown && fwCorrelativeAtMost(m_api.firmwareVersion(), 32));
    m_advancedCard->setVisible(m_advancedUnlocked);
    if (m_advancedView)
        m_advancedView->setUploadsActive(serialKnown);
}

void SystemConfigurationTab::runFlow(QCoro::Task<void> (SystemConfigurationTab::*flow)(), const char *what)
{
    // A second tap while a flow's dialogs are on their way does nothing.
    if (m_flowRunning)
        return;
    runLogged((this->*flow)(), QString::fromLatin1(what));
}

void SystemConfigurationTab::onFirmwareUpdateTile(Qt::KeyboardModifiers modifiers)
{
    if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier)) {
        m_advancedUnlocked = true;
    } else {
        m_showFirmwareUpdate = true;
        m_isUiUpdate = false;
    }
    rebuild();
}

QCoro::Task<void> SystemConfigurationTab::downloadFlightData()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    ApiService &api = m_api;
    PreferencesStore &store = m_store;
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    if (!api.deviceIp() || api.deviceIp()->isEmpty()) {
        co_await openDialog(makeMessageDialog(this, QStringLiteral("wifiRequiredDialog"), QString(),
                                              t.flightDownloadNeedsWifi()));
        co_return;
    }
    const ApiService::SessionToken session = api.session();
    const QString suggested = flashDownloadFileName(m_clock.now());
    const std::optional<QString> lastDir = co_await store.getString(kLastDirKey);
    if (!guard)
        co_return;
    FileTypeGroup binary;
    binary.label = QStringLiteral("Binary");
    binary.extensions = QStringList{QStringLiteral("bin")};
    const std::optional<QString> chosen =
        co_await dialogs->saveFile(this, suggested, lastDir.value_or(downloadsFolder()), binary);
    if (!chosen)
        co_return;
    const QString path = *chosen;
    // Remembered before the download, whatever becomes of it.
    co_await store.setString(kLastDirKey, QFileInfo(path).absolutePath());
    if (!guard)
        co_return;

    auto *progress = new ProgressDialog(this, t.downloadFlightData() + QStringLiteral("..."));
    progress->setObjectName(QStringLiteral("flashDownloadDialog"));
    QPointer<ProgressDialog> progressRef(progress);
    QCoro::Task<int> progressShown = openDialog(progress);

    // The download and the write run to their end even when the tab goes away.
    bool needsWifi = false;
    std::optional<QString> failure;
    try {
        if (!api.isCurrent(session))
            throw DeviceDisconnectedException();
        const QByteArray image = co_await api.downloadFlash();
        // Never a partial file, nor a broken one in place of an older good one.
        writeFileAtomically(path, image);
    } catch (const WifiRequiredException &) {
        needsWifi = true;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Closed in any case: it belongs to the window, not to the tab.
    if (progressRef)
        progressRef->done(QDialog::Accepted);
    co_await std::move(progressShown);
    if (!guard)
        co_return;
    if (needsWifi) {
        co_await openDialog(makeMessageDialog(this, QStringLiteral("flashDownloadErrorDialog"), QString(),
                                              t.flightDownloadNeedsWifi()));
    } else if (failure) {
        AppDialog *dialog = makeMessageDialog(this, QStringLiteral("flashDownloadErrorDialog"), QStringLiteral("Error"),
                                              t.errorGeneric(*failure));
        dialog->setTitleKind(MessageKind::failure);
        co_await openDialog(dialog);
    } else {
        SnackBarHost::show(this, MessageKind::success, t.save() + QStringLiteral(": ") + QDir::toNativeSeparators(path));
    }
}

QCoro::Task<void> SystemConfigurationTab::deleteFlightData()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    ApiService &api = m_api;
    const ApiService::SessionToken session = api.session();
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    const ConfirmRequest ask =
        question("deleteFlightDataConfirm", t.deleteFlightData(), t.deleteFlightDataConfirm(), t.ok());
    const bool yes = co_await dialogs->confirm(this, ask);
    if (!guard || !yes)
        co_return;

    auto *dialog = new EraseDialog(this);
    QPointer<EraseDialog> dialogRef(dialog);
    QCoro::Task<int> closed = openDialog(dialog);
    // After the dialog's first frame.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (dialogRef) {
        // One request, which runs to its end even when the dialog or the tab goes away.
        const auto erase = [](ApiService &api, bool current, QPointer<EraseDialog> dialog) -> QCoro::Task<void> {
            try {
                if (!current)
                    throw DeviceDisconnectedException();
                co_await api.eraseDevice();
                if (dialog && dialog->isVisible())
                    dialog->showDone();
            } catch (const std::exception &e) {
                if (dialog && dialog->isVisible())
                    dialog->showFailed(failureText(e));
            }
        };
        erase(api, api.isCurrent(session), dialogRef);
    }
    co_await std::move(closed);
    if (!guard)
        co_return;
    goHome();
}

QCoro::Task<void> SystemConfigurationTab::hibernate()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    ApiService &api = m_api;
    const ApiService::SessionToken session = api.session();
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    // The same words in every language.
    const ConfirmRequest ask = question("hibernateConfirm", t.hibernateAvSync(),
                                        QStringLiteral("Are you sure you want to hibernate AVSync?"), t.ok());
    const bool yes = co_await dialogs->confirm(this, ask);
    if (!guard || !yes)
        co_return;
    std::optional<QString> failure;
    try {
        if (!api.isCurrent(session))
            throw DeviceDisconnectedException();
        co_await api.sleepDevice();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    if (failure)
        SnackBarHost::show(this, MessageKind::failure, t.errorGeneric(*failure));
    else
        SnackBarHost::show(this, MessageKind::success, t.commandSentSuccess(t.hibernateAvSync()));
}

QCoro::Task<void> SystemConfigurationTab::checkFirmware()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    NimbraService &cloud = m_cloud;
    SettingsService &settings = m_settings;
    PreferencesStore &store = m_store;

    auto *progress = new ProgressDialog(this, t.downloadFirmwareZip() + QStringLiteral("..."));
    progress->setObjectName(QStringLiteral("firmwareCheckDialog"));
    QPointer<ProgressDialog> progressRef(progress);
    QCoro::Task<int> progressShown = openDialog(progress);

    // Its answer is not shown: it only fills the firmware cache the rows look at.
    (void)co_await cloud.checkAndDownloadFirmwareUpdate(settings);
    QList<FwAvailabilityRow> rows;
    if (guard) {
        for (const bool ble : firmwareFamiliesToShow(m_api.firmwareVersion())) {
            try {
                rows << co_await fetchAvailabilityRows(ble, cloud, settings, store);
            } catch (const std::exception &e) {
                FwAvailabilityRow failed;
                failed.isBle = ble;
                failed.error = failureText(e);
                rows << failed;
            }
            if (!guard)
                break;
        }
    }
    if (progressRef)
        progressRef->done(QDialog::Accepted);
    co_await std::move(progressShown);
    if (!guard)
        co_return;
    co_await openDialog(makeAvailabilityDialog(this, rows));
}

QCoro::Task<void> SystemConfigurationTab::startRepartition()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    ConfirmRequest ask = question("migrateConfirm", t.updateToBluetooth(), t.updateToBluetoothWarning(),
                                  t.continueButton(), true);
    ask.yesColor = maintenanceWarningColor();
    const bool yes = co_await dialogs->confirm(this, ask);
    if (!guard || !yes)
        co_return;
    m_showAdvanced = false;
    m_showRepartition = true;
    rebuild();
}

QCoro::Task<void> SystemConfigurationTab::openAdvancedFunctions()
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    const ConfirmRequest ask = question("advancedWarning", t.advancedFunctionsWarningTitle(),
                                        t.advancedFunctionsWarning(), t.ok(), true);
    const bool yes = co_await dialogs->confirm(this, ask);
    if (!guard || !yes)
        co_return;
    m_showAdvanced = true;
    rebuild();
}

QCoro::Task<void> SystemConfigurationTab::uploadBinFile(bool isUi)
{
    ViewGuard guard(this);
    FlowScope scope(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    if (!m_api.serialId())
        co_return;
    FileTypeGroup type;
    type.label = isUi ? QStringLiteral("UI Firmware") : QStringLiteral("Firmware");
    type.extensions = QStringList{QStringLiteral("bin")};
    const std::optional<QString> picked = co_await dialogs->openFile(this, type);
    if (!guard || !picked)
        co_return;
    const QString name = QFileInfo(*picked).fileName();
    const std::optional<QString> expected =
        validateBinFilename(name, m_api.isLumo(), isUi, isBleFwVersion(m_api.firmwareVersion()));
    if (expected) {
        AppDialog *dialog = makeMessageDialog(this, QStringLiteral("invalidBinFileDialog"), QString(),
                                              t.invalidBinFile(*expected));
        dialog->setTitleIcon(QStringLiteral("error"), AppTheme::colors().error);
        co_await openDialog(dialog);
        co_return;
    }
    QFile file(*picked);
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        co_return;
    m_directBinBytes = bytes;
    m_directBinName = name;
    m_showAdvanced = false;
    m_showFirmwareUpdate = true;
    m_isUiUpdate = isUi;
    rebuild();
}
