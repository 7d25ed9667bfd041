/*
 * Coroutines here take one logger through two uploads with a restart in between. start() enters at
 * the first upload or directly at the firmware choice; after the first upload come a countdown, a
 * Bluetooth search and, if that finds nothing, status polls, which lead back to the firmware
 * choice and the second upload. The screen follows through the phase, status and progress members
 * and the changed() signal. Long-running steps take a counted hold, and when the last one ends
 * settle() decides whether the flow may rest where it is. Since the screen, the flow or the
 * logger's session can go away during an await, guards are checked after it before members are
 * touched.
 */
#include "flows/repartition/repartition_flow.h"

#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/cloud/firmware_cache.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/device_failure_texts.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/network_binding_service.h"
#include "utils/asset_root.h"
#include "utils/async/background_task.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

using namespace RepartitionRules;
using namespace std::chrono_literals;

namespace {

const QString kImageAsset = QStringLiteral("assets/firmware/repartition_OTA.bin");
const QString kImageUploadName = QStringLiteral("repartition.bin");

void log(const QString &line)
{
    debugPrint(QStringLiteral("[Repartition] ") + line);
}

QString rebootingText(int seconds)
{
    return QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera %1 segundos").arg(seconds);
}

// Not awaited; the answer is only logged.
void bindToWifi(const QString &logPrefix)
{
    // The lambda captures nothing and takes the prefix by value, so the text lives in the
    // coroutine's own frame. The caller's string and the lambda object may both be gone when the
    // answer comes in.
    auto bind = [](QString prefix) -> QCoro::Task<void> {
        const bool bound = co_await NetworkBindingService::bindToWifi();
        // An empty prefix means the answer is not logged; onDeviceReady() calls it that way.
        if (!prefix.isEmpty())
            log(prefix + (bound ? QStringLiteral("true") : QStringLiteral("false")));
    };
    runInBackground(bind(logPrefix), QStringLiteral("bindToWifi"));
}

} // namespace

// The session and the device name are taken here, before anything is sent. start() compares the
// session with the current one, and the name later helps chooseRecoveryLogger() when several
// loggers advertise.
RepartitionFlow::RepartitionFlow(ServiceRegistry &registry, Screen &screen, bool startInRecovery, QObject *parent)
    : QObject(parent), m_registry(registry), m_screen(screen), m_api(registry.get<ApiService>()),
      m_ble(registry.get<BleService>()), m_clock(registry.clock()), m_startInRecovery(startInRecovery),
      m_session(m_api.session()), m_knownName(m_api.deviceName()),
      m_status(QStringLiteral("Subiendo firmware de actualización..."))
{
}

RepartitionFlow::~RepartitionFlow()
{
    // Before the whole image is out the logger never installs it.
    if (m_phase1Abort && m_phase1Abort->abort())
        log(QStringLiteral("Phase 1 upload aborted: the screen was closed"));
    // The scan the flow started ends by itself.
    m_pollTimer.reset();
    stopBleSubscription();
}

void RepartitionFlow::start()
{
    // A QCoro task runs up to its first suspension as soon as it is called, so the step started
    // below takes its own hold before this one ends. m_steps goes 1, 2, 1 and settle() does not
    // run too early. On an early return this hold is the last one, and its end runs settle().
    const StepHold step = holdStep();
    // A logger whose session moved on since the screen was built: settle() tells it.
    if (!screenStepOnLogger())
        return;
    m_job = m_registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::repartition);
    if (!m_job) {
        m_screen.tellStartRefused(AppLocalizations::of().firmwareJobRunning());
        return;
    }
    if (m_startInRecovery)
        runInBackground(onDeviceReady(), QStringLiteral("onDeviceReady"));
    else
        runInBackground(runPhase1(), QStringLiteral("runPhase1"));
}

// Besides telling the screen, the error phase makes settle() return at once, so the hold that ends
// after a failure does not replace this text. It stops no coroutine: a step that calls it has to
// return right after.
void RepartitionFlow::fail(const std::optional<QString> &errorText)
{
    // Final: nothing of the flow runs on.
    m_job.release();
    m_phase = RepartitionPhase::error;
    m_error = errorText;
    emit changed();
}

