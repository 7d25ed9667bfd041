/*
 * Shows the list of maintenance actions and the views that replace it in one stacked layout, and
 * turns each tap into a router call or a coroutine flow. Dialog flows start only while isBusy()
 * reports none running, so two chains of dialogs can't overlap. Download, erase and hibernation
 * live in shared objects that call back through the Screen bases; the tab's own flows mark
 * themselves with holdFlow(). Those own flows test a ViewGuard after waiting for a dialog, because
 * the tab can be gone by then. An API change goes to the router, whose updated signal runs
 * updateList().
 */
#include "views/maintenance/system_configuration_tab.h"

#include "flows/maintenance/firmware_availability.h"
#include "flows/maintenance/maintenance_rules.h"
#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/firmware_version.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/maintenance/advanced_functions_view.h"
#include "views/maintenance/maintenance_dialogs.h"
#include "views/maintenance/system_action_list.h"
#include "widgets/app_theme.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHideEvent>
#include <QPointer>
#include <QStackedLayout>

namespace {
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

// Members are initialised in declaration order, so m_api and m_store are bound before the flows
// that take them. The casts to Screen are written out because those bases are private: inside
// make_shared the conversion would not be accessible. Without a dialogs object the tab makes its
// own AppMaintenanceDialogs.
SystemConfigurationTab::SystemConfigurationTab(ServiceRegistry &registry, std::function<void()> onGoHome,
                                               std::shared_ptr<MaintenanceDialogs> dialogs,
                                               MaintenanceSubViews subViews, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_cloud(registry.get<NimbraService>()),
      m_store(registry.get<PreferencesStore>()),
      m_onGoHome(std::move(onGoHome)),
      m_dialogs(dialogs ? std::move(dialogs) : std::make_shared<AppMaintenanceDialogs>()),
      m_download(std::make_shared<DownloadFlightDataFlow>(m_api, m_store, registry.clock(),
                                                          static_cast<DownloadFlightDataFlow::Screen &>(*this))),
      m_erase(std::make_shared<DeleteFlightDataFlow>(m_api, static_cast<DeleteFlightDataFlow::Screen &>(*this))),
      m_hibernate(std::make_shared<HibernateFlow>(m_api, static_cast<HibernateFlow::Screen &>(*this)))
{
    setObjectName(QStringLiteral("systemConfigurationTab"));
    auto *stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The list page is the first widget in the stack, so it is the one shown at the start. The
    // router needs both the stack and this page, so it is made after them.
    m_list = new SystemActionList(this);
    stack->addWidget(m_list->page());
    SubViewRouter::Hooks hooks;
    hooks.goHome = [this] { goHome(); };
    hooks.startRepartition = [this] { runFlow(&SystemConfigurationTab::startRepartition, "startRepartition"); };
    hooks.uploadBinFile = [this](bool isUi) {
        // This flow takes an argument, which the runFlow overloads don't pass on, so the busy
        // check is repeated here.
        if (!isBusy())
            runInBackground(uploadBinFile(isUi), QStringLiteral("uploadBinFile"));
    };
    m_router = new SubViewRouter(registry, std::move(subViews), std::move(hooks), stack, m_list->page(), this);

    using List = SystemActionList;
    connect(m_list, &List::deviceConfigurationTapped, m_router, &SubViewRouter::openWifiForm);
    connect(m_list, &List::downloadTapped, this, [this] { runFlow(m_download, "downloadFlightData"); });
    connect(m_list, &List::deleteTapped, this, [this] { runFlow(m_erase, "deleteFlightData"); });
    connect(m_list, &List::checkFirmwareTapped, this,
            [this] { runFlow(&SystemConfigurationTab::checkFirmware, "checkFirmware"); });
    connect(m_list, &List::firmwareUpdateTapped, this, &SystemConfigurationTab::onFirmwareUpdateTile);
    // Opening a view is not a dialog flow, so this goes straight to the router and doesn't look at
    // isBusy().
    connect(m_list, &List::uiUpdateTapped, this, [this] { m_router->openFirmwareUpdate(true); });
    connect(m_list, &List::migrateTapped, this,
            [this] { runFlow(&SystemConfigurationTab::startRepartition, "startRepartition"); });
    connect(m_list, &List::advancedTapped, this,
            [this] { runFlow(&SystemConfigurationTab::openAdvancedFunctions, "openAdvancedFunctions"); });
    connect(m_list, &List::hibernateTapped, this, [this] { runFlow(m_hibernate, "hibernate"); });
    connect(m_download.get(), &DownloadFlightDataFlow::changed, this, &SystemConfigurationTab::drawDownload);
    connect(m_hibernate.get(), &HibernateFlow::changed, this, &SystemConfigurationTab::followHibernation);
    connect(m_router, &SubViewRouter::updated, this, &SystemConfigurationTab::updateList);
    connect(&m_api, &Notifier::changed, m_router, &SubViewRouter::update);
    m_list->retranslate();
    // Comes after the connections, so that an updated signal sent by this first pass already
    // reaches updateList().
    m_router->update();
}

SystemConfigurationTab::~SystemConfigurationTab() = default;

void SystemConfigurationTab::changeEvent(QEvent *event)
{
    // SystemActionList is a plain QObject with no changeEvent of its own, so the tab has to tell
    // it about a new language.
    if (event->type() == QEvent::LanguageChange)
        m_list->retranslate();
    QWidget::changeEvent(event);
}

// A spontaneous hide comes from the window system, for example when the window is minimised. The
// tab is still in use then, so only a hide made by the program releases the hold.
void SystemConfigurationTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed: it is deleted later, and its command no longer shown.
    if (!event->spontaneous())
        m_navigationHold.set(false);
}

void SystemConfigurationTab::followHibernation()
{
    // The visibility test matters for a signal that arrives after the tab was closed: hideEvent
    // has released the hold by then, and it must not be taken again. Any state other than sending
    // releases it.
    m_navigationHold.set(isVisible() && m_hibernate->state() == HibernateFlow::State::sending);
}

QStringList SystemConfigurationTab::listTitles() const
{
    return m_list->titles();
}

ExpandableCard *SystemConfigurationTab::firmwareCard() const
{
    return m_list->firmwareCard();
}

void SystemConfigurationTab::goHome()
{
    if (m_onGoHome)
        m_onGoHome();
}

void SystemConfigurationTab::updateList()
{
    const bool serialKnown = m_api.serialId().has_value();
    // With no serial known the && settles the matter before the version is looked at, so the
    // migration stays off whatever the version says.
    m_list->setEnabling(serialKnown, serialKnown && fwCorrelativeAtMost(m_api.firmwareVersion(), 32),
                        m_advancedUnlocked);
    // There is nothing to switch while the advanced view isn't open. Its uploads follow the same
    // condition that uploadBinFile() tests again when it starts.
    if (AdvancedFunctionsView *advanced = m_router->advancedView())
        advanced->setUploadsActive(serialKnown);
}

bool SystemConfigurationTab::isBusy() const
{
    // m_flowRunning stands for the tab's own coroutines; the three shared flows report for
    // themselves. A new flow of the tab must take holdFlow(), or it won't be seen here.
    return m_flowRunning || m_download->isRunning() || m_erase->isRunning() || m_hibernate->isRunning();
}

StepHold SystemConfigurationTab::holdFlow()
{
    // The flag goes up at the call and comes down when the returned hold ends, so a flow keeps the
    // hold as a local: every co_return and every exception then clears it. The hold is tied to the
    // tab's lifetime because its release writes into the tab.
    m_flowRunning = true;
    return StepHold(LifetimeGuard(this), [this] { m_flowRunning = false; });
}

void SystemConfigurationTab::runFlow(QCoro::Task<void> (SystemConfigurationTab::*flow)(), const char *what)
{
    // A second tap while a flow's dialogs are on their way does nothing.
    if (isBusy())
        return;
    // A QCoro task starts running at the call and comes back at its first suspension. By then the
    // flow has called holdFlow(), so the next tap already finds the tab busy.
    runInBackground((this->*flow)(), QString::fromLatin1(what));
}

// For the flows kept in shared objects. They need no hold, since isBusy() asks their isRunning().
// The constructor calls this template before its definition, so the definition has to stay in this
// file.
template <class Flow>
void SystemConfigurationTab::runFlow(const std::shared_ptr<Flow> &flow, const char *what)
{
    if (isBusy())
        return;
    runInBackground(flow->run(), QString::fromLatin1(what));
}

void SystemConfigurationTab::onFirmwareUpdateTile(Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Alt together unlock the advanced entry and open nothing; one of them alone still
    // opens the update. Nothing sets the flag back, so the entry stays unlocked as long as the tab
    // lives.
    if ((modifiers & Qt::ControlModifier) && (modifiers & Qt::AltModifier)) {
        m_advancedUnlocked = true;
        m_router->update();
    } else {
        m_router->openFirmwareUpdate(false);
    }
}

bool SystemConfigurationTab::isShown() const
{
    return isVisible();
}

QCoro::Task<void> SystemConfigurationTab::tellWifiRequired()
{
    co_await openDialog(makeMessageDialog(this, QStringLiteral("wifiRequiredDialog"), QString(),
                                          AppLocalizations::of(this).flightDownloadNeedsWifi()));
}

QCoro::Task<std::optional<QString>> SystemConfigurationTab::askSavePath(QString suggestedName, QString startFolder)
{
    FileTypeGroup binary;
    binary.label = QStringLiteral("Binary");
    binary.extensions = QStringList{QStringLiteral("bin")};
    // The local copy sits in the coroutine frame and keeps the dialogs object alive across the
    // await, even if the tab and its own pointer are gone before the user answers.
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    co_return co_await dialogs->saveFile(this, suggestedName, startFolder, binary);
}

// The progress while the image is on its way.
void SystemConfigurationTab::drawDownload()
{
    // A raw pointer is enough for the lambda below, which runs only while the flow itself is
    // emitting.
    const DownloadFlightDataFlow *flow = m_download.get();
    // Each changed signal in the downloading state makes a new dialog, so the flow has to signal
    // that state once per download.
    if (flow->state() != DownloadFlightDataFlow::State::downloading)
        return;
    auto *progress = new ProgressDialog(this, AppLocalizations::of(this).downloadFlightData() + QStringLiteral("..."));
    progress->setObjectName(QStringLiteral("flashDownloadDialog"));
    // Closed in any case, the tab gone or not: it belongs to the window.
    connect(flow, &DownloadFlightDataFlow::changed, progress, [flow, progress] {
        if (flow->state() != DownloadFlightDataFlow::State::downloading)
            progress->done(QDialog::Accepted);
    });
    // Not awaited, as this is a slot: the dialog stays up until the connection above closes it.
    // That connection is made first, so that no change of state is missed.
    openDialog(progress);
}

void SystemConfigurationTab::tellSaved(QString path)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    SnackBarHost::show(this, MessageKind::success, t.save() + QStringLiteral(": ") + QDir::toNativeSeparators(path));
}

