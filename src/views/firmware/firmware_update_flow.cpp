#include "views/firmware/firmware_update_flow.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/archive/flavor_folders.h"
#include "utils/archive/ui_image_pick.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/firmware_version.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/firmware/firmware_flavors_dialog.h"
#include "views/firmware/firmware_rows.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLocale>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {
using namespace std::chrono_literals;

const QString kLocalPath = QStringLiteral("local_path");
const QString kBleOption = QStringLiteral("isBleOption");
constexpr int kContentWidth = 720;

QString textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return {};
    return value.toVariant().toString();
}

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
    dir.setAutoRemove(false);
    const QString path = dir.path() + QStringLiteral("/temp_fw.zip");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw GeneralException(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
    return path;
}

QCoro::Task<std::optional<QString>> pickBinWithDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("firmwareBinDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Firmware (*.bin)"));
    co_return co_await chosenFile(dialog);
}
} // namespace

FirmwareUpdateFlow::FirmwareUpdateFlow(ServiceRegistry &registry, Options options, QWidget *parent, Seams seams)
    : QWidget(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_nimbra(registry.get<NimbraService>()),
      m_settings(registry.get<SettingsService>()),
      m_store(registry.get<PreferencesStore>()),
      m_clock(registry.clock()),
      m_options(std::move(options)),
      m_seams(std::move(seams))
{
    setObjectName(QStringLiteral("firmwareUpdateFlow"));
    if (!m_seams.pickBinFile)
        m_seams.pickBinFile = &pickBinWithDialog;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Loading: the ring and nothing else.
    auto *loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(loading);
    m_ring = new CircularProgress(loading, 44);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(m_ring, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_pages->addWidget(loading);

    // Upload screen.
    auto *updating = new QWidget(m_pages);
    auto *updatingLayout = new QVBoxLayout(updating);
    updatingLayout->setContentsMargins(32, 32, 32, 32);
    updatingLayout->setSpacing(20);
    updatingLayout->addStretch(1);
    m_statusLabel = PlainLabel::centred(updating, 20, QFont::DemiBold);
    m_statusLabel->setObjectName(QStringLiteral("updateStatus"));
    updatingLayout->addWidget(m_statusLabel);
    m_bar = new LinearProgress(updating);
    m_bar->setObjectName(QStringLiteral("updateProgress"));
    m_bar->setFixedWidth(380);
    updatingLayout->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_percent = PlainLabel::centred(updating, 16, QFont::Medium);
    m_percent->setObjectName(QStringLiteral("updatePercent"));
    updatingLayout->addWidget(m_percent);
    m_doneButton = new AppButton(QString(), AppButton::Variant::filled, updating);
    m_doneButton->setObjectName(QStringLiteral("updateDoneButton"));
    connect(m_doneButton, &AppButton::clicked, this, [this] {
        m_doneTimer.reset();
        if (m_options.onDone)
            m_options.onDone();
    });
    updatingLayout->addWidget(m_doneButton, 0, Qt::AlignHCenter);
    updatingLayout->addStretch(1);
    m_pages->addWidget(updating);

    // List.
    auto *list = new QWidget(m_pages);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(16, 12, 16, 0);
    listLayout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_back = new IconButton(QStringLiteral("arrow_back"), list);
    m_back->setObjectName(QStringLiteral("firmwareBackButton"));
    connect(m_back, &IconButton::clicked, this, [this] {
        if (m_options.onBack)
            m_options.onBack();
    });
    header->addWidget(m_back);
    m_title = new PlainLabel(list);
    m_title->setFont(AppTheme::font(20, QFont::DemiBold));
    header->addWidget(m_title, 1);
    listLayout->addLayout(header);
    m_scroll = new QScrollArea(list);
    m_scroll->setObjectName(QStringLiteral("firmwareList"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsHost = new QWidget;
    auto *centring = new QHBoxLayout(rowsHost);
    centring->setContentsMargins(0, 4, 0, 16);
    auto *rowsColumn = new QWidget(rowsHost);
    rowsColumn->setMaximumWidth(kContentWidth);
    m_rowsLayout = new QVBoxLayout(rowsColumn);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(10);
    m_rowsLayout->addStretch(1);
    centring->addWidget(rowsColumn, 1);
    m_scroll->setWidget(rowsHost);
    m_scroll->viewport()->setAutoFillBackground(false);
    rowsHost->setAutoFillBackground(false);
    listLayout->addWidget(m_scroll, 1);
    m_pages->addWidget(list);

    // The browse row follows the setting.
    connect(&m_settings, &Notifier::changed, this, [this] {
        if (m_listBuiltWithBrowse != m_settings.allowBetaFirmware())
            rebuildList();
    });

    retranslate();
}

FirmwareUpdateFlow::~FirmwareUpdateFlow() = default;

FirmwareUpdateFlow::Shown FirmwareUpdateFlow::shown() const
{
    if (m_isLoading)
        return Shown::loading;
    if (m_isUpdating)
        return Shown::updating;
    return Shown::list;
}

QList<FirmwareRow *> FirmwareUpdateFlow::rows() const
{
    return m_rows;
}

void FirmwareUpdateFlow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // After the first frame; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        if (m_options.bytes)
            logFailures(startDirectBinUpdate(), QStringLiteral("direct update"));
        else
            logFailures(checkOnlineUpdates(), QStringLiteral("firmware list"));
    });
}

void FirmwareUpdateFlow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

QCoro::Task<void> FirmwareUpdateFlow::logFailures(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Firmware update ") + what + QStringLiteral(" failed: ") + failureText(e));
    }
}