// Holds nest: startSearch() awaiting switchToRecordedLogger() counts 1, 2, and back to 1 when the
// inner one returns, so settle() waits for the outermost step. The lifetime guard keeps a hold in
// a surviving coroutine frame from touching a destroyed flow.
StepHold RepartitionFlow::holdStep()
{
    ++m_steps;
    return StepHold(LifetimeGuard(m_stepsLifetime), [this] {
        if (--m_steps == 0)
            settle();
    });
}

// After the poll limit the flow stays in the polling phase with no step running. The hint counts
// as a way out there, so settle() does not turn that state into an error.
bool RepartitionFlow::hasWayOut() const
{
    return backEnabled() || (m_phase == RepartitionPhase::polling && m_showHint);
}

// The order of the checks matters. A finished flow is left alone, a flow without its screen only
// gives up its job, and a lost session is reported as a disconnection before the general dead-end
// check could end it without a text.
void RepartitionFlow::settle()
{
    if (m_homeRequested || m_phase == RepartitionPhase::done || m_phase == RepartitionPhase::error)
        return;
    if (!ScreenGuard(this, m_screen)) {
        m_job.release();
        return;
    }
    const bool onLogger = m_api.isCurrent(m_session);
    // The rebooting and polling phases are left out on purpose: the restart ends the session in
    // m_session, so an outdated one is expected there and must not end the flow.
    const bool worksOnLogger = m_phase == RepartitionPhase::uploading || m_phase == RepartitionPhase::selectingFw ||
                               m_phase == RepartitionPhase::uploadingFw;
    if (worksOnLogger && !onLogger) {
        log(QStringLiteral("the logger's session ended, stopping"));
        fail(DeviceFailureTexts::disconnected);
        return;
    }
    if (!hasWayOut()) {
        log(QStringLiteral("no step left to run, stopping"));
        fail(std::nullopt);
    }
}

void RepartitionFlow::startScan()
{
    runInBackground(m_ble.startScan(), QStringLiteral("startScan"));
}

void RepartitionFlow::stopScan()
{
    runInBackground(m_ble.stopScan(), QStringLiteral("stopScan"));
}

// --- phase 1

QCoro::Task<void> RepartitionFlow::runPhase1()
{
    const StepHold step = holdStep();
    log(QStringLiteral("Phase 1 start — loading asset"));
    QByteArray image;
    {
        QFile file(AssetRoot::path(kImageAsset));
        // An empty file is treated like one that cannot be opened, so phase 1 never sends zero
        // bytes. The enclosing block closes the file before the upload starts.
        if (!file.open(QIODevice::ReadOnly) || (image = file.readAll()).isEmpty()) {
            const QString text =
                GeneralException(QStringLiteral("Unable to load asset: ") + kImageAsset).toString();
            log(QStringLiteral("Phase 1 asset error: ") + text);
            fail(QStringLiteral("Error fase 1: ") + text);
            co_return;
        }
    }
    log(QStringLiteral("asset loaded %1 bytes, uploading to %2").arg(image.size()).arg(m_api.deviceIp().value_or(QString())));

    // Phase 1 ends with the upload's answer: the logger restarts after it,
    // which ends the session the upload started on, so from here on the
    // steps depend on the screen alone.
    const LifetimeGuard alive(this);
    const StepGuard shown = screenStep();
    // The coroutine can outlive the flow while the upload runs. After the await it therefore works
    // with locals, reads members only under alive, and goes on with the flow only under shown.
    ApiService *api = &m_api;
    std::function<void(double)> onProgress = [this, alive](double fraction) {
        if (alive)
            onPhase1Progress(fraction);
    };
    // Shared between this coroutine and the destructor: the member lets the destructor stop the
    // upload, while the local copy keeps the object alive after the flow is gone.
    m_phase1Abort = std::make_shared<FirmwareUpload::Abort>();
    FirmwareUpload::AbortHandle abort = m_phase1Abort;
    // C++ does not allow co_await inside a catch handler, so the handler only records what
    // happened and the next step is chosen after the block.
    std::optional<QString> failure;
    bool rejected = false;
    try {
        // The job runs while the upload does, also when the flow is gone.
        const FirmwareJobs::Hold job = m_job;
        auto upload = api->uploadFirmware(image, kImageUploadName, onProgress, abort);
        co_await std::move(upload);
    } catch (const std::exception &e) {
        failure = failureText(e);
        rejected = dynamic_cast<const FirmwareRejectedException *>(&e) != nullptr;
    }
    if (!failure) {
        log(QStringLiteral("Phase 1 HTTP response received"));
        if (shown)
            co_await onPhase1Done();
        co_return;
    }
    // The last reported fraction decides how a lost connection is read. Dropped at 0.95, the flow
    // goes on to the reboot wait; dropped at 0.50, or refused at 0.95, it fails. The 0.0 for a
    // destroyed flow only reaches the log, as shown is false then too.
    const double progress = alive ? m_progress : 0.0;
    log(QStringLiteral("Phase 1 HTTP ended (progress=%1): %2").arg(progress).arg(*failure));
    if (!shown)
        co_return;
    // Past 90 % a dropped link is the logger restarting; a refusal is its answer.
    if (progress > kRebootShare && !rejected)
        co_await onPhase1Done();
    else
        fail(QStringLiteral("Error fase 1: ") + *failure);
}

