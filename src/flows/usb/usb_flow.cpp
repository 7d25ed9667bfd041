/*
 * Runs the USB screen from finding a board to reflashing it. A scan leads straight on to the chip
 * report and the model code; startReflash then asks for a scheme and a firmware, stores them as
 * the job, and follows the dialog while writeFlash builds and writes the image. Results go into
 * members, and changed() is emitted after they are set. Since every wait can outlast its board,
 * screen or dialog, each step takes a token or guard before waiting and drops its result when that
 * no longer holds.
 */
#include "flows/usb/usb_flow.h"

#include "flows/usb/usb_flasher.h"
#include "l10n/app_localizations.h"
#include "services/cloud/firmware_cache.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "utils/asset_root.h"
#include "utils/async/lifetime_guard.h"
#include "utils/async/step_hold.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QFile>
#include <QFileInfo>

namespace {
// Reads a whole boot asset or throws a text that names it, which writeFlash turns into the error
// of the flash state.
QByteArray readAsset(const QString &relative)
{
    QFile file(AssetRoot::path(relative));
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException(QStringLiteral("No se pudo leer ") + relative + QStringLiteral(": ")
                               + file.errorString());
    const QByteArray bytes = file.readAll();
    // readAll gives back what it got even when reading fails midway, so the error is tested apart;
    // otherwise a shortened asset could end up in the image.
    if (file.error() != QFileDevice::NoError)
        throw GeneralException(QStringLiteral("No se pudo leer ") + relative + QStringLiteral(": ")
                               + file.errorString());
    return bytes;
}
} // namespace

UsbFlow::UsbFlow(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, Screen &screen, QObject *parent)
    : QObject(parent), m_registry(registry), m_flasher(std::move(flasher)), m_screen(screen)
{
    connect(m_flasher.get(), &UsbFlasher::progress, this, &UsbFlow::onProgress);
}

UsbFlow::~UsbFlow() = default;

// ---- scan and chip

QCoro::Task<void> UsbFlow::scan()
{
    // A new token makes every earlier scan, chip read and model read stale, so their late answers
    // cannot fill the fields cleared below.
    const Attempts::Token token = m_boards.start();
    const StepGuard step = boardStep(token);
    m_state = ScanState::scanning;
    m_ports.clear();
    m_detected.clear();
    m_selectedPort.reset();
    m_chipReport.reset();
    m_error.reset();
    m_efuseModel.reset();
    m_readingChip = false;
    emit changed();
    // The scan button stays disabled while scanning: a scan that stops on its
    // way (its screen left) must not leave it so. A newer scan owns the state.
    const StepHold scanning(LifetimeGuard(this), [this, token] {
        // Acts only on a scan that never reached an outcome: after one, the state is found,
        // notFound or error. The token test leaves a newer scan's state alone.
        if (m_state != ScanState::scanning || !m_boards.isCurrent(token))
            return;
        m_state = ScanState::idle;
        emit changed();
    });
    try {
        const EsptoolService::ScanResult result = co_await m_flasher->scanPorts();
        if (!step)
            co_return;
        m_ports = result.ports;
        m_detected = result.detected;
        m_state = m_detected.isEmpty() ? ScanState::notFound : ScanState::found;
        emit changed();
    } catch (const std::exception &error) {
        // A failure of an outdated scan is dropped like its result, or it would put an error over
        // the newer scan.
        if (!step)
            co_return;
        m_state = ScanState::error;
        m_error = usbFailureText(error);
        emit changed();
        co_return;
    }
    // The flasher stops at the first port with a chip: at most one board, read at once.
    if (!m_detected.isEmpty())
        co_await readChipInfo(m_detected.first().first);
}

QCoro::Task<void> UsbFlow::readChipInfo(QString port)
{
    // Takes its own token, which ends the scan that called it; by then that scan has stored its
    // results. Choosing another port during a read likewise makes the first read stale.
    const Attempts::Token token = m_boards.start();
    const StepGuard step = boardStep(token);
    m_selectedPort = port;
    m_readingChip = true;
    m_chipReport.reset();
    m_error.reset();
    m_efuseModel.reset();
    emit changed();
    // Clears the reading mark if the step stops before an outcome. Both outcomes below clear it
    // themselves, and then this does nothing.
    const StepHold reading(LifetimeGuard(this), [this, token] {
        if (!m_readingChip || !m_boards.isCurrent(token))
            return;
        m_readingChip = false;
        emit changed();
    });
    std::optional<FlashInfo> flash;
    try {
        const ChipReport report = co_await m_flasher->readChipInfo(port);
        if (!step)
            co_return;
        m_chipReport = report;
        m_readingChip = false;
        // Kept apart from the report because the model read needs the flash size when the eFuse
        // block is blank.
        flash = report.flash;
        emit changed();
    } catch (const std::exception &error) {
        if (!step)
            co_return;
        m_readingChip = false;
        m_error = usbFailureText(error);
        m_state = ScanState::error;
        emit changed();
        co_return;
    }
    // The report is already shown at this point, so a slow or failed model read does not hold it
    // back.
    co_await readDeviceModel(port, flash, token);
}