QCoro::Task<void> SystemConfigurationTab::tellFailed(bool wifiRequired, QString failure)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const QString name = QStringLiteral("flashDownloadErrorDialog");
    // The failure text is left out here: without Wi-Fi the message names what is needed, not what
    // went wrong.
    if (wifiRequired) {
        co_await openDialog(makeMessageDialog(this, name, QString(), t.flightDownloadNeedsWifi()));
        co_return;
    }
    AppDialog *dialog = makeMessageDialog(this, name, QStringLiteral("Error"), t.errorGeneric(failure));
    dialog->setTitleKind(MessageKind::failure);
    co_await openDialog(dialog);
}

QCoro::Task<bool> SystemConfigurationTab::askToDelete()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    const ConfirmRequest ask =
        question("deleteFlightDataConfirm", t.deleteFlightData(), t.deleteFlightDataConfirm(), t.ok());
    co_return co_await dialogs->confirm(this, ask);
}

// The erase dialog: busy while the request runs (nothing closes it), then its outcome.
QCoro::Task<void> SystemConfigurationTab::showErase()
{
    auto *dialog = new EraseDialog(this);
    const DeleteFlightDataFlow *flow = m_erase.get();
    // The dialog is the connection's context, so the connection ends with it. States other than
    // erased and failed leave it in its busy look.
    connect(flow, &DeleteFlightDataFlow::changed, dialog, [flow, dialog] {
        if (!dialog->isVisible())
            return;
        if (flow->state() == DeleteFlightDataFlow::State::erased)
            dialog->showDone();
        else if (flow->state() == DeleteFlightDataFlow::State::failed)
            dialog->showFailed(flow->failure());
    });
    // The task ends when the dialog closes, not when the erase does, so a caller that awaits it
    // also waits until the user has seen the outcome.
    co_await openDialog(dialog);
}