void RepartitionFlow::onPhase1Progress(double fraction)
{
    // Compared before m_progress is updated, so the line is logged on the step to full: going from
    // 0.98 to 1.0 gives true, and a repeated 1.0 gives false.
    const bool allSent = fraction >= 1.0 && m_progress < 1.0;
    if (screenStep()) {
        m_progress = fraction;
        emit changed();
    }
    if (const std::optional<int> percent = loggedPercent(fraction))
        log(QStringLiteral("upload %1%").arg(*percent));
    if (allSent)
        log(QStringLiteral("Phase 1 all bytes sent → waiting for the device's answer"));
}

QCoro::Task<void> RepartitionFlow::onPhase1Done()
{
    const StepHold step = holdStep();
    log(QStringLiteral("Waiting 60 s for device reformat + reboot…"));
    m_phase = RepartitionPhase::rebooting;
    m_status = rebootingText(kRebootWaitSeconds);
    m_progress = 0;
    emit changed();
    // Connected before the scan starts, so that early finds are not missed. Loggers seen during
    // the countdown are only recorded; startSearch() acts on them afterwards.
    if (!m_bleListener)
        m_bleListener = connect(&m_ble, &Notifier::changed, this, &RepartitionFlow::onBleServiceUpdate);
    startScan();

    const StepGuard shown = screenStep();
    Clock &clock = m_clock;
    int left = kRebootWaitSeconds;
    // With a wait of 60 seconds the text set above shows 60, and the loop then shows 59 down to 0,
    // one second apart. The guard comes before each update because the screen may close during the
    // sleep.
    while (left > 0) {
        co_await clock.sleep(1s);
        if (!shown)
            co_return;
        --left;
        m_status = rebootingText(left);
        emit changed();
    }
    log(QStringLiteral("60 s elapsed, starting device search"));
    co_await startSearch();
}

// --- finding the logger again

void RepartitionFlow::onBleServiceUpdate()
{
    if (!screenStep())
        return;
    // The service signals changes with its whole device list, so the same logger turns up again
    // and again and is recorded once by its id. Entries are not removed when a logger drops out of
    // a later list. Nothing is switched here: the search loop and the failed polls look at the
    // recorded list.
    for (const AvBleDevice &device : m_ble.devices()) {
        if (device.fwType != AvBleDevice::kRecoveryFwType)
            continue;
        const bool known = std::any_of(m_recoveryLoggers.cbegin(), m_recoveryLoggers.cend(),
                                       [&device](const AvBleDevice &seen) { return seen.id == device.id; });
        if (known)
            continue;
        log(QStringLiteral("BLE recovery device found: ") + device.label);
        m_recoveryLoggers.append(device);
    }
}

void RepartitionFlow::stopBleSubscription()
{
    if (m_bleListener)
        disconnect(m_bleListener);
    // Emptying the handle makes a second call do nothing, which matters because several steps on
    // the same path call this, and lets onPhase1Done() see that no listener is connected.
    m_bleListener = {};
}