QCoro::Task<void> UsbFlow::readDeviceModel(QString port, std::optional<FlashInfo> flash, Attempts::Token token)
{
    // Uses the caller's token instead of starting one: this read belongs to the same board and
    // goes stale together with the chip read.
    const StepGuard step = boardStep(token);
    try {
        const QList<quint32> words = co_await m_flasher->readEfuseBlock(port, UsbBoard::kEfuseBlk3Address);
        if (!step)
            co_return;
        debugPrint(UsbBoard::efuseLogLine(UsbBoard::kEfuseBlk3Address, words));
        // Three sources in order: the code in the eFuse, the flash size, the user. Each is asked
        // only when the one before gives nothing, so a board with a code never opens the question.
        if (const std::optional<QString> code = UsbBoard::decodeBlk3(words)) {
            debugPrint(QStringLiteral("[USB] Model detected via eFuse BLK3: ") + *code);
            m_efuseModel = *code;
            emit changed();
            co_return;
        }
        const QString flashText = UsbBoard::flashLogText(flash);
        if (UsbBoard::blankBlockMeansOrvel(flash)) {
            debugPrint(QStringLiteral("[USB] eFuse blank, flash=") + flashText + QStringLiteral(" → assuming ORVV2"));
            m_efuseModel = QStringLiteral("ORVV2");
            emit changed();
            co_return;
        }
        debugPrint(QStringLiteral("[USB] eFuse blank, flash=") + flashText + QStringLiteral(" → asking user"));
        const std::optional<QString> answer = co_await m_screen.askModel();
        // The board may have been replaced while the question was open, so the answer counts only
        // if the step still holds. No answer leaves the model unset.
        if (!step || !answer)
            co_return;
        debugPrint(QStringLiteral("[USB] Model selected by user: ") + *answer);
        m_efuseModel = *answer;
        emit changed();
    } catch (const std::exception &error) {
        // Logged only: the chip report stands without a model code, so the scan does not turn into
        // an error.
        debugPrint(QStringLiteral("[USB] eFuse read failed: ") + usbFailureText(error));
    }
}

// ---- reflash

QCoro::Task<void> UsbFlow::startReflash()
{
    LifetimeGuard life(this);
    const ScreenGuard guard(this, m_screen);
    // Needs a chosen port and a finished chip report; without both it ends silently.
    if (!m_selectedPort || !m_chipReport)
        co_return;
    // From the first question to the end of the write.
    const FirmwareJobs::Hold running = m_registry.get<FirmwareJobs>().begin(FirmwareJobs::Kind::reflash);
    // The hold is empty when it could not be taken, and then no question is asked.
    if (!running) {
        m_screen.tellCaution(AppLocalizations::of().firmwareJobRunning());
        co_return;
    }
    FlashJob job;
    job.port = *m_selectedPort;
    // The job carries the hold too, so it lasts as long as a copy of the job does.
    job.running = running;
    // A copy, since a new scan can reset m_chipReport during the questions below.
    const ChipReport report = *m_chipReport;
    // The boot assets and the 0x1000 offset are the classic ESP32's.
    if (report.chipName != QLatin1String("ESP32")) {
        m_screen.tellFailure(QStringLiteral("El chip ") + report.chipName
                           + QStringLiteral(" no es compatible: solo se puede reflashear un ESP32."));
        co_return;
    }
    const PartitionScheme current = UsbBoard::detectScheme(report.partitions);
    job.is8Mb = UsbBoard::is8Mb(report);

    const std::optional<PartitionScheme> scheme = co_await m_screen.askScheme(current);
    if (!guard || !scheme)
        co_return;
    job.scheme = *scheme;
    // The scheme is asked first because it selects which cached archive is opened, the Bluetooth
    // one or the other.
    const std::optional<PickedFirmware> picked = co_await pickFirmwareFromCache(*scheme == PartitionScheme::bluetooth);
    if (!guard || !picked)
        co_return;
    job.firmware = picked->bytes;
    // The job, a fresh flash state and a new token must all be in place before followFlash:
    // writeFlash returns at once without a job, and takes the token that is current when it
    // starts.
    m_job = job;
    m_flash = FlashState();
    m_flashes.start();
    // Followed until the dialog closes, however this step ends: the screen
    // holds its navigation while a write is followed.
    StepHold following(life, [this] {
        // A write still on its way belongs to a dialog that has closed.
        m_flashes.end();
        m_job.reset();
        emit changed();
    });
    co_await m_screen.followFlash();
    following.release();
    if (!guard)
        co_return;
    // Back to the start, so the next reflash begins with a new scan and not with the report of the
    // old partitions.
    resetToIdle();
}