QCoro::Task<bool> SystemConfigurationTab::askToHibernate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    // The same words in every language.
    const ConfirmRequest ask = question("hibernateConfirm", t.hibernateAvSync(),
                                        QStringLiteral("Are you sure you want to hibernate AVSync?"), t.ok());
    co_return co_await dialogs->confirm(this, ask);
}

void SystemConfigurationTab::tellHibernated(std::optional<QString> failure)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    if (failure)
        SnackBarHost::show(this, MessageKind::failure, t.errorGeneric(*failure));
    else
        SnackBarHost::show(this, MessageKind::success, t.commandSentSuccess(t.hibernateAvSync()));
}

QCoro::Task<void> SystemConfigurationTab::checkFirmware()
{
    ViewGuard guard(this);
    const StepHold running = holdFlow();
    const AppLocalizations &t = AppLocalizations::of(this);
    // The services don't belong to the tab. Taken as locals here, they can be used after an await
    // without reading a member of a tab that may be gone.
    NimbraService &cloud = m_cloud;
    SettingsService &settings = m_settings;
    PreferencesStore &store = m_store;

    auto *progress = new ProgressDialog(this, t.downloadFirmwareZip() + QStringLiteral("..."));
    progress->setObjectName(QStringLiteral("firmwareCheckDialog"));
    // Started but not awaited yet: the dialog is up while the check runs, and the task is kept so
    // that its closing can be awaited below.
    QCoro::Task<int> progressShown = openDialog(progress);
    // Nothing else closes it: it goes at every ending of the check.
    StepHold busy(LifetimeGuard(progress), [progress] { progress->done(QDialog::Accepted); });

    // Its answer is not shown: it only fills the firmware cache the rows look at.
    (void)co_await cloud.checkAndDownloadFirmwareUpdate(settings);
    QList<FwAvailabilityRow> rows;
    if (guard) {
        for (const bool ble : firmwareFamiliesToShow(m_api.firmwareVersion())) {
            try {
                rows << co_await fetchAvailabilityRows(ble, cloud, settings, store);
            } catch (const std::exception &e) {
                // A family that fails becomes a row with its error, and the loop goes on. If the
                // first fetch throws and the second works, the dialog shows one error row followed
                // by the second's rows.
                FwAvailabilityRow failed;
                failed.isBle = ble;
                failed.error = failureText(e);
                rows << failed;
            }
            if (!guard)
                break;
        }
    }
    // Release first, then await: in the other order the await would wait for a dialog that nothing
    // closes. Both steps run even when the tab is gone, and the results open only after the
    // progress has left the screen.
    busy.release();
    co_await std::move(progressShown);
    if (!guard)
        co_return;
    co_await openDialog(makeAvailabilityDialog(this, rows));
}

