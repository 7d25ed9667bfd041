#include "views/repartition/repartition_flow_widget.h"

#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/network_binding_service.h"
#include "utils/asset_root.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/firmware/firmware_zip.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/view_guard.h"

#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace RepartitionRules;
using namespace std::chrono_literals;

namespace {

const QString kImageAsset = QStringLiteral("assets/firmware/repartition_OTA.bin");
const QString kImageUploadName = QStringLiteral("repartition.bin");
const QColor kOrange(0xFF, 0x98, 0x00);

void log(const QString &line)
{
    debugPrint(QStringLiteral("[Repartition] ") + line);
}

QString rebootingText(int seconds)
{
    return QStringLiteral("Dispositivo reiniciando y actualizando…\n\nEspera %1 segundos").arg(seconds);
}

QLabel *iconLabel(const QString &name, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(Icons::pixmap(name, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A card that runs an action when clicked or activated from the keyboard.
class TapCard : public QFrame {
public:
    TapCard(std::function<void()> onTap, QWidget *parent) : QFrame(parent), m_onTap(std::move(onTap))
    {
        setProperty("actionCard", true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        const AppColors &c = AppTheme::colors();
        setStyleSheet(QStringLiteral("QFrame[actionCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: %3px; }"
                                     "QFrame[actionCard=\"true\"]:focus { border: 2px solid %4; }")
                          .arg(c.surface.name(), c.outlineVariant.name())
                          .arg(AppTheme::kCornerRadius)
                          .arg(c.primary.name()));
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            m_onTap) {
            m_onTap();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onTap;
};


QCoro::Task<std::optional<QString>> pickBinWithDialog(QWidget *context)
{
    auto *dialog = new QFileDialog(context->window());
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Firmware (*.bin)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_return co_await chosenFile(dialog);
}

} // namespace

RepartitionFlowWidget::RepartitionFlowWidget(ServiceRegistry &registry, bool startInRecovery,
                                             std::function<void()> onBack, std::function<void()> onGoHome,
                                             QWidget *parent)
    : QWidget(parent), m_registry(registry), m_api(registry.get<ApiService>()), m_ble(registry.get<BleService>()),
      m_clock(registry.clock()), m_startInRecovery(startInRecovery), m_onBack(std::move(onBack)),
      m_onGoHome(std::move(onGoHome)), m_session(m_api.session()), m_knownName(m_api.deviceName()),
      m_status(QStringLiteral("Subiendo firmware de actualización..."))
{
    setObjectName(QStringLiteral("repartitionFlow"));
    // A beta archive opens with the stored password or one the user types.
    m_seams.openZip = [&registry](QWidget *context, QByteArray bytes,
                                  bool beta) -> QCoro::Task<std::optional<FirmwareArchive>> {
        SecretStore &secrets = secretStoreOf(registry);
        auto opening = openFirmwareZip(std::move(bytes), context, beta, secrets);
        std::optional<FirmwareZip> zip = co_await std::move(opening);
        if (!zip)
            co_return std::nullopt;
        co_return zip->archive;
    };
    m_seams.pickBinFile = pickBinWithDialog;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 8, 16, 16);
    outer->setSpacing(8);

    auto *header = new QHBoxLayout;
    m_back = new IconButton(QStringLiteral("arrow_back"), this);
    m_back->setObjectName(QStringLiteral("repartitionBack"));
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (backArrowEnabled(m_phase) && m_onBack)
            m_onBack();
    });
    header->addWidget(m_back);
    auto *title = new QLabel(AppLocalizations::of(this).updateToBluetooth(), this);
    title->setObjectName(QStringLiteral("repartitionTitle"));
    title->setFont(AppTheme::titleFont(20));
    header->addWidget(title, 1);
    outer->addLayout(header);

    m_body = new QWidget(this);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_body, 1);
    rebuild();
}

RepartitionFlowWidget::~RepartitionFlowWidget()
{
    // The scan the flow started ends by itself.
    m_pollTimer.reset();
    stopBleSubscription();
}

void RepartitionFlowWidget::setSeams(Seams seams)
{
    if (seams.openZip)
        m_seams.openZip = std::move(seams.openZip);
    if (seams.pickBinFile)
        m_seams.pickBinFile = std::move(seams.pickBinFile);
}

void RepartitionFlowWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // After the first frame; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (!current())
            return;
        if (m_startInRecovery)
            onDeviceReady();
        else
            runPhase1();
    });
}