// --- list

bool FirmwareUpdateFlow::isBleDevice() const
{
    return isBleFwVersion(m_api.firmwareVersion());
}

QString FirmwareUpdateFlow::cachePrefix() const
{
    return NimbraService::firmwareCachePrefix(false, isBleDevice());
}

QString FirmwareUpdateFlow::betaCachePrefix() const
{
    return NimbraService::firmwareCachePrefix(true, isBleDevice());
}

QCoro::Task<std::optional<QString>> FirmwareUpdateFlow::readRecord(PreferencesStore &store, QString key)
{
    co_return co_await store.getString(key);
}

QCoro::Task<void> FirmwareUpdateFlow::checkOnlineUpdates()
{
    ViewGuard guard(this);
    PreferencesStore &store = m_store;
    setLoading(true);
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
                if (item.toObject().value(QStringLiteral("beta")) == QJsonValue(true)) {
                    beta = item.toObject();
                    break;
                }
            }
        }
        QList<QJsonObject> list;
        const auto addOnline = [&list](QJsonObject entry, bool isBeta, const std::optional<QString> &file,
                                       const std::optional<QString> &path) {
            entry.insert(QStringLiteral("beta"), isBeta);
            const bool cached = path && fileExists(*path);
            if (cached && textOf(entry.value(QStringLiteral("file"))) == file.value_or(QString()))
                entry.insert(kLocalPath, *path);
            list << entry;
        };
        const QString prefix = cachePrefix();
        const QString betaPrefix = betaCachePrefix();
        const std::optional<QString> stableFile = co_await readRecord(store, prefix + QStringLiteral("_file"));
        if (!guard)
            co_return;
        const std::optional<QString> stablePath = co_await readRecord(store, prefix + QStringLiteral("_path"));
        if (!guard)
            co_return;
        if (stable)
            addOnline(*stable, false, stableFile, stablePath);
        if (beta) {
            const std::optional<QString> betaFile = co_await readRecord(store, betaPrefix + QStringLiteral("_file"));
            if (!guard)
                co_return;
            const std::optional<QString> betaPath = co_await readRecord(store, betaPrefix + QStringLiteral("_path"));
            if (!guard)
                co_return;
            addOnline(*beta, true, betaFile, betaPath);
        }
        if (!isBleDevice() && !m_options.isUi) {
            co_await appendBleUpsellOnline(list);
            if (!guard)
                co_return;
        }
        setFirmwares(list);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error checking online updates (no internet?): ") + failureText(e));
        failed = true;
    }
    if (failed) {
        if (!guard)
            co_return;
        co_await fetchFirmwares();
    }
    if (guard)
        setLoading(false);
}

QCoro::Task<void> FirmwareUpdateFlow::appendBleUpsellOnline(QList<QJsonObject> &list)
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

