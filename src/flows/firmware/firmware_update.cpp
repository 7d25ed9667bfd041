/*
 * Runs a firmware or UI image update from the choice to the upload. start() either asks at once
 * about a handed-over image or builds a list of entries, from the online lists or, when those
 * fail, from the cache records. A tapped entry yields an archive path, cached or freshly
 * downloaded, out of which startUpdate() takes one image. The ways to an upload meet in
 * beginJob(), beginUpload() and upload(); the token from beginUpload() ties progress, outcome and
 * delayed steps to that one upload. The steps are coroutines, so those that touch members after a
 * wait test a guard first.
 */
#include "flows/firmware/firmware_update.h"

#include "flows/firmware/firmware_zip_opening.h"
#include "flows/maintenance/maintenance_rules.h"
#include "l10n/app_localizations.h"
#include "services/cloud/firmware_cache.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "utils/async/background_task.h"
#include "services/prefs/settings_service.h"
#include "utils/archive/ui_image_pick.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/firmware_version.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {
using namespace std::chrono_literals;

// Keys written into list entries here: the path of a cached archive, and the mark of an offer that
// leads to onBleUpsell instead of an upload.
const QString kLocalPath = QStringLiteral("local_path");
const QString kBleOption = QStringLiteral("isBleOption");

// A missing or null field gives an empty string; a number goes through QVariant, so 7 becomes "7".
QString textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    return value.toVariant().toString();
}

// False for a folder as well as for an empty path, which is what textOf() gives for an entry
// without a local archive.
bool fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw GeneralException(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    QByteArray bytes = file.readAll();
    // readAll() returns what it got even when reading breaks off, so only the error state tells a
    // short read from a whole file.
    if (file.error() != QFileDevice::NoError)
        throw GeneralException(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + file.errorString());
    return bytes;
}

// A new "altrova_fw_" folder in the system temporary folder, kept after the
// run, with the archive as "temp_fw.zip"; its path.
QString writeTemporaryArchive(const QByteArray &bytes)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/altrova_fw_XXXXXX"));
    if (!dir.isValid())
        throw GeneralException(QStringLiteral("Cannot create a temporary folder: ") + dir.errorString());
    // Without this the folder would vanish when this function returns, before the caller has
    // opened the path.
    dir.setAutoRemove(false);
    const QString path = dir.path() + QStringLiteral("/temp_fw.zip");
    QSaveFile file(path);
    // QSaveFile puts the file in place only on commit(), so the path does not name a half-written
    // archive; a short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw GeneralException(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    return path;
}
} // namespace

FirmwareUpdate::FirmwareUpdate(ServiceRegistry &registry, FirmwareFlowRequest request, Screen &screen,
                               SecretStore &secrets, QObject *parent)
    : QObject(parent),
      m_api(registry.get<ApiService>()),
      m_nimbra(registry.get<NimbraService>()),
      m_settings(registry.get<SettingsService>()),
      m_store(registry.get<PreferencesStore>()),
      m_clock(registry.clock()),
      m_request(std::move(request)),
      m_screen(screen),
      m_secrets(secrets),
      m_jobs(registry.get<FirmwareJobs>())
{
    // The browse row follows the setting.
    connect(&m_settings, &Notifier::changed, this, &FirmwareUpdate::changed);
}

FirmwareUpdate::~FirmwareUpdate() = default;

// Loading wins when both flags are set, which is why beginUpload() clears the loading flag as it
// sets the updating one.
FirmwareUpdate::Shown FirmwareUpdate::shown() const
{
    if (m_isLoading)
        return Shown::loading;
    if (m_isUpdating)
        return Shown::updating;
    return Shown::list;
}

QString FirmwareUpdate::dateOf(const QJsonObject &entry)
{
    return textOf(entry.value(QStringLiteral("date")));
}

bool FirmwareUpdate::isBleOffer(const QJsonObject &entry)
{
    // toBool() gives false for a missing key, so ordinary entries need not carry the mark.
    return entry.value(kBleOption).toBool();
}

bool FirmwareUpdate::offersBrowse() const
{
    return m_settings.allowBetaFirmware();
}

void FirmwareUpdate::start()
{
    // The presence of the bytes decides, not their content: an empty array still takes the direct
    // way.
    if (m_request.bytes)
        runInBackground(startDirectBinUpdate(), QStringLiteral("startDirectBinUpdate"));
    else
        runInBackground(checkOnlineUpdates(), QStringLiteral("checkOnlineUpdates"));
}