void RepartitionFlowWidget::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange)
        rebuild();
}

bool RepartitionFlowWidget::current() const
{
    return isVisible() && m_api.isCurrent(m_session);
}

void RepartitionFlowWidget::fail(const QString &errorText)
{
    m_phase = RepartitionPhase::error;
    m_error = errorText;
    rebuild();
}

void RepartitionFlowWidget::startScan()
{
    auto scan = [](BleService *ble) -> QCoro::Task<void> { co_await ble->startScan(); };
    scan(&m_ble);
}

void RepartitionFlowWidget::stopScan()
{
    auto stop = [](BleService *ble) -> QCoro::Task<void> { co_await ble->stopScan(); };
    stop(&m_ble);
}

void RepartitionFlowWidget::bindToWifi(const QString &logPrefix)
{
    auto bind = [](QString prefix) -> QCoro::Task<void> {
        const bool bound = co_await NetworkBindingService::bindToWifi();
        if (!prefix.isEmpty())
            log(prefix + (bound ? QStringLiteral("true") : QStringLiteral("false")));
    };
    bind(logPrefix);
}

// --- phase 1

QCoro::Task<void> RepartitionFlowWidget::runPhase1()
{
    log(QStringLiteral("Phase 1 start — loading asset"));
    QByteArray image;
    {
        QFile file(AssetRoot::path(kImageAsset));
        if (!file.open(QIODevice::ReadOnly) || (image = file.readAll()).isEmpty()) {
            const QString text =
                GeneralException(QStringLiteral("Unable to load asset: ") + kImageAsset).toString();
            log(QStringLiteral("Phase 1 asset error: ") + text);
            fail(QStringLiteral("Error fase 1: ") + text);
            co_return;
        }
    }
    log(QStringLiteral("asset loaded %1 bytes, uploading to %2").arg(image.size()).arg(m_api.deviceIp().value_or(QString())));

    // The three ways phase 1 can end meet here: the reboot wait starts once.
    const auto movedOn = std::make_shared<bool>(false);
    QPointer<RepartitionFlowWidget> self(this);
    ApiService *api = &m_api;
    std::function<void(double)> onProgress = [self, movedOn](double fraction) {
        if (self)
            self->onPhase1Progress(fraction, movedOn);
    };
    std::optional<QString> failure;
    try {
        auto upload = api->uploadFirmware(image, kImageUploadName, onProgress);
        co_await std::move(upload);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!failure) {
        log(QStringLiteral("Phase 1 HTTP response received"));
        if (self && !*movedOn) {
            *movedOn = true;
            co_await self->onPhase1Done();
        }
        co_return;
    }
    const double progress = self ? self->m_progress : 0.0;
    log(QStringLiteral("Phase 1 HTTP ended (progress=%1): %2").arg(progress).arg(*failure));
    if (!self || *movedOn || !self->current())
        co_return;
    *movedOn = true;
    if (progress > kRebootShare)
        co_await self->onPhase1Done();
    else
        self->fail(QStringLiteral("Error fase 1: ") + *failure);
}

void RepartitionFlowWidget::onPhase1Progress(double fraction, const std::shared_ptr<bool> &movedOn)
{
    if (isVisible()) {
        m_progress = fraction;
        refreshProgress();
    }
    if (const std::optional<int> percent = loggedPercent(fraction))
        log(QStringLiteral("upload %1%").arg(*percent));
    if (fraction >= 1.0 && !*movedOn) {
        *movedOn = true;
        log(QStringLiteral("Phase 1 all bytes sent → transitioning"));
        onPhase1Done();
    }
}

QCoro::Task<void> RepartitionFlowWidget::onPhase1Done()
{
    log(QStringLiteral("Waiting 60 s for device reformat + reboot…"));
    m_phase = RepartitionPhase::rebooting;
    m_status = rebootingText(kRebootWaitSeconds);
    m_progress = 0;
    rebuild();
    if (!m_bleListener)
        m_bleListener = connect(&m_ble, &Notifier::changed, this, &RepartitionFlowWidget::onBleServiceUpdate);
    startScan();

    ViewGuard guard(this);
    Clock &clock = m_clock;
    int left = kRebootWaitSeconds;
    while (left > 0) {
        co_await clock.sleep(1s);
        if (!guard || !current())
            co_return;
        --left;
        m_status = rebootingText(left);
        refreshProgress();
    }
    log(QStringLiteral("60 s elapsed, starting device search"));
    co_await startSearch();
}