QCoro::Task<void> FirmwareUpdateFlow::addCachedFirmware(PreferencesStore &store, QList<QJsonObject> &list,
                                                       QString prefix, bool beta)
{
    const std::optional<QString> file = co_await readRecord(store, prefix + QStringLiteral("_file"));
    const std::optional<QString> date = co_await readRecord(store, prefix + QStringLiteral("_date"));
    const std::optional<QString> path = co_await readRecord(store, prefix + QStringLiteral("_path"));
    if (!file || !path || !fileExists(*path))
        co_return;
    QJsonObject entry{{QStringLiteral("date"), date.value_or(QString())},
                      {kLocalPath, *path},
                      {QStringLiteral("file"), *file},
                      {QStringLiteral("beta"), beta}};
    list << entry;
}

QCoro::Task<void> FirmwareUpdateFlow::fetchFirmwares()
{
    ViewGuard guard(this);
    PreferencesStore &store = m_store;
    try {
        QList<QJsonObject> list;
        co_await addCachedFirmware(store, list, cachePrefix(), false);
        if (!guard)
            co_return;
        if (m_settings.allowBetaFirmware()) {
            co_await addCachedFirmware(store, list, betaCachePrefix(), true);
            if (!guard)
                co_return;
        }
        if (list.isEmpty())
            showSnack(MessageKind::neutral, AppLocalizations::of(this).noLocalFirmware(), 5s);
        if (!isBleDevice() && !m_options.isUi) {
            const QString blePrefix = NimbraService::firmwareCachePrefix(false, true);
            const std::optional<QString> file = co_await readRecord(store, blePrefix + QStringLiteral("_file"));
            if (!guard)
                co_return;
            const std::optional<QString> date = co_await readRecord(store, blePrefix + QStringLiteral("_date"));
            if (!guard)
                co_return;
            const std::optional<QString> path = co_await readRecord(store, blePrefix + QStringLiteral("_path"));
            if (!guard)
                co_return;
            if (file && path && fileExists(*path)) {
                QJsonObject offer{{QStringLiteral("date"), date.value_or(QString())},
                                  {kLocalPath, *path},
                                  {QStringLiteral("file"), *file},
                                  {QStringLiteral("beta"), false},
                                  {kBleOption, true}};
                list << offer;
            }
        }
        setFirmwares(list);
        setLoading(false);
    } catch (const std::exception &e) {
        if (guard) {
            showSnack(MessageKind::failure, QStringLiteral("Error obteniendo listado: ") + failureText(e), 6s);
            setLoading(false);
        }
    }
}

// --- taps

void FirmwareUpdateFlow::onEntryTapped(int index)
{
    if (index < 0 || index >= m_firmwares.size() || shown() != Shown::list)
        return;
    const QJsonObject entry = m_firmwares.at(index);
    if (entry.value(kBleOption).toBool()) {
        if (m_options.onBleUpsell)
            m_options.onBleUpsell();
        return;
    }
    if (m_options.isUi)
        logFailures(tapUiEntry(entry), QStringLiteral("UI entry"));
    else
        logFailures(showFlavorsDialog(entry), QStringLiteral("flavors"));
}

QCoro::Task<std::optional<QString>> FirmwareUpdateFlow::archivePath(QJsonObject entry,
                                                                    std::chrono::milliseconds errorDuration)
{
    const QString local = textOf(entry.value(kLocalPath));
    if (fileExists(local))
        co_return local;
    ViewGuard guard(this);
    setLoading(true);
    std::optional<QString> path;
    try {
        const QByteArray bytes = co_await m_nimbra.downloadFirmware(textOf(entry.value(QStringLiteral("file"))));
        if (!guard)
            co_return std::nullopt;
        path = writeTemporaryArchive(bytes);
    } catch (const std::exception &e) {
        if (guard) {
            showSnack(MessageKind::failure, QStringLiteral("Error descargando ZIP: ") + failureText(e), errorDuration);
            setLoading(false);
        }
        path.reset();
    }
    co_return path;
}

QCoro::Task<void> FirmwareUpdateFlow::tapUiEntry(QJsonObject entry)
{
    ViewGuard guard(this);
    const std::optional<QString> path = co_await archivePath(entry, 4s);
    if (!guard || !path)
        co_return;
    setLoading(false);
    co_await startUpdate(entry, *path, std::nullopt, std::nullopt);
}