QCoro::Task<void> RepartitionFlow::startSearch()
{
    const StepHold step = holdStep();
    if (!m_recoveryLoggers.isEmpty()) {
        log(QStringLiteral("BLE device already found, switching immediately"));
        stopBleSubscription();
        stopScan();
        co_await switchToRecordedLogger();
        co_return;
    }
    // Started again because the scan from the beginning of the countdown ends by itself and may be
    // over by now.
    startScan();
    m_phase = RepartitionPhase::polling;
    m_status = QStringLiteral("Buscando dispositivo Bluetooth…");
    m_pollCount = 0;
    emit changed();

    const StepGuard shown = screenStep();
    Clock &clock = m_clock;
    // The list is checked once a second after the sleep, so a logger that shows up during the
    // third second is taken at second 3 instead of after the full search time.
    for (int second = 1; second <= kSearchSeconds; ++second) {
        co_await clock.sleep(1s);
        if (!shown)
            co_return;
        if (!m_recoveryLoggers.isEmpty()) {
            log(QStringLiteral("BLE recovery found after %1 s search").arg(second));
            stopBleSubscription();
            stopScan();
            co_await switchToRecordedLogger();
            co_return;
        }
    }
    // The Bluetooth listener stays connected from here on. A logger that advertises late is still
    // recorded, and a later failed poll can switch to it.
    log(QStringLiteral("BLE not found, falling back to WiFi polling"));
    startWifiPolling();
}

void RepartitionFlow::startWifiPolling()
{
    m_status = QStringLiteral("Esperando que el dispositivo complete la actualización…");
    m_pollCount = 0;
    const Attempts::Token polling = m_polling.start();
    // Without this hold m_steps would fall to 0 between two ticks, and settle() would run in the
    // middle of the polling.
    m_pollingStep = holdStep();
    emit changed();
    bindToWifi(QStringLiteral("bindToWifi at poll start → "));
    // Each tick polls; a slow answer does not hold the next tick back.
    m_pollTimer = m_clock.periodic(2s, [this, polling] {
        runInBackground(pollStatus(polling), QStringLiteral("pollStatus"));
    });
}

// Ending the attempt makes the guards of polls still waiting for an answer false. Releasing the
// hold could run settle(), but the caller, pollStatus(), has a hold of its own, so that waits
// until the caller has finished its changes.
void RepartitionFlow::stopPolling()
{
    m_pollTimer.reset();
    m_polling.end();
    m_pollingStep.release();
}

void RepartitionFlow::endPolling()
{
    stopPolling();
    stopBleSubscription();
    stopScan();
}