// --- finding the logger again

void RepartitionFlowWidget::onBleServiceUpdate()
{
    if (!isVisible())
        return;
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

void RepartitionFlowWidget::stopBleSubscription()
{
    if (m_bleListener)
        disconnect(m_bleListener);
    m_bleListener = {};
}

QCoro::Task<void> RepartitionFlowWidget::startSearch()
{
    if (!m_recoveryLoggers.isEmpty()) {
        log(QStringLiteral("BLE device already found, switching immediately"));
        stopBleSubscription();
        stopScan();
        co_await switchToRecordedLogger();
        co_return;
    }
    startScan();
    m_phase = RepartitionPhase::polling;
    m_status = QStringLiteral("Buscando dispositivo Bluetooth…");
    m_pollCount = 0;
    rebuild();

    ViewGuard guard(this);
    Clock &clock = m_clock;
    for (int second = 1; second <= kSearchSeconds; ++second) {
        co_await clock.sleep(1s);
        if (!guard || !current())
            co_return;
        if (!m_recoveryLoggers.isEmpty()) {
            log(QStringLiteral("BLE recovery found after %1 s search").arg(second));
            stopBleSubscription();
            stopScan();
            co_await switchToRecordedLogger();
            co_return;
        }
    }
    log(QStringLiteral("BLE not found, falling back to WiFi polling"));
    startWifiPolling();
}

void RepartitionFlowWidget::startWifiPolling()
{
    m_status = QStringLiteral("Esperando que el dispositivo complete la actualización…");
    m_pollCount = 0;
    m_pollingEnded = false;
    refreshProgress();
    bindToWifi(QStringLiteral("bindToWifi at poll start → "));
    // Each tick polls; a slow answer does not hold the next tick back.
    m_pollTimer = m_clock.periodic(2s, [this] { pollStatus(); });
}

void RepartitionFlowWidget::endPolling()
{
    m_pollTimer.reset();
    m_pollingEnded = true;
    stopBleSubscription();
    stopScan();
}

QCoro::Task<void> RepartitionFlowWidget::pollStatus()
{
    if (!current()) {
        m_pollTimer.reset();
        co_return;
    }
    if (m_pollingEnded)
        co_return;
    ++m_pollCount;
    log(QStringLiteral("poll #%1 / %2").arg(m_pollCount).arg(kPollLimit));
    if (m_pollCount > kPollLimit) {
        endPolling();
        m_showHint = true;
        rebuild();
        co_return;
    }

    ViewGuard guard(this);
    std::optional<QJsonObject> answer;
    QString failure;
    try {
        auto request = m_api.getRepartitionStatus();
        answer = co_await std::move(request);
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    // Polls overlap: once the polling has ended, late answers change nothing.
    if (!guard || !current() || m_pollingEnded)
        co_return;

    if (answer) {
        log(QStringLiteral("/status → ") + QString::fromUtf8(QJsonDocument(*answer).toJson(QJsonDocument::Compact)));
        m_status = QStringLiteral("Actualizando… intento %1/%2").arg(m_pollCount).arg(kPollLimit);
        refreshProgress();
        if (answer->value(QStringLiteral("ready")) == QJsonValue(true)) {
            endPolling();
            co_await onDeviceReady();
        }
        co_return;
    }

    const int count = m_pollCount;
    log(QStringLiteral("poll #%1 error: %2").arg(count).arg(failure));
    const PollFailureStep step = onPollFailure(count, !m_recoveryLoggers.isEmpty(), m_ble.isScanning());
    if (step.switchToBle) {
        m_pollTimer.reset();
        m_pollingEnded = true;
        co_await switchToRecordedLogger();
        co_return;
    }
    if (step.restartScan) {
        log(QStringLiteral("Restarting BLE scan (poll #%1)").arg(count));
        startScan();
    }
    bindToWifi(QStringLiteral("bindToWifi retry → "));
    m_status = QStringLiteral("Esperando reinicio… intento %1/%2").arg(count).arg(kPollLimit);
    if (step.showHint && !m_showHint) {
        m_showHint = true;
        rebuild();
    } else {
        refreshProgress();
    }
}

QCoro::Task<void> RepartitionFlowWidget::switchToRecordedLogger()
{
    stopBleSubscription();
    const std::variant<AvBleDevice, QString> choice = chooseRecoveryLogger(m_recoveryLoggers, m_knownName);
    if (const QString *problem = std::get_if<QString>(&choice)) {
        log(QStringLiteral("several recovery devices nearby, none chosen (%1)").arg(m_recoveryLoggers.size()));
        fail(*problem);
        co_return;
    }
    co_await switchToBle(std::get<AvBleDevice>(choice));
}

QCoro::Task<void> RepartitionFlowWidget::switchToBle(AvBleDevice device)
{
    stopBleSubscription();
    log(QStringLiteral("WiFi not responding — switching to BLE (") + device.label + QLatin1Char(')'));
    m_status = QStringLiteral("WiFi no disponible. Conectando por Bluetooth…");
    refreshProgress();

    ViewGuard guard(this);
    BleService *ble = &m_ble;
    std::optional<QString> failure;
    try {
        co_await ble->stopScan();
        if (!guard || !current())
            co_return;
        auto connecting = ble->connect(device);
        const bool connected = co_await std::move(connecting);
        if (!guard || !current())
            co_return;
        if (!connected) {
            const std::optional<QString> reason = ble->lastError();
            throw GeneralException(reason && !reason->isEmpty() ? *reason : QStringLiteral("BLE connect failed"));
        }
        m_api.attachBleForOta(ble);
        // The flow itself changed the link: what it does next belongs to the same work.
        m_session = m_api.session();
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (failure) {
        log(QStringLiteral("BLE fallback failed: ") + *failure);
        if (guard)
            fail(QStringLiteral("No se pudo conectar por WiFi ni por Bluetooth.\n") + *failure);
        co_return;
    }
    co_await onDeviceReady();
}

// --- phase 2

QCoro::Task<void> RepartitionFlowWidget::onDeviceReady()
{
    m_phase = RepartitionPhase::selectingFw;
    m_flavors.clear();
    rebuild();
    bindToWifi(QString());

    ViewGuard guard(this);
    auto listing = cachedBleZipOptions();
    const QList<BleZipOption> options = co_await std::move(listing);
    if (!guard || !current())
        co_return;
    if (options.isEmpty()) {
        fail(AppLocalizations::of(this).noBleFirmwareCached());
        co_return;
    }
    std::optional<BleZipOption> chosen;
    if (options.size() == 1) {
        chosen = options.first();
    } else {
        auto asking = askBleZipVersion(options);
        chosen = co_await std::move(asking);
    }
    if (!chosen || !guard || !current())
        co_return;

    try {
        QFile file(chosen->path);
        if (!file.open(QIODevice::ReadOnly))
            throw GeneralException(QStringLiteral("Cannot open file: ") + chosen->path);
        QByteArray bytes = file.readAll();
        m_zipLabel = chosen->label;
        rebuild();
        auto opening = m_seams.openZip(this, std::move(bytes), chosen->beta);
        std::optional<FirmwareArchive> archive = co_await std::move(opening);
        if (!archive || !guard || !current())
            co_return;
        QList<FirmwareFlavor> flavors = scanFlavorFolders(*archive);
        m_archive = std::move(archive);
        m_flavors = std::move(flavors);
        rebuild();
    } catch (const std::exception &e) {
        log(QStringLiteral("Could not load ZIP flavors: ") + failureText(e));
    }
}

QCoro::Task<void> RepartitionFlowWidget::uploadFirmware(QByteArray bytes, QString fileName)
{
    m_phase = RepartitionPhase::uploadingFw;
    m_status = QStringLiteral("Subiendo ") + fileName + QStringLiteral("…");
    m_progress = 0;
    rebuild();

    ViewGuard guard(this);
    ApiService *api = &m_api;
    const auto overBle = [api] { return api->ble() && api->ble()->connState() == BleConnState::connected; };
    if (!overBle()) {
        co_await NetworkBindingService::bindToWifi();
        if (!guard || !current())
            co_return;
    }
    log(QStringLiteral("Phase 2 uploading %1 via %2 (%3 bytes)")
            .arg(fileName, overBle() ? QStringLiteral("BLE") : QStringLiteral("WiFi"))
            .arg(bytes.size()));

    QPointer<RepartitionFlowWidget> self(this);
    std::function<void(double)> onProgress = [self](double fraction) {
        if (!self)
            return;
        self->m_progress = fraction;
        self->refreshProgress();
        if (const std::optional<int> percent = loggedPercent(fraction))
            log(QStringLiteral("phase2 upload %1%").arg(*percent));
    };
    std::optional<QString> failure;
    bool rejected = false;
    try {
        auto upload = api->uploadFirmware(bytes, fileName, onProgress);
        co_await std::move(upload);
    } catch (const FirmwareRejectedException &e) {
        failure = e.toString();
        rejected = true;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!failure) {
        if (guard)
            onPhase2Done();
        co_return;
    }
    const double progress = self ? self->m_progress : 0.0;
    log(QStringLiteral("Phase 2 exception (progress=%1): %2").arg(progress).arg(*failure));
    if (!guard)
        co_return;
    if (progress > kRebootShare && !rejected)
        onPhase2Done();
    else
        co_await showUploadFailedAndGoHome(*failure);
}

void RepartitionFlowWidget::onPhase2Done()
{
    m_phase = RepartitionPhase::done;
    m_status = AppLocalizations::of(this).updateCompleteRestart();
    m_progress = 1.0;
    rebuild();
}

QCoro::Task<void> RepartitionFlowWidget::showUploadFailedAndGoHome(QString errorText)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, t.firmwareUploadFailedTitle());
    dialog->setObjectName(QStringLiteral("repartitionUploadFailed"));
    dialog->setTitleIcon(QStringLiteral("error"), AppTheme::colors().error);
    dialog->setTitleKind(MessageKind::failure);
    dialog->setBarrierDismissible(false);
    dialog->addText(t.firmwareUploadFailedRecoveryMessage(errorText));
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted, AppButton::Variant::filled);
    ViewGuard guard(this);
    co_await openDialog(dialog);
    if (!guard)
        co_return;
    if (m_api.ble() && m_api.ble()->connState() == BleConnState::connected) {
        auto drop = [](ApiService *api) -> QCoro::Task<void> { co_await api->disconnectBle(); };
        drop(&m_api);
    }
    if (m_onGoHome)
        m_onGoHome();
}

