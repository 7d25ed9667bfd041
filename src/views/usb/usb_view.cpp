#include "views/usb/usb_view.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/preferences_store.h"
#include "utils/service_registry.h"
#include "views/usb/usb_dialogs.h"
#include "views/usb/usb_firmware_cache.h"
#include "views/usb/usb_flasher.h"
#include "views/usb/usb_parts.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kColumnMaxWidth = 720;

QPalette withText(QPalette palette, const QColor &color)
{
    palette.setColor(QPalette::WindowText, color);
    return palette;
}

QColor muted()
{
    return AppTheme::colors().onSurfaceVariant;
}

QColor primary()
{
    return AppTheme::colors().primary;
}

QColor errorColor()
{
    return AppTheme::colors().error;
}

QColor hintFill()
{
    QColor c = AppTheme::colors().primary;
    c.setAlpha(AppTheme::colors().isDark ? 40 : 26);
    return c;
}

// Runs a flow nobody awaits; its failures end in the log.
QCoro::Task<void> detached(QCoro::Task<void> task, QString name)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error in ") + name + QStringLiteral(": ") + usbFailureText(error));
    }
}
} // namespace

UsbView::UsbView(ServiceRegistry &registry, QWidget *parent)
    : UsbView(registry, std::make_unique<EsptoolUsbFlasher>(), parent)
{
}