QCoro::Task<void> FirmwareUpdateFlow::showFlavorsDialog(QJsonObject entry)
{
    ViewGuard guard(this);
    const QString language = AppLocalizations::languageCode(QLocale());
    const bool isLumo = m_api.isLumo();
    const std::optional<QString> path = co_await archivePath(entry, 6s);
    if (!guard || !path)
        co_return;
    setLoading(true);

    QList<FirmwareFlavor> flavors;
    std::optional<QString> password;
    try {
        const QByteArray bytes = readWholeFile(*path);
        const bool beta = entry.value(QStringLiteral("beta")).toBool();
        std::optional<FirmwareZip> zip =
            co_await openFirmwareZip(bytes, this, beta, secretStoreOf(m_registry), m_seams.zipPassword);
        if (!guard)
            co_return;
        if (!zip) {
            setLoading(false);
            co_return;
        }
        password = zip->password;
        flavors = scanFlavorFolders(zip->archive);
    } catch (const std::exception &e) {
        if (guard)
            showSnack(MessageKind::failure, QStringLiteral("Error leyendo ZIP: ") + failureText(e), 6s);
        flavors.clear();
    }
    if (!guard)
        co_return;
    setLoading(false);
    if (flavors.isEmpty())
        co_return;

    const bool bleFamily = isBleDevice();
    QList<FlavorRowText> rows;
    for (const FirmwareFlavor &flavor : flavors) {
        FlavorRowText row;
        row.title = imageTitle(flavor.binName, bleFamily, isLumo);
        row.description = flavorDescription(flavor, language);
        rows << row;
    }
    const std::optional<int> chosen = co_await FirmwareFlavorsDialog::choose(this, rows);
    if (!guard || !chosen)
        co_return;
    co_await startUpdate(entry, *path, flavors.at(*chosen).dirName, password);
}