// --- firmware selection

QCoro::Task<QList<RepartitionFlowWidget::BleZipOption>> RepartitionFlowWidget::cachedBleZipOptions()
{
    QList<BleZipOption> options;
    if (!isVisible())
        co_return options;
    ViewGuard guard(this);
    const bool betaAllowed = m_registry.get<SettingsService>().allowBetaFirmware();
    PreferencesStore &store = m_registry.get<PreferencesStore>();
    const QString betaTag = AppLocalizations::of(this).firmwareBetaTag();
    for (const bool beta : {false, true}) {
        // addVariant
        if (beta && !betaAllowed)
            continue;
        const QString prefix = NimbraService::firmwareCachePrefix(beta, true);
        auto readPath = store.getString(prefix + QStringLiteral("_path"));
        const std::optional<QString> path = co_await std::move(readPath);
        if (!guard)
            co_return QList<BleZipOption>();
        if (!path || !QFileInfo::exists(*path))
            continue;
        auto readDate = store.getString(prefix + QStringLiteral("_date"));
        const std::optional<QString> date = co_await std::move(readDate);
        auto readFile = store.getString(prefix + QStringLiteral("_file"));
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

QCoro::Task<std::optional<RepartitionFlowWidget::BleZipOption>>
RepartitionFlowWidget::askBleZipVersion(QList<BleZipOption> options)
{
    const AppColors &c = AppTheme::colors();
    auto *dialog = new AppDialog(this, AppLocalizations::of(this).chooseBleFirmwareVersion());
    dialog->setObjectName(QStringLiteral("bleZipVersionDialog"));
    auto chosen = std::make_shared<std::optional<BleZipOption>>();
    for (const BleZipOption &option : options) {
        auto *entry = new TapCard(
            [dialog, chosen, option] {
                *chosen = option;
                dialog->accept();
            },
            dialog);
        entry->setObjectName(QStringLiteral("bleZipOption"));
        entry->setAccessibleName(option.label);
        auto *row = new QHBoxLayout(entry);
        row->setContentsMargins(12, 10, 12, 10);
        row->addWidget(iconLabel(option.beta ? QStringLiteral("science") : QStringLiteral("bluetooth"), c.primary, 24,
                                 entry));
        auto *label = new PlainLabel(option.label, entry);
        label->setFont(AppTheme::font(15, QFont::Medium));
        row->addWidget(label, 1);
        dialog->contentLayout()->addWidget(entry);
    }
    const int result = co_await openDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<void> RepartitionFlowWidget::selectFromZip(FirmwareFlavor flavor)
{
    if (!m_archive)
        co_return;
    ViewGuard guard(this);
    std::optional<QString> failure;
    QByteArray image;
    QString fileName;
    try {
        const int index = flavorImageIndex(m_archive->entries(), flavor.dirName);
        if (index < 0)
            throw GeneralException(QStringLiteral("No se encontró el .bin en el ZIP"));
        // A copy of its own: the archive may be dropped while the upload runs.
        image = QByteArray(m_archive->read(index));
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

QCoro::Task<void> RepartitionFlowWidget::browseAndUpload()
{
    ViewGuard guard(this);
    auto picking = m_seams.pickBinFile(this);
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || !guard)
        co_return;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        co_return;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || !guard)
        co_return;
    co_await uploadFirmware(std::move(bytes), QFileInfo(*path).fileName());
}

// --- screen

void RepartitionFlowWidget::rebuild()
{
    m_back->setEnabled(backArrowEnabled(m_phase));
    m_statusLabel = nullptr;
    m_bar = nullptr;
    m_percent = nullptr;
    while (QLayoutItem *item = m_bodyLayout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A button may be in the middle of its own click.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }

    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    if (m_phase == RepartitionPhase::selectingFw) {
        // As wide as the window allows, up to a readable width, centred.
        auto *band = new QWidget(m_body);
        auto *row = new QHBoxLayout(band);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        row->addWidget(buildFirmwareSelector(), 100);
        row->addStretch(1);
        m_bodyLayout->addWidget(band);
        return;
    }

    auto *column = new QWidget(m_body);
    auto *layout = new QVBoxLayout(column);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(16);
    layout->addStretch(1);
    switch (m_phase) {
    case RepartitionPhase::uploading:
    case RepartitionPhase::uploadingFw:
        layout->addWidget(buildPhaseRow(), 0, Qt::AlignHCenter);
        layout->addWidget(buildProgressColumn(true), 0, Qt::AlignHCenter);
        break;
    case RepartitionPhase::rebooting:
    case RepartitionPhase::polling:
        layout->addWidget(buildPhaseRow(), 0, Qt::AlignHCenter);
        layout->addWidget(buildProgressColumn(false), 0, Qt::AlignHCenter);
        if (m_showHint)
            layout->addWidget(buildTroubleshootHint(), 0, Qt::AlignHCenter);
        break;
    case RepartitionPhase::done: {
        layout->addWidget(buildPhaseRow(), 0, Qt::AlignHCenter);
        layout->addWidget(buildProgressColumn(false), 0, Qt::AlignHCenter);
        auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::filled, column);
        ok->setObjectName(QStringLiteral("repartitionDoneOk"));
        ok->setIconName(QStringLiteral("home"));
        connect(ok, &QAbstractButton::clicked, this, [this] {
            if (m_onGoHome)
                m_onGoHome();
        });
        layout->addWidget(ok, 0, Qt::AlignHCenter);
        break;
    }
    case RepartitionPhase::error: {
        layout->addWidget(iconLabel(QStringLiteral("error"), c.error, 72, column));
        auto *text = PlainLabel::centred(column, 15);
        text->setObjectName(QStringLiteral("repartitionError"));
        text->setText(m_error.value_or(QStringLiteral("Error desconocido")));
        text->setMaximumWidth(560);
        layout->addWidget(text, 0, Qt::AlignHCenter);
        auto *cancel = new AppButton(t.cancel(), AppButton::Variant::outlined, column);
        cancel->setObjectName(QStringLiteral("repartitionCancel"));
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            if (m_onBack)
                m_onBack();
        });
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
        break;
    }
    case RepartitionPhase::selectingFw:
        break;
    }
    layout->addStretch(1);
    m_bodyLayout->addWidget(column);
}