UsbView::UsbView(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_flasher(std::move(flasher))
{
    setObjectName(QStringLiteral("usbView"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("usbScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(24, 24, 24, 24);
    auto *body = new QWidget(page);
    body->setMaximumWidth(kColumnMaxWidth);
    pageRow->addWidget(body, 1);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    scroll->setWidget(page);

    m_hint = new UsbNoteBox(QStringLiteral("usb"), &hintFill, &primary, body);
    m_hint->setObjectName(QStringLiteral("programmerHint"));
    column->addWidget(m_hint);

    m_scanButton = new AppButton(QString(), AppButton::Variant::filled, body);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_scanButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scanButton->setMinimumHeight(44);
    m_scanButton->setIconName(QStringLiteral("usb"));
    connect(m_scanButton, &AppButton::clicked, this, [this] { detached(scan(), QStringLiteral("scan")); });
    column->addWidget(m_scanButton);

    // Nothing found.
    m_notFound = new QWidget(body);
    auto *notFound = new QVBoxLayout(m_notFound);
    notFound->setContentsMargins(0, 24, 0, 0);
    notFound->setSpacing(12);
    m_notFoundIcon = new UsbIcon(QStringLiteral("usb_off"), 72, &muted, m_notFound);
    notFound->addWidget(m_notFoundIcon, 0, Qt::AlignHCenter);
    m_notFoundTitle = PlainLabel::centred(m_notFound, 18, QFont::DemiBold);
    m_notFoundTitle->setObjectName(QStringLiteral("notFoundTitle"));
    notFound->addWidget(m_notFoundTitle);
    m_availablePorts = PlainLabel::centred(m_notFound, 14);
    m_availablePorts->setObjectName(QStringLiteral("availablePorts"));
    notFound->addWidget(m_availablePorts);
    notFound->addSpacing(8);
    m_modeHint = new UsbNoteBox(QStringLiteral("touch_app"), &hintFill, &primary, m_notFound);
    m_modeHint->setObjectName(QStringLiteral("programmingModeHint"));
    notFound->addWidget(m_modeHint);
    column->addWidget(m_notFound);

    // Found.
    m_found = new QWidget(body);
    auto *found = new QVBoxLayout(m_found);
    found->setContentsMargins(0, 8, 0, 0);
    found->setSpacing(12);
    m_detectedHeading = new PlainLabel(m_found);
    m_detectedHeading->setObjectName(QStringLiteral("detectedHeading"));
    m_detectedHeading->setFont(AppTheme::font(16, QFont::DemiBold));
    found->addWidget(m_detectedHeading);
    m_detectedList = new QWidget(m_found);
    m_detectedColumn = new QVBoxLayout(m_detectedList);
    m_detectedColumn->setContentsMargins(0, 0, 0, 0);
    m_detectedColumn->setSpacing(8);
    found->addWidget(m_detectedList);
    m_chipSpinner = new CircularProgress(m_found, 40);
    m_chipSpinner->setObjectName(QStringLiteral("chipSpinner"));
    found->addWidget(m_chipSpinner, 0, Qt::AlignHCenter);
    buildChipCard(found);
    column->addWidget(m_found);

    m_errorCard = new UsbCard(body);
    m_errorCard->setObjectName(QStringLiteral("errorCard"));
    m_errorCard->setFill(&UsbParts::errorContainer);
    auto *errorRow = new QHBoxLayout(m_errorCard);
    errorRow->setContentsMargins(16, 14, 16, 14);
    errorRow->setSpacing(14);
    errorRow->addWidget(new UsbIcon(QStringLiteral("error"), 24, &errorColor, m_errorCard), 0, Qt::AlignTop);
    m_errorText = new PlainLabel(m_errorCard);
    m_errorText->setObjectName(QStringLiteral("errorText"));
    m_errorText->setWordWrap(true);
    m_errorText->setFont(AppTheme::font(14));
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(m_errorText, 1);
    column->addWidget(m_errorCard);

    column->addStretch(1);
    render();
}

UsbView::~UsbView() = default;

void UsbView::buildChipCard(QVBoxLayout *column)
{
    m_chipCard = new UsbCard(m_found);
    m_chipCard->setObjectName(QStringLiteral("chipCard"));
    auto *card = new QVBoxLayout(m_chipCard);
    card->setContentsMargins(20, 20, 20, 20);
    card->setSpacing(18);
    auto *top = new QHBoxLayout;
    top->setSpacing(18);
    top->addWidget(new UsbIcon(QStringLiteral("memory"), 48, &primary, m_chipCard), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_modelName = new PlainLabel(m_chipCard);
    m_modelName->setObjectName(QStringLiteral("modelName"));
    m_modelName->setFont(AppTheme::font(24, QFont::Bold));
    m_modelName->setWordWrap(true);
    texts->addWidget(m_modelName);
    m_schemeBadge = new UsbBadge(m_chipCard);
    m_schemeBadge->setObjectName(QStringLiteral("schemeBadge"));
    texts->addWidget(m_schemeBadge, 0, Qt::AlignLeft);
    m_chipPort = new PlainLabel(m_chipCard);
    m_chipPort->setObjectName(QStringLiteral("chipPort"));
    m_chipPort->setFont(AppTheme::font(12));
    texts->addWidget(m_chipPort);
    top->addLayout(texts, 1);
    card->addLayout(top);
    m_reflashButton = new AppButton(QString(), AppButton::Variant::outlined, m_chipCard);
    m_reflashButton->setObjectName(QStringLiteral("reflashButton"));
    m_reflashButton->setIconName(QStringLiteral("flash_on"));
    m_reflashButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_reflashButton, &AppButton::clicked, this,
            [this] { detached(startReflash(), QStringLiteral("startReflash")); });
    card->addWidget(m_reflashButton);
    column->addWidget(m_chipCard);
}

// ---- scan and chip

QCoro::Task<void> UsbView::scan()
{
    ViewGuard guard(this);
    const int generation = ++m_generation;
    m_state = ScanState::scanning;
    m_ports.clear();
    m_detected.clear();
    m_selectedPort.reset();
    m_chipReport.reset();
    m_error.reset();
    m_efuseModel.reset();
    m_readingChip = false;
    render();
    try {
        const EsptoolService::ScanResult result = co_await m_flasher->scanPorts();
        if (!guard || generation != m_generation)
            co_return;
        m_ports = result.ports;
        m_detected = result.detected;
        m_state = m_detected.isEmpty() ? ScanState::notFound : ScanState::found;
        render();
    } catch (const std::exception &error) {
        if (!guard || generation != m_generation)
            co_return;
        m_state = ScanState::error;
        m_error = usbFailureText(error);
        render();
        co_return;
    }
    // The flasher stops at the first port with a chip: at most one board, read at once.
    if (!m_detected.isEmpty())
        co_await readChipInfo(m_detected.first().first);
}

QCoro::Task<void> UsbView::readChipInfo(QString port)
{
    ViewGuard guard(this);
    const int generation = ++m_generation;
    m_selectedPort = port;
    m_readingChip = true;
    m_chipReport.reset();
    m_error.reset();
    m_efuseModel.reset();
    render();
    std::optional<FlashInfo> flash;
    try {
        const ChipReport report = co_await m_flasher->readChipInfo(port);
        if (!guard || generation != m_generation)
            co_return;
        m_chipReport = report;
        m_readingChip = false;
        flash = report.flash;
        render();
    } catch (const std::exception &error) {
        if (!guard || generation != m_generation)
            co_return;
        m_readingChip = false;
        m_error = usbFailureText(error);
        m_state = ScanState::error;
        render();
        co_return;
    }
    co_await readDeviceModel(port, flash, generation);
}

QCoro::Task<void> UsbView::readDeviceModel(QString port, std::optional<FlashInfo> flash, int generation)
{
    ViewGuard guard(this);
    try {
        const QList<quint32> words = co_await m_flasher->readEfuseBlock(port, UsbBoard::kEfuseBlk3Address);
        if (!guard || generation != m_generation)
            co_return;
        debugPrint(UsbBoard::efuseLogLine(UsbBoard::kEfuseBlk3Address, words));
        if (const std::optional<QString> code = UsbBoard::decodeBlk3(words)) {
            debugPrint(QStringLiteral("[USB] Model detected via eFuse BLK3: ") + *code);
            m_efuseModel = *code;
            render();
            co_return;
        }
        const QString flashText = UsbBoard::flashLogText(flash);
        if (UsbBoard::blankBlockMeansOrvel(flash)) {
            debugPrint(QStringLiteral("[USB] eFuse blank, flash=") + flashText + QStringLiteral(" → assuming ORVV2"));
            m_efuseModel = QStringLiteral("ORVV2");
            render();
            co_return;
        }
        debugPrint(QStringLiteral("[USB] eFuse blank, flash=") + flashText + QStringLiteral(" → asking user"));
        const std::optional<QString> answer = co_await ModelPickerDialog::ask(this);
        if (!guard || generation != m_generation || !answer)
            co_return;
        debugPrint(QStringLiteral("[USB] Model selected by user: ") + *answer);
        m_efuseModel = *answer;
        render();
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("[USB] eFuse read failed: ") + usbFailureText(error));
    }
}

// ---- reflash

QCoro::Task<void> UsbView::startReflash()
{
    ViewGuard guard(this);
    if (!m_selectedPort || !m_chipReport)
        co_return;
    const QString port = *m_selectedPort;
    const ChipReport report = *m_chipReport;
    // The boot assets and the 0x1000 offset are the classic ESP32's.
    if (report.chipName != QLatin1String("ESP32")) {
        showFailureSnack(QStringLiteral("El chip ") + report.chipName
                         + QStringLiteral(" no es compatible: solo se puede reflashear un ESP32."));
        co_return;
    }
    const PartitionScheme current = UsbBoard::detectScheme(report.partitions);
    const bool is8Mb = UsbBoard::is8Mb(report);

    const std::optional<PartitionScheme> scheme = co_await SchemePickerDialog::ask(this, current);
    if (!guard || !scheme)
        co_return;
    const std::optional<PickedFirmware> picked = co_await pickFirmwareFromCache(*scheme == PartitionScheme::bluetooth);
    if (!guard || !picked)
        co_return;
    auto *dialog = new FlashProgressDialog(this, *m_flasher, port, is8Mb, *scheme, picked->bytes);
    co_await openDialog(dialog);
    if (!guard)
        co_return;
    resetToIdle();
}

QCoro::Task<std::optional<UsbView::PickedFirmware>> UsbView::pickFirmwareFromCache(bool ble)
{
    ViewGuard guard(this);
    const AppLocalizations &t = AppLocalizations::of(this);
    QPointer<UsbWaitDialog> wait = new UsbWaitDialog(this, t.downloadFirmwareZip() + QStringLiteral("..."));
    wait->open();
    try {
        FirmwareUpdateCheck &check = m_registry.get<NimbraService>();
        // Its own failures are in its text, which is not used: offline, the cache still serves.
        (void)co_await check.checkAndDownloadFirmwareUpdate(m_registry.get<SettingsService>());
    } catch (const std::exception &error) {
        debugPrint(QStringLiteral("Error in checkAndDownloadFirmwareUpdate: ") + failureText(error));
    }
    if (wait)
        wait->done(QDialog::Accepted);
    if (!guard)
        co_return std::nullopt;

    const QString key = ble ? QStringLiteral("downloaded_fw_ble_path") : QStringLiteral("downloaded_fw_path");
    const std::optional<QString> path = co_await m_registry.get<PreferencesStore>().getString(key);
    if (!guard)
        co_return std::nullopt;
    if (!path || !QFileInfo(*path).isFile()) {
        SnackBarHost::show(this, MessageKind::neutral, t.noLocalFirmware());
        co_return std::nullopt;
    }

    std::optional<CachedFirmwareArchive> archive;
    QList<FirmwareChoice> choices;
    try {
        archive = CachedFirmwareArchive::open(*path);
        choices = archive->choices();
    } catch (const std::exception &error) {
        showFailureSnack(QStringLiteral("Error leyendo ZIP: ") + failureText(error));
        co_return std::nullopt;
    }
    if (choices.isEmpty()) {
        SnackBarHost::show(this, MessageKind::neutral, t.noLocalFirmware());
        co_return std::nullopt;
    }

    const std::optional<QString> folder = co_await FirmwareChoiceDialog::ask(this, choices);
    if (!guard || !folder)
        co_return std::nullopt;
    try {
        PickedFirmware picked;
        picked.bytes = archive->firmware(*folder);
        co_return picked;
    } catch (const std::exception &error) {
        showFailureSnack(QStringLiteral("Error leyendo ZIP: ") + failureText(error));
    }
    co_return std::nullopt;
}

void UsbView::resetToIdle()
{
    ++m_generation; // a model read still on its way belongs to the board just flashed
    m_state = ScanState::idle;
    m_chipReport.reset();
    m_selectedPort.reset();
    m_detected.clear();
    m_ports.clear();
    render();
}

void UsbView::showFailureSnack(const QString &text)
{
    SnackBarHost::show(this, MessageKind::failure, text);
}

// ---- drawing

void UsbView::render()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_hint->setText(t.usbProgrammerHint());
    m_modeHint->setText(t.usbProgrammingModeHint());

    const bool scanning = m_state == ScanState::scanning;
    m_scanButton->setEnabled(!scanning);
    m_scanButton->setText(scanning ? t.usbScanning() : t.usbScanButton());
    m_scanButton->setBusy(scanning);

    m_notFound->setVisible(m_state == ScanState::notFound);
    m_notFoundTitle->setText(t.usbNoDeviceFound());
    m_availablePorts->setVisible(!m_ports.isEmpty());
    m_availablePorts->setText(t.usbAvailablePorts(m_ports.join(QStringLiteral(", "))));
    m_availablePorts->setPalette(withText(m_availablePorts->palette(), muted()));

    m_found->setVisible(m_state == ScanState::found);
    const bool several = m_detected.size() >= 2;
    m_detectedHeading->setVisible(several);
    m_detectedHeading->setText(t.usbDetectedDevices());
    m_detectedList->setVisible(several);
    renderDetected();
    m_chipSpinner->setVisible(m_readingChip);

    m_chipCard->setVisible(m_chipReport.has_value());
    if (m_chipReport) {
        m_modelName->setText(m_efuseModel ? UsbBoard::efuseModelToDisplay(*m_efuseModel)
                                          : UsbBoard::getModelName(*m_chipReport, t));
        const PartitionScheme scheme = UsbBoard::detectScheme(m_chipReport->partitions);
        std::function<QColor()> color = &UsbParts::grey;
        if (scheme == PartitionScheme::legacy)
            color = &UsbParts::orange;
        else if (scheme == PartitionScheme::bluetooth)
            color = &UsbParts::blue;
        m_schemeBadge->setContent(scheme == PartitionScheme::bluetooth ? QStringLiteral("bluetooth")
                                                                       : QStringLiteral("bluetooth_disabled"),
                                  UsbBoard::getSchemeName(scheme, t), color);
    }
    m_chipPort->setVisible(m_selectedPort.has_value());
    m_chipPort->setText(m_selectedPort.value_or(QString()));
    m_chipPort->setPalette(withText(m_chipPort->palette(), muted()));
    m_reflashButton->setText(t.usbReflashButton());
    m_reflashButton->setAccent(AppTheme::colors().error);

    m_errorCard->setVisible(m_error.has_value() && !m_readingChip);
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setPalette(withText(m_errorText->palette(), UsbParts::onErrorContainer()));
}

void UsbView::renderDetected()
{
    // Rebuilt from the map; cards go later, one of them may be the one that was tapped.
    for (UsbCard *old : m_detectedList->findChildren<UsbCard *>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setObjectName(QString());
        old->deleteLater();
    }
    if (m_detected.size() < 2)
        return;
    for (const auto &[port, chipName] : m_detected) {
        auto *card = new UsbCard(m_detectedList);
        card->setObjectName(QStringLiteral("detectedDevice"));
        card->setProperty("port", port);
        card->setClickable(true);
        card->setHighlighted(m_selectedPort == port);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(14);
        row->addWidget(new UsbIcon(QStringLiteral("memory"), 24, &primary, card));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new PlainLabel(port, card);
        title->setFont(AppTheme::font(15, QFont::DemiBold));
        texts->addWidget(title);
        auto *subtitle = new PlainLabel(chipName, card);
        subtitle->setFont(AppTheme::font(13));
        subtitle->setPalette(withText(subtitle->palette(), muted()));
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        const QString tapped = port;
        connect(card, &UsbCard::clicked, this,
                [this, tapped] { detached(readChipInfo(tapped), QStringLiteral("readChipInfo")); });
        m_detectedColumn->addWidget(card);
    }
}

void UsbView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ApplicationPaletteChange)
        render();
}