// --- list

bool FirmwareUpdate::isBleDevice() const
{
    return isBleFwVersion(m_api.firmwareVersion());
}

// Collects the first stable entry, then the first one marked beta if betas are allowed, then the
// Bluetooth offer, and shows them together at the end. An exception that reaches the handler drops
// the partly built list and leads to the cached one.
QCoro::Task<void> FirmwareUpdate::checkOnlineUpdates()
{
    const ScreenGuard guard(this, m_screen);
    PreferencesStore &store = m_store;
    const StepHold loading = holdLoading();
    bool failed = false;
    try {
        const bool allowBeta = m_settings.allowBetaFirmware();
        const bool ble = isBleDevice();
        const QJsonArray stableList = co_await m_nimbra.getFirmwareList(ble, false, m_settings);
        if (!guard)
            co_return;
        std::optional<QJsonObject> stable;
        if (!stableList.isEmpty())
            stable = stableList.first().toObject();
        std::optional<QJsonObject> beta;
        if (allowBeta) {
            const QJsonArray betaList = co_await m_nimbra.getFirmwareList(ble, true, m_settings);
            if (!guard)
                co_return;
            for (const QJsonValue &item : betaList) {
                // Compared with a JSON true, so an entry without the mark, or with the text
                // "true", is passed over.
                if (item.toObject().value(QStringLiteral("beta")) == QJsonValue(true)) {
                    beta = item.toObject();
                    break;
                }
            }
        }
        QList<QJsonObject> list;
        const auto addOnline = [&list](QJsonObject entry, bool isBeta, const std::optional<QString> &file,
                                       const std::optional<QString> &path) {
            // The mark is set from the list the entry was taken from; showFlavorsDialog() later
            // hands it to the opening of the archive.
            entry.insert(QStringLiteral("beta"), isBeta);
            const bool cached = path && fileExists(*path);
            // The cached archive stands in for the download only if its recorded name is the
            // entry's own. With a.zip on record and b.zip online, no local path is added and a tap
            // downloads b.zip.
            if (cached && textOf(entry.value(QStringLiteral("file"))) == file.value_or(QString()))
                entry.insert(kLocalPath, *path);
            list << entry;
        };
        const FirmwareCacheRecord stableRecord(store, false, isBleDevice());
        const FirmwareCacheRecord betaRecord(store, true, isBleDevice());
        const std::optional<QString> stableFile = co_await stableRecord.file();
        if (!guard)
            co_return;
        const std::optional<QString> stablePath = co_await stableRecord.path();
        if (!guard)
            co_return;
        if (stable)
            addOnline(*stable, false, stableFile, stablePath);
        if (beta) {
            const std::optional<QString> betaFile = co_await betaRecord.file();
            if (!guard)
                co_return;
            const std::optional<QString> betaPath = co_await betaRecord.path();
            if (!guard)
                co_return;
            addOnline(*beta, true, betaFile, betaPath);
        }
        if (!isBleDevice() && !m_request.isUi) {
            // The list is lent by reference to another coroutine. That holds because the call is
            // awaited here, so this frame keeps the list alive meanwhile.
            co_await appendBleUpsellOnline(list);
            if (!guard)
                co_return;
        }
        // Empty online lists are an answer, not a failure: they end here and do not lead to the
        // cache.
        setFirmwares(list);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error checking online updates (no internet?): ") + failureText(e));
        failed = true;
    }
    // C++ allows no co_await inside a catch block, so the flag carries the failure out to here.
    // The loading hold is still alive, which keeps the ring up during the fallback.
    if (failed && guard)
        co_await fetchFirmwares();
}