QWidget *RepartitionFlowWidget::buildProgressColumn(bool withBar)
{
    const AppColors &c = AppTheme::colors();
    auto *box = new QWidget(m_body);
    box->setFixedWidth(520);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    m_statusLabel = PlainLabel::centred(box, 16);
    m_statusLabel->setObjectName(QStringLiteral("repartitionStatus"));
    layout->addWidget(m_statusLabel);
    if (m_phase == RepartitionPhase::done) {
        layout->addWidget(iconLabel(QStringLiteral("power_settings_new"), kOrange, 72, box));
    } else if (withBar) {
        m_bar = new LinearProgress(box);
        m_bar->setObjectName(QStringLiteral("repartitionProgress"));
        m_bar->setFixedWidth(360);
        layout->addWidget(m_bar, 0, Qt::AlignHCenter);
        m_percent = new QLabel(box);
        m_percent->setObjectName(QStringLiteral("repartitionPercent"));
        m_percent->setFont(AppTheme::font(14, QFont::Medium));
        m_percent->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_percent, 0, Qt::AlignHCenter);
    } else {
        auto *spinner = new CircularProgress(box, 44);
        spinner->setObjectName(QStringLiteral("repartitionSpinner"));
        spinner->setColor(c.primary);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
    }
    refreshProgress();
    return box;
}