QCoro::Task<void> SystemConfigurationTab::startRepartition()
{
    ViewGuard guard(this);
    const StepHold running = holdFlow();
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    ConfirmRequest ask = question("migrateConfirm", t.updateToBluetooth(), t.updateToBluetoothWarning(),
                                  t.continueButton(), true);
    // question() colours only the icon, so the yes button gets its colour here.
    ask.yesColor = maintenanceWarningColor();
    const bool yes = co_await dialogs->confirm(this, ask);
    // The guard is tested before anything of the tab is used, since m_router is out of reach once
    // the tab is gone.
    if (!guard || !yes)
        co_return;
    m_router->openRepartition();
}

// The warning comes at every opening; having unlocked the entry doesn't skip it.
QCoro::Task<void> SystemConfigurationTab::openAdvancedFunctions()
{
    ViewGuard guard(this);
    const StepHold running = holdFlow();
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::shared_ptr<MaintenanceDialogs> dialogs = m_dialogs;
    const ConfirmRequest ask = question("advancedWarning", t.advancedFunctionsWarningTitle(),
                                        t.advancedFunctionsWarning(), t.ok(), true);
    const bool yes = co_await dialogs->confirm(this, ask);
    if (!guard || !yes)
        co_return;
    m_router->openAdvanced();
}

QCoro::Task<void> SystemConfigurationTab::uploadBinFile(bool isUi)
{
    ViewGuard guard(this);
    const StepHold running = holdFlow();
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
    // An empty result means that the name fits. Otherwise it holds what was expected, which goes
    // into the message.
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
    // readAll() returns whatever it got before an error, so the error is tested to keep a
    // half-read image from reaching the update view.
    if (file.error() != QFileDevice::NoError)
        co_return;
    // Nothing was awaited since the last guard check, so the tab is still there. The view gets the
    // bytes and not the path, so a later change of the file on disk has no effect on them.
    m_router->openFirmwareUpdate(isUi, bytes, name);
}