QCoro::Task<bool> FirmwareUpdateFlow::confirm(QString title, QString text)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, title);
    dialog->setObjectName(QStringLiteral("firmwareConfirmDialog"));
    dialog->setMaximumCardWidth(480);
    dialog->addText(text);
    dialog->addAction(t.cancel(), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    dialog->addAction(t.ok(), QDialog::Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
    co_return co_await openDialog(dialog) == QDialog::Accepted;
}

QCoro::Task<void> FirmwareUpdateFlow::startUpdate(QJsonObject entry, QString archivePath, std::optional<QString> flavor,
                                                  std::optional<QString> zipPassword)
{
    ViewGuard guard(this);
    const ApiService::SessionToken session = m_api.session();
    const AppLocalizations &t = AppLocalizations::of(this);
    const bool isUi = m_options.isUi;
    QString label = textOf(entry.value(QStringLiteral("date")));
    if (!isUi)
        label += QStringLiteral(" (") + flavor.value_or(QString()) + QStringLiteral(")");
    // Named first: GCC 12 destroys the temporaries of a conditional inside co_await twice.
    const QString title = isUi ? t.uiUpdate() : t.firmwareUpdate();
    const QString question = isUi ? t.confirmUiUpdate(label) : t.confirmFirmwareUpdate(label);
    const bool yes = co_await confirm(title, question);
    if (!yes || !guard || !m_api.isCurrent(session))
        co_return;
    const quint64 generation = beginUpload(t.downloadingFirmware());
    try {
        const FirmwareArchive archive = FirmwareArchive::open(readWholeFile(archivePath), zipPassword);
        int index;
        if (isUi) {
            UiImageTarget target;
            target.bleFamily = isBleDevice();
            target.overBluetooth = m_api.isBleConnected();
            target.isLumo = m_api.isLumo();
            index = pickUiImage(archive.entries(), target);
            if (index < 0)
                throw GeneralException(QStringLiteral("No se encontró carpeta UI compatible en el ZIP"));
        } else {
            index = flavorImageIndex(archive.entries(), flavor.value_or(QString()));
            if (index < 0)
                throw GeneralException(QStringLiteral("No se encontró el archivo .bin correspondiente"));
        }
        const QByteArray image = archive.read(index);
        const QString name = archiveFileName(archive.entries().at(index).name);
        m_status = t.uploadingFirmware();
        render();
        auto onProgress = progressCallback(generation);
        co_await m_api.uploadFirmware(image, name, onProgress);
        if (!guard || !isCurrentUpload(generation))
            co_return;
        handleUpdateComplete(generation);
    } catch (const std::exception &e) {
        if (guard && isCurrentUpload(generation))
            applyFailureRule(generation, e, true);
    }
}

QCoro::Task<void> FirmwareUpdateFlow::startDirectBinUpdate()
{
    ViewGuard guard(this);
    const ApiService::SessionToken session = m_api.session();
    const AppLocalizations &t = AppLocalizations::of(this);
    const QString name = m_options.fileName.value_or(QStringLiteral("firmware.bin"));
    const QString question = t.confirmFirmwareUpdate(name);
    const bool yes = co_await confirm(t.firmwareUpdate(), question);
    if (!guard)
        co_return;
    if (!yes || !m_api.isCurrent(session)) {
        // Nothing else to show here: back to where the file came from.
        if (m_options.onBack)
            m_options.onBack();
        co_return;
    }
    const quint64 generation = beginUpload(t.uploadingFirmware());
    co_await upload(generation, m_options.bytes.value_or(QByteArray()), name);
}

QCoro::Task<void> FirmwareUpdateFlow::startBrowsedBinUpdate()
{
    ViewGuard guard(this);
    const ApiService::SessionToken session = m_api.session();
    const AppLocalizations &t = AppLocalizations::of(this);
    const std::optional<QString> path = co_await m_seams.pickBinFile(this);
    if (!path || !guard)
        co_return;
    const QString name = QFileInfo(*path).fileName();
    const QString question = t.confirmFirmwareUpdate(name);
    const bool yes = co_await confirm(t.firmwareUpdate(), question);
    if (!yes || !guard || !m_api.isCurrent(session))
        co_return;
    QByteArray bytes;
    try {
        bytes = readWholeFile(*path);
    } catch (const std::exception &e) {
        showSnack(MessageKind::failure, QStringLiteral("Update failed: ") + failureText(e), 6s);
        co_return;
    }
    const quint64 generation = beginUpload(t.uploadingFirmware());
    co_await upload(generation, bytes, name);
}

// --- upload

quint64 FirmwareUpdateFlow::beginUpload(const QString &status)
{
    ++m_generation;
    m_okTimer.reset();
    m_doneTimer.reset();
    m_isLoading = false;
    m_isUpdating = true;
    m_status = status;
    m_progress = 0;
    m_updateComplete = false;
    render();
    return m_generation;
}

std::function<void(double)> FirmwareUpdateFlow::progressCallback(quint64 generation)
{
    ViewGuard guard(this);
    return [this, guard, generation](double share) {
        if (!guard || !isCurrentUpload(generation))
            return;
        m_progress = share;
        if (share >= 1.0 && !m_updateComplete && m_completedGeneration != generation)
            handleUpdateComplete(generation);
        render();
    };
}

QCoro::Task<void> FirmwareUpdateFlow::upload(quint64 generation, QByteArray bytes, QString name)
{
    ViewGuard guard(this);
    try {
        auto onProgress = progressCallback(generation);
        co_await m_api.uploadFirmware(bytes, name, onProgress);
        if (!guard || !isCurrentUpload(generation))
            co_return;
        handleUpdateComplete(generation);
    } catch (const std::exception &e) {
        if (guard && isCurrentUpload(generation))
            applyFailureRule(generation, e, false);
    }
}

void FirmwareUpdateFlow::handleUpdateComplete(quint64 generation)
{
    if (!isVisible() || !isCurrentUpload(generation) || m_updateComplete || m_completedGeneration == generation)
        return;
    m_completedGeneration = generation;
    m_progress = 1.0;
    m_status = AppLocalizations::of(this).firmwareUpdateSuccess();
    ViewGuard guard(this);
    m_okTimer = m_clock.singleShot(kOkEnableDelay, [this, guard, generation] {
        if (!guard || !isCurrentUpload(generation))
            return;
        m_updateComplete = true;
        render();
    });
    m_doneTimer = m_clock.singleShot(kAutoDoneDelay, [this, guard, generation] {
        if (!guard || !isCurrentUpload(generation) || !m_isUpdating)
            return;
        if (m_options.onDone)
            m_options.onDone();
    });
    render();
}

void FirmwareUpdateFlow::applyFailureRule(quint64 generation, const std::exception &error, bool logIgnored)
{
    const bool rejected = dynamic_cast<const FirmwareRejectedException *>(&error) != nullptr;
    if (m_progress > kDoneShare && !rejected) {
        if (logIgnored)
            debugPrint(QStringLiteral("Ignoring error at end of update (likely reboot): ") + failureText(error));
        handleUpdateComplete(generation);
        return;
    }
    // This upload's delayed steps go with it.
    m_okTimer.reset();
    m_doneTimer.reset();
    showSnack(MessageKind::failure, QStringLiteral("Update failed: ") + failureText(error), 6s);
    m_isUpdating = false;
    render();
    // A handed file has no list to return to: back where it came from, as when
    // it is declined. The message stays on the window.
    if (m_options.bytes && m_options.onBack)
        m_options.onBack();
}

// --- view

void FirmwareUpdateFlow::setLoading(bool loading)
{
    if (!isVisible())
        return;
    m_isLoading = loading;
    render();
}

void FirmwareUpdateFlow::setFirmwares(QList<QJsonObject> list)
{
    if (!isVisible())
        return;
    m_firmwares = std::move(list);
    rebuildList();
    render();
}

void FirmwareUpdateFlow::showSnack(MessageKind kind, const QString &text, std::chrono::milliseconds duration)
{
    SnackBarOptions options;
    options.durationMs = int(duration.count());
    SnackBarHost::show(this, kind, text, options);
}

void FirmwareUpdateFlow::rebuildList()
{
    for (FirmwareRow *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    const AppLocalizations &t = AppLocalizations::of(this);
    for (int i = 0; i < m_firmwares.size(); ++i) {
        const QJsonObject &entry = m_firmwares.at(i);
        const QString date = textOf(entry.value(QStringLiteral("date")));
        FirmwareRow *row;
        if (entry.value(kBleOption).toBool())
            row = new FirmwareRow(FirmwareRow::Kind::bleOffer, t.updateToBluetooth(), date, false);
        else
            row = new FirmwareRow(FirmwareRow::Kind::archive, date, QString(),
                                  entry.value(QStringLiteral("beta")).toBool());
        row->setObjectName(QStringLiteral("firmwareRow"));
        connect(row, &FirmwareRow::clicked, this, [this, i] { onEntryTapped(i); });
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows << row;
    }
    m_listBuiltWithBrowse = m_settings.allowBetaFirmware();
    if (m_listBuiltWithBrowse) {
        auto *browse = new FirmwareRow(FirmwareRow::Kind::browse, t.browseFirmwareFile(), QString(), false);
        browse->setObjectName(QStringLiteral("browseRow"));
        connect(browse, &FirmwareRow::clicked, this, [this] {
            if (shown() == Shown::list)
                logFailures(startBrowsedBinUpdate(), QStringLiteral("browsed file"));
        });
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, browse);
        m_rows << browse;
    }
}

void FirmwareUpdateFlow::retranslate()
{
    m_title->setText(AppLocalizations::of(this).availableFirmwares());
    rebuildList();
    render();
}

void FirmwareUpdateFlow::render()
{
    const Shown now = shown();
    m_pages->setCurrentIndex(now == Shown::loading ? 0 : now == Shown::updating ? 1 : 2);
    m_statusLabel->setText(m_status);
    m_bar->setValue(m_progress > 0 ? std::optional<qreal>(std::min(m_progress, 1.0)) : std::nullopt);
    m_percent->setVisible(m_progress > 0);
    m_percent->setText(QString::number(qRound(m_progress * 100)) + QStringLiteral("%"));
    const bool finished = m_progress >= 1.0;
    m_doneButton->setVisible(finished);
    m_doneButton->setEnabled(m_updateComplete);
    if (m_updateComplete) {
        m_doneButton->setText(AppLocalizations::of(this).ok());
        m_doneButton->setIconName(QStringLiteral("check"));
    } else {
        m_doneButton->setText(QStringLiteral("Waiting for device..."));
        m_doneButton->setIconName(QStringLiteral("hourglass"));
    }
}