void RepartitionFlowWidget::refreshProgress()
{
    if (m_statusLabel)
        m_statusLabel->setText(m_status);
    if (m_bar)
        m_bar->setValue(m_progress > 0 ? std::optional<qreal>(m_progress) : std::nullopt);
    if (m_percent) {
        m_percent->setVisible(m_progress > 0);
        m_percent->setText(percentText(m_progress));
    }
}

QWidget *RepartitionFlowWidget::buildChip(const QString &label, const QString &caption, bool highlighted)
{
    const AppColors &c = AppTheme::colors();
    const QColor disabled = palette().color(QPalette::Disabled, QPalette::WindowText);
    auto *chip = new QWidget(m_body);
    auto *layout = new QVBoxLayout(chip);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *circle = new QLabel(label, chip);
    circle->setObjectName(highlighted ? QStringLiteral("chipOn") : QStringLiteral("chipOff"));
    circle->setAlignment(Qt::AlignCenter);
    circle->setFixedSize(36, 36);
    QFont font = AppTheme::font(15, highlighted ? QFont::Bold : QFont::Normal);
    circle->setFont(font);
    circle->setStyleSheet(highlighted ? QStringLiteral("background: %1; color: white; border-radius: 18px;").arg(c.primary.name())
                                      : QStringLiteral("background: transparent; color: %1; border: 2px solid %1; "
                                                       "border-radius: 18px;")
                                            .arg(disabled.name()));
    layout->addWidget(circle, 0, Qt::AlignHCenter);
    auto *text = new QLabel(caption, chip);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AppTheme::font(12, highlighted ? QFont::DemiBold : QFont::Normal));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(highlighted ? c.onSurface.name() : disabled.name()));
    layout->addWidget(text, 0, Qt::AlignHCenter);
    return chip;
}