QCoro::Task<void> RepartitionFlow::pollStatus(Attempts::Token polling)
{
    // A tick of the flow's own timer: the flow is there.
    const StepHold step = holdStep();
    const StepGuard shown = screenStep();
    // Stopping here also gives up the polling's own hold. Once no other step runs, settle() finds
    // the screen gone and releases the firmware job.
    if (!shown) {
        stopPolling();
        stopBleSubscription();
        co_return;
    }
    // Adds this run of the polling to the guard, which is checked again after the request. If poll
    // 3 is still waiting when poll 4 reports ready, the late answer of poll 3 stops at that check
    // and cannot overwrite the status of phase 2.
    const StepGuard thisPoll = shown.with(m_polling, polling);
    if (!thisPoll)
        co_return;
    ++m_pollCount;
    log(QStringLiteral("poll #%1 / %2").arg(m_pollCount).arg(kPollLimit));
    // The count goes up before the comparison, so exactly kPollLimit requests can go out and the
    // tick after them sends none. The hint is set before this step's hold ends, because settle()
    // looks at it then.
    if (m_pollCount > kPollLimit) {
        endPolling();
        m_showHint = true;
        emit changed();
        co_return;
    }

    std::optional<QJsonObject> answer;
    QString failure;
    try {
        auto request = m_api.getRepartitionStatus();
        answer = co_await std::move(request);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Polls overlap: once the polling has ended, late answers change nothing.
    if (!thisPoll)
        co_return;

    if (answer) {
        log(QStringLiteral("/status → ") + QString::fromUtf8(QJsonDocument(*answer).toJson(QJsonDocument::Compact)));
        m_status = QStringLiteral("Actualizando… intento %1/%2").arg(m_pollCount).arg(kPollLimit);
        emit changed();
        // Only the JSON boolean true counts. A missing key, the number 1 or the string "true"
        // leaves the polling running.
        if (answer->value(QStringLiteral("ready")) == QJsonValue(true)) {
            endPolling();
            // The logger came back over Wi-Fi: phase 2 works on this session.
            m_session = m_api.session();
            // The session had to be renewed first: onDeviceReady() guards on m_session, and with
            // the one from before the restart it would return early and settle() would report a
            // disconnection.
            co_await onDeviceReady();
        }
        co_return;
    }

    const int count = m_pollCount;
    log(QStringLiteral("poll #%1 error: %2").arg(count).arg(failure));
    const PollFailureStep next = onPollFailure(count, !m_recoveryLoggers.isEmpty(), m_ble.isScanning());
    if (next.switchToBle) {
        // Only the polling is stopped here, as the steps that follow disconnect the listener and
        // stop the scan themselves.
        stopPolling();
        co_await switchToRecordedLogger();
        co_return;
    }
    if (next.restartScan) {
        log(QStringLiteral("Restarting BLE scan (poll #%1)").arg(count));
        startScan();
    }
    bindToWifi(QStringLiteral("bindToWifi retry → "));
    m_status = QStringLiteral("Esperando reinicio… intento %1/%2").arg(count).arg(kPollLimit);
    if (next.showHint)
        m_showHint = true;
    emit changed();
}

QCoro::Task<void> RepartitionFlow::switchToRecordedLogger()
{
    const StepHold step = holdStep();
    stopBleSubscription();
    // The result holds either the one logger to use or the text that explains why none was chosen.
    // In the second case the flow ends rather than risk sending firmware to somebody else's
    // logger.
    const std::variant<AvBleDevice, QString> choice = chooseRecoveryLogger(m_recoveryLoggers, m_knownName);
    if (const QString *problem = std::get_if<QString>(&choice)) {
        log(QStringLiteral("several recovery devices nearby, none chosen (%1)").arg(m_recoveryLoggers.size()));
        fail(*problem);
        co_return;
    }
    co_await switchToBle(std::get<AvBleDevice>(choice));
}

QCoro::Task<void> RepartitionFlow::switchToBle(AvBleDevice device)
{
    const StepHold step = holdStep();
    stopBleSubscription();
    log(QStringLiteral("WiFi not responding — switching to BLE (") + device.label + QLatin1Char(')'));
    m_status = QStringLiteral("WiFi no disponible. Conectando por Bluetooth…");
    emit changed();

    // The old link's loss may still come in: the flow waits for the logger it restarted.
    const StepGuard shown = screenStep();
    BleService *ble = &m_ble;
    std::optional<QString> failure;
    try {
        // Awaited here, unlike in stopScan(), so that connecting begins only after the stop
        // request has finished.
        co_await ble->stopScan();
        if (!shown)
            co_return;
        auto connecting = ble->connect(device);
        const bool connected = co_await std::move(connecting);
        if (!shown)
            co_return;
        if (!connected) {
            // A connection that reports false is turned into an exception, so it ends in the same
            // failure path as one that throws. A missing or empty reason becomes "BLE connect
            // failed".
            const std::optional<QString> reason = ble->lastError();
            throw GeneralException(reason && !reason->isEmpty() ? *reason : QStringLiteral("BLE connect failed"));
        }
        m_api.attachBleForOta(ble);
        // The logger came back over this link: phase 2 works on this session.
        m_session = m_api.session();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure) {
        log(QStringLiteral("BLE fallback failed: ") + *failure);
        if (shown)
            fail(QStringLiteral("No se pudo conectar por WiFi ni por Bluetooth.\n") + *failure);
        co_return;
    }
    co_await onDeviceReady();
}

// --- phase 2

QCoro::Task<void> RepartitionFlow::onDeviceReady()
{
    // Reached from start(), from a poll that reported ready and from a Bluetooth connection. All
    // three need m_session to be the current session when they arrive.
    const StepHold step = holdStep();
    m_phase = RepartitionPhase::selectingFw;
    m_flavors.clear();
    emit changed();
    bindToWifi(QString());

    // A return at this guard while the screen is shown is the logger gone: settle() tells it.
    const StepGuard onLogger = screenStepOnLogger();
    auto listing = cachedBleZipOptions();
    const QList<BleZipOption> options = co_await std::move(listing);
    if (!onLogger)
        co_return;
    if (options.isEmpty()) {
        fail(AppLocalizations::of().noBleFirmwareCached());
        co_return;
    }
    std::optional<BleZipOption> chosen;
    // A single cached archive is taken without asking; the question is only put when there is a
    // choice.
    if (options.size() == 1) {
        chosen = options.first();
    } else {
        auto asking = m_screen.askBleZipVersion(options);
        chosen = co_await std::move(asking);
    }
    if (!onLogger || !chosen)
        co_return;

    // A failure in this block is only logged. The flow stays in the selecting phase with an empty
    // flavor list, where browseAndUpload() still works because it needs no archive.
    try {
        QFile file(chosen->path);
        if (!file.open(QIODevice::ReadOnly))
            throw GeneralException(QStringLiteral("Cannot open file: ") + chosen->path);
        QByteArray bytes = file.readAll();
        m_zipLabel = chosen->label;
        emit changed();
        auto opening = m_screen.openZip(std::move(bytes), chosen->beta);
        std::optional<FirmwareArchive> archive = co_await std::move(opening);
        if (!onLogger || !archive)
            co_return;
        // The folders are read before the archive is moved into the member, since the local one
        // must not be used afterwards. If the reading throws, neither member has been changed.
        QList<FirmwareFlavor> flavors = scanFlavorFolders(*archive);
        m_archive = std::move(archive);
        m_flavors = std::move(flavors);
        emit changed();
    } catch (const std::exception &e) {
        log(QStringLiteral("Could not load ZIP flavors: ") + failureText(e));
    }
}

QCoro::Task<void> RepartitionFlow::uploadFirmware(QByteArray bytes, QString fileName)
{
    const StepHold step = holdStep();
    // The image goes to the logger phase 2 works on, or nowhere: settle() tells it.
    const StepGuard onLogger = screenStepOnLogger();
    if (!onLogger)
        co_return;
    m_phase = RepartitionPhase::uploadingFw;
    m_status = QStringLiteral("Subiendo ") + fileName + QStringLiteral("…");
    m_progress = 0;
    emit changed();

    const LifetimeGuard alive(this);
    // Once the upload answered, the logger restarts: its session may end.
    const StepGuard shown = screenStep();
    ApiService *api = &m_api;
    // Asked anew each time instead of being stored, because the link can drop during the await
    // below.
    const auto overBle = [api] { return api->ble() && api->ble()->connState() == BleConnState::connected; };
    if (!overBle()) {
        // Awaited, unlike the other calls, because the upload over Wi-Fi should not start while
        // the binding is still being made. The session is checked again afterwards.
        co_await NetworkBindingService::bindToWifi();
        if (!onLogger)
            co_return;
    }
    log(QStringLiteral("Phase 2 uploading %1 via %2 (%3 bytes)")
            .arg(fileName, overBle() ? QStringLiteral("BLE") : QStringLiteral("WiFi"))
            .arg(bytes.size()));

    std::function<void(double)> onProgress = [this, alive](double fraction) {
        if (!alive)
            return;
        m_progress = fraction;
        emit changed();
        if (const std::optional<int> percent = loggedPercent(fraction))
            log(QStringLiteral("phase2 upload %1%").arg(*percent));
    };
    std::optional<QString> failure;
    bool rejected = false;
    try {
        // No abort handle goes with this upload, so the destructor does not stop it as it does in
        // phase 1. The copied hold keeps the job taken until the upload ends, even if the flow is
        // gone by then.
        const FirmwareJobs::Hold job = m_job;
        auto upload = api->uploadFirmware(bytes, fileName, onProgress);
        co_await std::move(upload);
    } catch (const std::exception &e) {
        failure = failureText(e);
        rejected = dynamic_cast<const FirmwareRejectedException *>(&e) != nullptr;
    }
    if (!failure) {
        if (shown)
            onPhase2Done();
        co_return;
    }
    const double progress = alive ? m_progress : 0.0;
    log(QStringLiteral("Phase 2 exception (progress=%1): %2").arg(progress).arg(*failure));
    if (!shown)
        co_return;
    // The same reading as in phase 1: a link lost at 0.97 counts as the restart after a full
    // upload, while a refusal at 0.97 or a loss at 0.40 is told as a failure.
    if (progress > kRebootShare && !rejected)
        onPhase2Done();
    else
        co_await showUploadFailedAndGoHome(*failure);
}

void RepartitionFlow::onPhase2Done()
{
    m_job.release();
    m_phase = RepartitionPhase::done;
    m_status = AppLocalizations::of().updateCompleteRestart();
    // Set explicitly, because a link that dropped during the restart may have left the last
    // reported fraction below 1.0.
    m_progress = 1.0;
    emit changed();
}

QCoro::Task<void> RepartitionFlow::showUploadFailedAndGoHome(QString errorText)
{
    // Released before the message opens, so the flow does not block another firmware job while the
    // user reads it. uploadFirmware() still has its step hold, so settle() does not run behind the
    // message.
    m_job.release();
    const ScreenGuard guard(this, m_screen);
    auto telling = m_screen.showUploadFailed(errorText);
    co_await std::move(telling);
    if (!guard)
        co_return;
    if (m_api.ble() && m_api.ble()->connState() == BleConnState::connected) {
        // Not awaited, so going home does not wait for the disconnection. The service is passed as
        // a parameter and not captured, because the coroutine can outlive both the lambda and the
        // flow.
        auto drop = [](ApiService *api) -> QCoro::Task<void> { co_await api->disconnectBle(); };
        drop(&m_api);
    }
    // Set before the signal and before the last hold ends. The phase is still uploadingFw, and
    // settle() could otherwise put the error phase over the way home.
    m_homeRequested = true;
    emit homeRequested();
}

// --- firmware selection

QCoro::Task<QList<RepartitionFlow::BleZipOption>> RepartitionFlow::cachedBleZipOptions()
{
    QList<BleZipOption> options;
    const ScreenGuard guard(this, m_screen);
    if (!guard)
        co_return options;
    const bool betaAllowed = m_registry.get<SettingsService>().allowBetaFirmware();
    PreferencesStore &store = m_registry.get<PreferencesStore>();
    const QString betaTag = AppLocalizations::of().firmwareBetaTag();
    for (const bool beta : {false, true}) {
        // addVariant
        if (beta && !betaAllowed)
            continue;
        const FirmwareCacheRecord record(store, beta, true);
        auto readPath = record.path();
        const std::optional<QString> path = co_await std::move(readPath);
        // An empty list also stands for a closed screen here. The caller therefore checks its own
        // guard before it reads an empty list as no cached firmware.
        if (!guard)
            co_return QList<BleZipOption>();
        // A record can outlast its file, so archives that are no longer on disk are not offered.
        if (!path || !QFileInfo::exists(*path))
            continue;
        auto readDate = record.date();
        const std::optional<QString> date = co_await std::move(readDate);
        auto readFile = record.file();
        const std::optional<QString> file = co_await std::move(readFile);
        if (!guard)
            co_return QList<BleZipOption>();
        BleZipOption option;
        option.path = *path;
        option.label = bleZipLabel(date, file, beta, betaTag);
        option.beta = beta;
        options.append(option);
    }
    co_return options;
}

QCoro::Task<void> RepartitionFlow::selectFromZip(FirmwareFlavor flavor)
{
    if (!m_archive)
        co_return;
    const ScreenGuard guard(this, m_screen);
    std::optional<QString> failure;
    QByteArray image;
    QString fileName;
    try {
        const int index = flavorImageIndex(m_archive->entries(), flavor.dirName);
        if (index < 0)
            throw GeneralException(QStringLiteral("No se encontró el .bin en el ZIP"));
        // A copy of its own: the archive may be dropped while the upload runs.
        image = QByteArray(m_archive->read(index));
        // QByteArray copies share their data, so detach() is what gives the image a buffer of its
        // own.
        image.detach();
        fileName = archiveFileName(m_archive->entries().at(index).name);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure) {
        if (guard)
            fail(QStringLiteral("Error leyendo ZIP: ") + *failure);
        co_return;
    }
    co_await uploadFirmware(std::move(image), fileName);
}

QCoro::Task<void> RepartitionFlow::browseAndUpload()
{
    const ScreenGuard guard(this, m_screen);
    auto picking = m_screen.pickBinFile();
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || !guard)
        co_return;
    QFile file(*path);
    // A file that cannot be opened changes nothing: the phase stays as it was and the user can
    // pick again.
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so without the error check a
    // truncated image could go to the logger.
    if (file.error() != QFileDevice::NoError || !guard)
        co_return;
    co_await uploadFirmware(std::move(bytes), QFileInfo(*path).fileName());
}