// Catches its own failures: one let out would make checkOnlineUpdates() throw away the entries
// already found and turn to the cache, while here it costs only the offer.
QCoro::Task<void> FirmwareUpdate::appendBleUpsellOnline(QList<QJsonObject> &list)
{
    try {
        const QJsonArray bleList = co_await m_nimbra.getFirmwareList(true, false, m_settings);
        if (!bleList.isEmpty()) {
            QJsonObject offer = bleList.first().toObject();
            offer.insert(QStringLiteral("beta"), false);
            offer.insert(kBleOption, true);
            list << offer;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error fetching BLE upsell entry: ") + failureText(e));
    }
}

// Adds an entry only when the record has both a file name and a path and the archive is still on
// disk; a missing date alone just stays empty. No guard is tested between the waits, because only
// the parameters are used; the caller tests its own on return.
QCoro::Task<void> FirmwareUpdate::addCachedFirmware(FirmwareCacheRecord record, QList<QJsonObject> &list, bool beta)
{
    const std::optional<QString> file = co_await record.file();
    const std::optional<QString> date = co_await record.date();
    const std::optional<QString> path = co_await record.path();
    if (!file || !path || !fileExists(*path))
        co_return;
    QJsonObject entry{{QStringLiteral("date"), date.value_or(QString())},
                      {kLocalPath, *path},
                      {QStringLiteral("file"), *file},
                      {QStringLiteral("beta"), beta}};
    list << entry;
}

// Asks the same of the record as addCachedFirmware(), but adds the offer mark, so that tapEntry()
// calls onBleUpsell for it.
QCoro::Task<void> FirmwareUpdate::addCachedBleOffer(FirmwareCacheRecord record, QList<QJsonObject> &list)
{
    const std::optional<QString> file = co_await record.file();
    const std::optional<QString> date = co_await record.date();
    const std::optional<QString> path = co_await record.path();
    if (!file || !path || !fileExists(*path))
        co_return;
    QJsonObject offer{{QStringLiteral("date"), date.value_or(QString())},
                      {kLocalPath, *path},
                      {QStringLiteral("file"), *file},
                      {QStringLiteral("beta"), false},
                      {kBleOption, true}};
    list << offer;
}

// Builds the list from the cache records alone. It sets no loading state itself and relies on the
// hold of the step that awaits it.
QCoro::Task<void> FirmwareUpdate::fetchFirmwares()
{
    const ScreenGuard guard(this, m_screen);
    PreferencesStore &store = m_store;
    try {
        QList<QJsonObject> list;
        const FirmwareCacheRecord stableRecord(store, false, isBleDevice());
        co_await addCachedFirmware(stableRecord, list, false);
        if (!guard)
            co_return;
        if (m_settings.allowBetaFirmware()) {
            const FirmwareCacheRecord betaRecord(store, true, isBleDevice());
            co_await addCachedFirmware(betaRecord, list, true);
            if (!guard)
                co_return;
        }
        // Tested before the offer is added, so the note also comes when the offer is all the list
        // will hold.
        if (list.isEmpty())
            m_screen.showNote(AppLocalizations::of().noLocalFirmware(), 5s);
        if (!isBleDevice() && !m_request.isUi) {
            const FirmwareCacheRecord bleRecord(store, false, true);
            co_await addCachedBleOffer(bleRecord, list);
            if (!guard)
                co_return;
        }
        // The caller's busy ring ends with its step.
        setFirmwares(list);
    } catch (const std::exception &e) {
        if (guard)
            m_screen.showFailure(QStringLiteral("Error obteniendo listado: ") + failureText(e), 6s);
    }
}

// --- taps

void FirmwareUpdate::tapEntry(int index)
{
    // The index may come from a list that has been replaced since, so it is checked against the
    // present one. Taps during loading or an upload are dropped.
    if (index < 0 || index >= m_firmwares.size() || shown() != Shown::list)
        return;
    // A copy, since the steps started below run on past this call and setFirmwares() may replace
    // the list meanwhile.
    const QJsonObject entry = m_firmwares.at(index);
    if (entry.value(kBleOption).toBool()) {
        if (m_request.onBleUpsell)
            m_request.onBleUpsell();
        return;
    }
    if (m_request.isUi)
        runInBackground(tapUiEntry(entry), QStringLiteral("tapUiEntry"));
    else
        runInBackground(showFlavorsDialog(entry), QStringLiteral("showFlavorsDialog"));
}

void FirmwareUpdate::tapBrowse()
{
    if (shown() == Shown::list)
        runInBackground(startBrowsedBinUpdate(), QStringLiteral("startBrowsedBinUpdate"));
}

void FirmwareUpdate::tapBack()
{
    if (m_request.onBack)
        m_request.onBack();
}

void FirmwareUpdate::tapDone()
{
    // Stops the automatic step first, so that it does not call onDone a second time.
    m_doneTimer.reset();
    if (m_request.onDone)
        m_request.onDone();
}

// Prefers the local file if it still exists at the time of the tap, else downloads. No path means
// either a failed download, already told to the user, or a screen that is gone, so callers can
// simply stop.
QCoro::Task<std::optional<QString>> FirmwareUpdate::archivePath(QJsonObject entry,
                                                                std::chrono::milliseconds errorDuration)
{
    const QString local = textOf(entry.value(kLocalPath));
    if (fileExists(local))
        co_return local;
    const ScreenGuard guard(this, m_screen);
    std::optional<QString> path;
    try {
        const QByteArray bytes = co_await m_nimbra.downloadFirmware(textOf(entry.value(QStringLiteral("file"))));
        if (!guard)
            co_return std::nullopt;
        path = writeTemporaryArchive(bytes);
    } catch (const std::exception &e) {
        if (guard)
            m_screen.showFailure(QStringLiteral("Error descargando ZIP: ") + failureText(e), errorDuration);
        path.reset();
    }
    co_return path;
}

// A UI archive has no flavor to choose, so it goes from the download straight to startUpdate(),
// which picks the image itself. Inside this step "shown" is the guard, not the method of that
// name.
QCoro::Task<void> FirmwareUpdate::tapUiEntry(QJsonObject entry)
{
    const StepGuard shown = screenStep();
    // Taken before the download and passed on, so that startUpdate() checks against the logger the
    // entry was tapped for and not one connected later.
    const DeviceSession::Token session = m_api.session();
    const StepGuard onLogger = shown.with(m_api, session);
    // While the archive downloads.
    StepHold loading = holdLoading();
    const std::optional<QString> path = co_await archivePath(entry, 4s);
    // onLogger also fails when the screen is gone. The second test tells the two apart: the change
    // of logger is told only to a screen still there, and only if the download itself worked.
    if (!onLogger || !path) {
        if (shown && path)
            tellLoggerChanged();
        co_return;
    }
    loading.release();
    co_await startUpdate(entry, *path, std::nullopt, std::nullopt, session);
}

// Opens the archive once to list its flavor folders for the user's choice. The image is not taken
// from it here: startUpdate() gets the path, the chosen folder's name and the password, and opens
// the archive again.
QCoro::Task<void> FirmwareUpdate::showFlavorsDialog(QJsonObject entry)
{
    const ScreenGuard guard(this, m_screen);
    const DeviceSession::Token session = m_api.session();
    // Has a wider reach than the guard above: it also demands the session taken at the tap. The
    // plain guard is enough to show a failure; this one must hold before going on to an upload.
    const StepGuard onLogger = screenStep().with(m_api, session);
    const QString language = AppLocalizations::languageCode(QLocale());
    const bool isLumo = m_api.isLumo();
    // While the archive downloads and is read.
    StepHold loading = holdLoading();
    const std::optional<QString> path = co_await archivePath(entry, 6s);
    if (!guard || !path)
        co_return;

    QList<FirmwareFlavor> flavors;
    std::optional<QString> password;
    try {
        const QByteArray bytes = readWholeFile(*path);
        const bool beta = entry.value(QStringLiteral("beta")).toBool();
        Screen &screen = m_screen;
        // Captures the screen and not the flow, so calling it reads no member of the flow.
        const ZipPasswordAsk ask = [&screen](QString errorText, QString initialText) {
            return screen.askZipPassword(std::move(errorText), std::move(initialText));
        };
        std::optional<FirmwareZip> zip = co_await openFirmwareZipAsking(bytes, beta, m_secrets, ask, guard);
        if (!onLogger || !zip) {
            if (guard && zip)
                tellLoggerChanged();
            co_return;
        }
        // Kept for startUpdate(), which has to unlock the same archive a second time.
        password = zip->password;
        flavors = scanFlavorFolders(zip->archive);
    } catch (const std::exception &e) {
        if (guard)
            m_screen.showFailure(QStringLiteral("Error leyendo ZIP: ") + failureText(e), 6s);
        flavors.clear();
    }
    if (!guard)
        co_return;
    loading.release();
    // Ends the step both after a failed read, told above, and for an archive in which the scan
    // found no flavor.
    if (flavors.isEmpty())
        co_return;

    // Nothing is awaited between the onLogger test above and this read, so it still speaks of the
    // same logger.
    const bool bleFamily = isBleDevice();
    // Built one for one in the order of the flavors, so the index of the chosen row is also the
    // index of its flavor. Skipping a row here would break that.
    QList<FlavorRowText> rows;
    for (const FirmwareFlavor &flavor : flavors) {
        FlavorRowText row;
        row.title = imageTitle(flavor.binName, bleFamily, isLumo);
        row.description = flavorDescription(flavor, language);
        rows << row;
    }
    const std::optional<int> chosen = co_await m_screen.chooseFlavor(rows);
    if (!guard || !chosen)
        co_return;
    // Tested again because the dialog may have stood open for long, and its titles were made for
    // the logger of that time.
    if (!onLogger) {
        tellLoggerChanged();
        co_return;
    }
    co_await startUpdate(entry, *path, flavors.at(*chosen).dirName, password, session);
}

// Asks, claims the job, takes the image out of the archive and uploads it. The job is claimed only
// after the yes, so an open question holds none. The upload screen goes up before the archive is
// read, so a read that fails ends through applyFailureRule() like a failed upload.
QCoro::Task<void> FirmwareUpdate::startUpdate(QJsonObject entry, QString archivePath, std::optional<QString> flavor,
                                              std::optional<QString> zipPassword, DeviceSession::Token session)
{
    const StepGuard shown = screenStep();
    const StepGuard onLogger = shown.with(m_api, session);
    const AppLocalizations &t = AppLocalizations::of();
    const bool isUi = m_request.isUi;
    // A date 2024-05 with the folder abc reads "2024-05 (abc)" in the question; a UI update shows
    // the date alone.
    QString label = textOf(entry.value(QStringLiteral("date")));
    if (!isUi)
        label += QStringLiteral(" (") + flavor.value_or(QString()) + QStringLiteral(")");
    // Named first: GCC 12 destroys the temporaries of a conditional inside co_await twice.
    const QString title = isUi ? t.uiUpdate() : t.firmwareUpdate();
    const QString question = isUi ? t.confirmUiUpdate(label) : t.confirmFirmwareUpdate(label);
    const bool yes = co_await m_screen.confirm(title, question);
    if (!yes || !onLogger) {
        if (yes && shown)
            tellLoggerChanged();
        co_return;
    }
    // Held until the upload has ended, also when the flow is gone by then.
    const FirmwareJobs::Hold job = beginJob();
    // beginJob() has told the user already.
    if (!job)
        co_return;
    const Attempts::Token upload = beginUpload(t.downloadingFirmware());
    const StepHold uploadScreen = holdUploadScreen(upload);
    const StepGuard uploading = uploadStep(upload);
    QByteArray image;
    QString name;
    try {
        const FirmwareArchive archive = FirmwareArchive::open(readWholeFile(archivePath), zipPassword);
        int index;
        if (isUi) {
            UiImageTarget target;
            target.bleFamily = isBleDevice();
            target.overBluetooth = m_api.isBleConnected();
            target.isLumo = m_api.isLumo();
            index = pickUiImage(archive.entries(), target);
            // Thrown to the handler below, so that a missing image ends the same way as an
            // unreadable archive.
            if (index < 0)
                throw GeneralException(QStringLiteral("No se encontró carpeta UI compatible en el ZIP"));
        } else {
            index = flavorImageIndex(archive.entries(), flavor.value_or(QString()));
            if (index < 0)
                throw GeneralException(QStringLiteral("No se encontró el archivo .bin correspondiente"));
        }
        image = archive.read(index);
        name = archiveFileName(archive.entries().at(index).name);
    } catch (const std::exception &e) {
        // The progress is still the 0 set by beginUpload(), so this failure is not taken for a
        // reboot at the end of an upload.
        if (uploading)
            applyFailureRule(upload, e, true);
        co_return;
    }
    m_status = t.uploadingFirmware();
    emit changed();
    // "this->" is needed because the local token hides the method of the same name.
    co_await this->upload(upload, image, name, true);
}

QCoro::Task<void> FirmwareUpdate::startDirectBinUpdate()
{
    const ScreenGuard guard(this, m_screen);
    // Taken before the question, so that a yes given after a change of logger does not send the
    // image to the new one.
    const ApiService::SessionToken session = m_api.session();
    // The view starts busy; a step that stops before its upload leaves the
    // ring for the (empty) list and its back arrow.
    const StepHold loading(LifetimeGuard(this), [this] { setLoadingState(false); });
    const AppLocalizations &t = AppLocalizations::of();
    const QString name = m_request.fileName.value_or(QStringLiteral("firmware.bin"));
    const QString question = t.confirmFirmwareUpdate(name);
    const bool yes = co_await m_screen.confirm(t.firmwareUpdate(), question);
    if (!guard)
        co_return;
    const bool sameLogger = m_api.isCurrent(session);
    if (yes && !sameLogger)
        tellLoggerChanged();
    // An empty hold tests false, so a no, a changed logger and a refused job all meet in the one
    // test below.
    const FirmwareJobs::Hold job = yes && sameLogger ? beginJob() : FirmwareJobs::Hold();
    if (!job) {
        // Nothing else to show here: back to where the file came from.
        tapBack();
        co_return;
    }
    // This clears the loading flag, so the end of the loading hold finds nothing to change once
    // the upload is over.
    const Attempts::Token upload = beginUpload(t.uploadingFirmware());
    const StepHold uploadScreen = holdUploadScreen(upload);
    co_await this->upload(upload, m_request.bytes.value_or(QByteArray()), name, false);
}

QCoro::Task<void> FirmwareUpdate::startBrowsedBinUpdate()
{
    const StepGuard shown = screenStep();
    // The session is the one at the tap, so a logger that changes behind the file picker or the
    // question stops the step.
    const StepGuard onLogger = shown.with(m_api, m_api.session());
    const AppLocalizations &t = AppLocalizations::of();
    const std::optional<QString> path = co_await m_screen.pickBinFile();
    // Asks only for the screen; a change of logger is looked for after the yes, where it is also
    // told.
    if (!path || !shown)
        co_return;
    const QString name = QFileInfo(*path).fileName();
    const QString question = t.confirmFirmwareUpdate(name);
    const bool yes = co_await m_screen.confirm(t.firmwareUpdate(), question);
    if (!yes || !onLogger) {
        if (yes && shown)
            tellLoggerChanged();
        co_return;
    }
    QByteArray bytes;
    try {
        // Read before a job or an upload begins, so a file that cannot be read leaves the list as
        // it stands.
        bytes = readWholeFile(*path);
    } catch (const std::exception &e) {
        // Needs no guard test: nothing has been awaited since the one above.
        m_screen.showFailure(QStringLiteral("Update failed: ") + failureText(e), 6s);
        co_return;
    }
    const FirmwareJobs::Hold job = beginJob();
    if (!job)
        co_return;
    const Attempts::Token upload = beginUpload(t.uploadingFirmware());
    const StepHold uploadScreen = holdUploadScreen(upload);
    co_await this->upload(upload, bytes, name, false);
}

// --- upload

FirmwareJobs::Hold FirmwareUpdate::beginJob()
{
    // The caller must keep the hold for as long as the work runs; an empty one means that it has
    // to stop.
    FirmwareJobs::Hold job = m_jobs.begin(FirmwareJobs::Kind::firmwareUpdate);
    if (!job)
        m_screen.showCaution(AppLocalizations::of().firmwareJobRunning(), 6s);
    return job;
}

// Puts the whole upload state back to its start. The new token becomes the current one, so guards
// and holds bound to an earlier upload no longer act on the screen.
Attempts::Token FirmwareUpdate::beginUpload(const QString &status)
{
    const Attempts::Token upload = m_uploads.start();
    m_okTimer.reset();
    m_doneTimer.reset();
    m_isLoading = false;
    m_isUpdating = true;
    m_status = status;
    m_progress = 0;
    m_updateComplete = false;
    emit changed();
    return upload;
}

// The hold's end takes the upload screen down when a step stops without an outcome, as when
// upload() finds its guard failing and returns silently. The token is compared first, so an older
// step that ends late cannot close the screen of a newer upload.
StepHold FirmwareUpdate::holdUploadScreen(Attempts::Token upload)
{
    return StepHold(LifetimeGuard(this), [this, upload] {
        // Completion has its own way out (OK, the 15 s step); a failure has
        // brought the list back already.
        if (!m_uploads.isCurrent(upload) || m_completedUpload == upload || !m_isUpdating)
            return;
        m_okTimer.reset();
        m_doneTimer.reset();
        m_isUpdating = false;
        emit changed();
    });
}

std::function<void(double)> FirmwareUpdate::progressCallback(Attempts::Token upload)
{
    const StepGuard step = uploadStep(upload);
    // A full bar is only the last byte handed over: the screen waits for the
    // logger's answer (or the end of the call) before it shows success, as
    // the logger may still refuse the image.
    return [this, step](double share) {
        // Tested before any member is used, as the callback may be called after its upload has
        // lost the screen.
        if (!step)
            return;
        // More than a display value: applyFailureRule() judges a later error by the last share
        // stored here.
        m_progress = share;
        emit changed();
    };
}

// Success comes either from the call's normal return or from an error that applyFailureRule()
// takes for the logger's reboot. The bytes and the name are taken by value, so this coroutine's
// frame owns them for the whole transfer.
QCoro::Task<void> FirmwareUpdate::upload(Attempts::Token upload, QByteArray bytes, QString name, bool logIgnored)
{
    const StepGuard step = uploadStep(upload);
    try {
        auto onProgress = progressCallback(upload);
        co_await m_api.uploadFirmware(bytes, name, onProgress);
        if (!step)
            co_return;
        handleUpdateComplete(upload);
    } catch (const std::exception &e) {
        if (step)
            applyFailureRule(upload, e, logIgnored);
    }
}

void FirmwareUpdate::handleUpdateComplete(Attempts::Token upload)
{
    const StepGuard step = uploadStep(upload);
    // m_updateComplete turns true only with the OK delay; until then m_completedUpload is what
    // keeps a second completion from starting both delays anew.
    if (!step || m_updateComplete || m_completedUpload == upload)
        return;
    // Also tells the upload screen's hold to leave the screen up when the step ends, which happens
    // right after this.
    m_completedUpload = upload;
    m_progress = 1.0;
    m_status = AppLocalizations::of().firmwareUpdateSuccess();
    // OK is this screen's one way out: it comes also to a screen hidden
    // meanwhile, for when it is shown again.
    const StepGuard thisUpload = StepGuard(LifetimeGuard(this)).with(m_uploads, upload);
    m_okTimer = m_clock.singleShot(kOkEnableDelay, [this, thisUpload] {
        if (!thisUpload)
            return;
        m_updateComplete = true;
        emit changed();
    });
    m_doneTimer = m_clock.singleShot(kAutoDoneDelay, [this, step] {
        // Goes on by itself only while the upload screen is still up; tapDone() and a new upload
        // drop this timer beforehand.
        if (!step || !m_isUpdating)
            return;
        if (m_request.onDone)
            m_request.onDone();
    });
    emit changed();
}

// Callers must have tested the upload's guard: the progress and flags used here belong to the
// current upload, and no test is made. logIgnored affects only the debug line, not the outcome.
void FirmwareUpdate::applyFailureRule(Attempts::Token upload, const std::exception &error, bool logIgnored)
{
    const bool rejected = dynamic_cast<const FirmwareRejectedException *>(&error) != nullptr;
    // With the last share above kDoneShare, a lost connection ends as success, since the logger
    // restarts once it has the image. A FirmwareRejectedException at the same share is the
    // logger's refusal and stays a failure.
    if (m_progress > kDoneShare && !rejected) {
        if (logIgnored)
            debugPrint(QStringLiteral("Ignoring error at end of update (likely reboot): ") + failureText(error));
        handleUpdateComplete(upload);
        return;
    }
    // This upload's delayed steps go with it.
    m_okTimer.reset();
    m_doneTimer.reset();
    m_screen.showFailure(QStringLiteral("Update failed: ") + failureText(error), 6s);
    m_isUpdating = false;
    emit changed();
    // A handed file has no list to return to: back where it came from, as when
    // it is declined. The message stays on the window.
    if (m_request.bytes)
        tapBack();
}

// Only tells: the caller must have tested that the screen is there, and must end the step itself.
void FirmwareUpdate::tellLoggerChanged()
{
    m_screen.showFailure(QStringLiteral("Update failed: ") + StateError(kLoggerChanged).toString(), 6s);
}

// The result has to be kept in a named local: as a temporary it would end, and the ring with it,
// within the same statement.
StepHold FirmwareUpdate::holdLoading()
{
    setLoadingState(true);
    // Undone while the flow exists, shown or not: a screen shown again must
    // not find the ring of a step that has ended.
    return StepHold(LifetimeGuard(this), [this] { setLoadingState(false); });
}

void FirmwareUpdate::setLoadingState(bool loading)
{
    // An unchanged value emits nothing, so a hold may end after beginUpload() has already cleared
    // the flag.
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit changed();
}

void FirmwareUpdate::setFirmwares(QList<QJsonObject> list)
{
    // The guard is made and tested on the spot, so it asks about the screen as it is now. Without
    // it the new list is dropped and the old one stays.
    if (!ScreenGuard(this, m_screen))
        return;
    m_firmwares = std::move(list);
    emit changed();
}