QWidget *RepartitionFlowWidget::buildPhaseRow()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const QColor rule = palette().color(QPalette::Disabled, QPalette::WindowText);
    const bool step1 = m_phase == RepartitionPhase::uploading;
    const bool reboot = m_phase == RepartitionPhase::rebooting || m_phase == RepartitionPhase::polling;
    const bool step2 = m_phase == RepartitionPhase::selectingFw || m_phase == RepartitionPhase::uploadingFw ||
                       m_phase == RepartitionPhase::done;
    auto *row = new QWidget(m_body);
    row->setObjectName(QStringLiteral("repartitionPhaseRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const auto addRule = [&] {
        // Level with the middle of the circles, above the captions.
        auto *holder = new QWidget(row);
        auto *v = new QVBoxLayout(holder);
        v->setContentsMargins(0, 17, 0, 0);
        auto *line = new QFrame(holder);
        line->setFixedSize(32, 2);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(rule.name()));
        v->addWidget(line);
        v->addStretch(1);
        layout->addWidget(holder);
    };
    layout->addWidget(buildChip(QStringLiteral("1"), t.repartitionStepUpdate(), step1));
    addRule();
    layout->addWidget(buildChip(QStringLiteral("⟳"), t.repartitionStepReboot(), reboot));
    addRule();
    layout->addWidget(buildChip(QStringLiteral("2"), t.repartitionStepFirmware(), step2));
    return row;
}