QCoro::Task<std::optional<UsbFlow::PickedFirmware>> UsbFlow::pickFirmwareFromCache(bool ble)
{
    LifetimeGuard life(this);
    const ScreenGuard guard(this, m_screen);
    ServiceRegistry &registry = m_registry;
    m_screen.showCloudCheck();
    // Ends the cloud check on the screen even if this step stops during the wait.
    StepHold waiting(life, [this] { m_screen.endCloudCheck(); });
    try {
        FirmwareUpdateCheck &check = registry.get<NimbraService>();
        // Its own failures are in its text, which is not used: offline, the cache still serves.
        (void)co_await check.checkAndDownloadFirmwareUpdate(registry.get<SettingsService>());
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error in checkAndDownloadFirmwareUpdate: ") + failureText(error));
    }
    waiting.release();
    if (!guard)
        co_return std::nullopt;

    const FirmwareCacheRecord record(registry.get<PreferencesStore>(), false, ble);
    const std::optional<QString> path = co_await record.path();
    if (!guard)
        co_return std::nullopt;
    // A record can outlast its file, so a path whose file is gone counts as no firmware at all.
    if (!path || !QFileInfo(*path).isFile()) {
        m_screen.tellNoLocalFirmware();
        co_return std::nullopt;
    }

    std::optional<CachedFirmwareArchive> archive;
    QList<FirmwareChoice> choices;
    // Opening and listing share one catch: a file that cannot be read and one that is no archive
    // end in the same message.
    try {
        archive = CachedFirmwareArchive::open(*path);
        choices = archive->choices();
    } catch (const std::exception &error) {
        m_screen.tellFailure(QStringLiteral("Error leyendo ZIP: ") + failureText(error));
        co_return std::nullopt;
    }
    if (choices.isEmpty()) {
        m_screen.tellNoLocalFirmware();
        co_return std::nullopt;
    }

    // The archive stays open in this step during the question, so the image is taken from the
    // archive that was listed, even if the cached file is replaced meanwhile.
    const std::optional<QString> folder = co_await m_screen.askFirmware(choices);
    if (!guard || !folder)
        co_return std::nullopt;
    try {
        PickedFirmware picked;
        picked.bytes = archive->firmware(*folder);
        co_return picked;
    } catch (const std::exception &error) {
        m_screen.tellFailure(QStringLiteral("Error leyendo ZIP: ") + failureText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<void> UsbFlow::writeFlash()
{
    if (!m_job)
        co_return;
    // The write's outcome needs the flow, not the screen.
    const StepGuard step = StepGuard(LifetimeGuard(this)).with(m_flashes, m_flashes.current());
    // A copy, because closing the dialog resets m_job while the write may still run. It also keeps
    // the hold on firmware jobs until this step ends.
    const FlashJob job = *m_job;
    try {
        m_flash.step = FlashStep::preparing;
        emit changed();
        // Assets are read, the firmware size is checked and the image is merged before the flasher
        // is called, so a failure in any of these leaves the board as it was.
        const UsbBoard::BootAssets assets = UsbBoard::bootAssets(job.is8Mb, job.scheme);
        const QByteArray bootloader = readAsset(assets.bootloader);
        const QByteArray partitionTable = readAsset(assets.partitionTable);
        const QByteArray bootApp0 = readAsset(assets.bootApp0);
        UsbBoard::checkFirmwareFits(job.firmware.size(), job.scheme);
        const QByteArray image = UsbBoard::mergeFlashImage(bootApp0, bootloader, job.firmware, partitionTable, assets);
        m_flash.step = FlashStep::flashing;
        emit changed();
        co_await m_flasher->writeFlash(job.port, image);
        if (!step)
            co_return;
        m_flash.done = true;
        m_flash.step = FlashStep::none;
        emit changed();
    } catch (const std::exception &error) {
        // Once the dialog has closed there is no flash state left to report to, so the failure is
        // dropped.
        if (!step)
            co_return;
        // The step stays where it was, which tells a failure in preparing from one in flashing.
        m_flash.error = usbFailureText(error);
        emit changed();
    }
}

void UsbFlow::onProgress(qint64 written, qint64 total)
{
    // Reports count only while a write is followed.
    if (!m_job)
        return;
    // A total of 0 gives 0.0 and avoids the division. Both numbers are converted first, since an
    // integer division would stay at 0 until the end: 512 of 2048 bytes gives 0.25.
    m_flash.progress = total > 0 ? qreal(written) / qreal(total) : 0.0;
    emit changed();
}

void UsbFlow::resetToIdle()
{
    m_boards.end(); // a model read still on its way belongs to the board just flashed
    m_state = ScanState::idle;
    m_chipReport.reset();
    m_selectedPort.reset();
    m_detected.clear();
    m_ports.clear();
    emit changed();
}