QWidget *RepartitionFlowWidget::buildTroubleshootHint()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *tile = new QFrame(m_body);
    tile->setObjectName(QStringLiteral("repartitionHint"));
    tile->setMaximumWidth(560);
    tile->setStyleSheet(QStringLiteral("QFrame#repartitionHint { background: %1; border: 1px solid %2; border-radius: %3px; }")
                            .arg(c.surface.name(), c.outlineVariant.name())
                            .arg(AppTheme::kCornerRadius));
    auto *layout = new QVBoxLayout(tile);
    layout->setContentsMargins(12, 8, 12, 12);

    auto *toggle = new TapCard([this] {
        m_hintOpen = !m_hintOpen;
        rebuild();
    }, tile);
    toggle->setObjectName(QStringLiteral("repartitionHintToggle"));
    toggle->setStyleSheet(QStringLiteral("QFrame { background: transparent; border: none; }"));
    auto *head = new QHBoxLayout(toggle);
    head->setContentsMargins(4, 4, 4, 4);
    head->addWidget(iconLabel(QStringLiteral("help"), kOrange, 22, toggle));
    auto *button = new QLabel(t.repartitionProblemsButton(), toggle);
    button->setFont(AppTheme::font(15, QFont::Bold));
    button->setStyleSheet(QStringLiteral("color: %1;").arg(kOrange.name()));
    head->addWidget(button, 1);
    head->addWidget(iconLabel(m_hintOpen ? QStringLiteral("arrow_drop_up") : QStringLiteral("arrow_drop_down"),
                              c.onSurfaceVariant, 22, toggle));
    layout->addWidget(toggle);

    if (m_hintOpen) {
        auto *title = new QLabel(t.repartitionProblemsTitle(), tile);
        title->setFont(AppTheme::font(15, QFont::DemiBold));
        layout->addWidget(title);
        auto *body = new PlainLabel(t.repartitionProblemsBody(), tile);
        body->setWordWrap(true);
        body->setFont(AppTheme::font(14));
        layout->addWidget(body);
        auto *home = new AppButton(t.repartitionGoHome(), AppButton::Variant::outlined, tile);
        home->setObjectName(QStringLiteral("repartitionHintHome"));
        home->setIconName(QStringLiteral("home"));
        connect(home, &QAbstractButton::clicked, this, [this] {
            if (m_onGoHome)
                m_onGoHome();
        });
        layout->addWidget(home, 0, Qt::AlignLeft);
    }
    return tile;
}

QWidget *RepartitionFlowWidget::buildFirmwareSelector()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *selector = new QWidget(m_body);
    selector->setObjectName(QStringLiteral("repartitionSelector"));
    selector->setMaximumWidth(760);
    auto *layout = new QVBoxLayout(selector);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(buildPhaseRow(), 0, Qt::AlignHCenter);
    auto *heading = new QLabel(t.selectFirmwareType(), selector);
    heading->setFont(AppTheme::titleFont(18));
    layout->addWidget(heading);
    if (m_zipLabel) {
        auto *source = new PlainLabel(t.firmwareSourceZip(*m_zipLabel), selector);
        source->setObjectName(QStringLiteral("repartitionSource"));
        source->setFont(AppTheme::font(12));
        source->setStyleSheet(QStringLiteral("color: %1;").arg(c.onSurfaceVariant.name()));
        layout->addWidget(source);
    }

    auto *scroll = new QScrollArea(selector);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("repartitionFlavorList"));
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 4, 0);
    cards->setSpacing(8);
    const QString language = AppLocalizations::languageCode(QLocale());

    const auto addCard = [&](const QString &iconName, const QString &titleText, const QString &description,
                             std::function<void()> onTap, const QString &name) {
        auto *card = new TapCard(std::move(onTap), list);
        card->setObjectName(name);
        card->setAccessibleName(titleText);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(12);
        if (!iconName.isEmpty())
            row->addWidget(iconLabel(iconName, c.primary, 24, card));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new PlainLabel(titleText, card);
        title->setFont(AppTheme::font(15, QFont::Bold));
        texts->addWidget(title);
        if (!description.isEmpty()) {
            auto *line = new ElidedLabel(description, card);
            line->setMaxLines(2);
            line->setColor(c.onSurfaceVariant);
            line->setFont(AppTheme::font(13));
            texts->addWidget(line);
        }
        row->addLayout(texts, 1);
        row->addWidget(iconLabel(QStringLiteral("chevron_right"), c.onSurfaceVariant, 24, card));
        cards->addWidget(card);
    };
    for (const FirmwareFlavor &flavor : m_flavors) {
        addCard(QString(), flavorTitle(flavor.dirName, flavor.binName),
                flavorDescriptionLine(flavor, language),
                [this, flavor] { selectFromZip(flavor); }, QStringLiteral("flavorCard"));
    }
    addCard(QStringLiteral("folder_open"), t.browseFirmwareFile(), QString(), [this] { browseAndUpload(); },
            QStringLiteral("browseCard"));
    cards->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    return selector;
}
