/*
 * Draws the state of a UsbFlow and supplies the dialogs and messages it asks for. Buttons and
 * device cards start the flow's tasks through runInBackground; the flow emits changed, and render
 * then sets texts, colours and visibility from the flow's getters. In the other direction the flow
 * calls the Screen overrides, which show a dialog and hand back its answer. The view itself
 * remembers little more than where the focus was and which boards its cards were made for, so
 * render can run again at any time after construction.
 */
#include "views/usb/usb_view.h"

#include "flows/usb/usb_flasher.h"
#include "l10n/app_localizations.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "views/usb/usb_dialogs.h"
#include "views/usb/usb_parts.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kColumnMaxWidth = 720;

// Works on a copy, so the label keeps its other roles; setColor without a group sets the colour
// for active, inactive and disabled alike.
QPalette withText(QPalette palette, const QColor &color)
{
    palette.setColor(QPalette::WindowText, color);
    return palette;
}

// This and the functions below take no arguments, so their addresses can serve as colour callbacks
// that are asked again after a theme change.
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

} // namespace

UsbView::UsbView(ServiceRegistry &registry, QWidget *parent)
    : UsbView(registry, std::make_unique<EsptoolUsbFlasher>(), parent)
{
}

// The cast is written out because Screen is a private base, which make_shared could not convert
// to. Bases are built before members, so the reference is valid, but the widget pointers are still
// unset: overrides that use them must not be called before the body has run.
UsbView::UsbView(ServiceRegistry &registry, std::unique_ptr<UsbFlasher> flasher, QWidget *parent)
    : QWidget(parent), m_flow(std::make_shared<UsbFlow>(registry, std::move(flasher), static_cast<UsbFlow::Screen &>(*this)))
{
    setObjectName(QStringLiteral("usbView"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageColumn page = makePageColumn(this, kColumnMaxWidth, QMargins(24, 24, 24, 24), 16);
    page.scroll->setObjectName(QStringLiteral("usbScroll"));
    outer->addWidget(page.scroll);
    QWidget *body = page.column;
    QVBoxLayout *column = page.layout;

    m_hint = new UsbNoteBox(QStringLiteral("usb"), &hintFill, &primary, body);
    m_hint->setObjectName(QStringLiteral("programmerHint"));
    column->addWidget(m_hint);

    m_scanButton = new AppButton(QString(), AppButton::Variant::filled, body);
    m_scanButton->setObjectName(QStringLiteral("scanButton"));
    m_scanButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_scanButton->setMinimumHeight(44);
    m_scanButton->setIconName(QStringLiteral("usb"));
    connect(m_scanButton, &AppButton::clicked, this,
            [this] { runInBackground(m_flow->scan(), QStringLiteral("scan"), &usbFailureText); });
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
    // Stays empty here; renderDetected fills it once two or more boards are found.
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
    connect(m_flow.get(), &UsbFlow::changed, this, &UsbView::render);
    // Comes last because render touches the widgets made above, buildChipCard's included, and
    // their pointers have no initial value. It also sets the texts that the code above leaves
    // empty.
    render();
}

// m_wait is a QPointer, so it is null when the dialog is already gone. The dialog is ended here
// while the view's children still exist, as QWidget's destructor deletes them only later.
UsbView::~UsbView()
{
    // A wait for the cloud check goes with the screen that opened it.
    if (m_wait)
        m_wait->done(QDialog::Rejected);
}

// Builds the card for the recognised board at the end of the given column, which belongs to
// m_found. The model, badge, port and button texts stay empty until render sets them, so this has
// to run before the first render.
void UsbView::buildChipCard(QVBoxLayout *column)
{
    m_chipCard = new UsbCard(m_found);
    m_chipCard->setObjectName(QStringLiteral("chipCard"));
    auto *card = new QVBoxLayout(m_chipCard);
    card->setContentsMargins(20, 20, 20, 20);
    card->setSpacing(18);
    // Has no parent yet; card->addLayout below hands it over.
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
            [this] { runInBackground(m_flow->startReflash(), QStringLiteral("startReflash"), &usbFailureText); });
    card->addWidget(m_reflashButton);
    column->addWidget(m_chipCard);
}

// ---- what the flow asks

// After each question the keys go to the scan button (Space scans again),
// whichever control opened it.
QCoro::Task<std::optional<QString>> UsbView::askModel()
{
    return withFocusAfter(m_scanButton, ModelPickerDialog::ask(this));
}

QCoro::Task<std::optional<PartitionScheme>> UsbView::askScheme(PartitionScheme current)
{
    return withFocusAfter(m_scanButton, SchemePickerDialog::ask(this, current));
}

QCoro::Task<std::optional<QString>> UsbView::askFirmware(QList<FirmwareChoice> choices)
{
    return withFocusAfter(m_scanButton, FirmwareChoiceDialog::ask(this, std::move(choices)));
}

// open shows the dialog and returns at once, so the flow can go on working behind it until it
// calls endCloudCheck.
void UsbView::showCloudCheck()
{
    m_wait = new UsbWaitDialog(this, AppLocalizations::of(this).downloadFirmwareZip() + QStringLiteral("..."));
    m_wait->open();
}

void UsbView::endCloudCheck()
{
    if (m_wait)
        m_wait->done(QDialog::Accepted);
    takeLostFocus(m_scanButton);
}

QCoro::Task<void> UsbView::followFlash()
{
    auto following = withFocusAfter(m_scanButton, openDialog(new FlashProgressDialog(this, *m_flow)));
    co_await std::move(following);
}

void UsbView::tellNoLocalFirmware()
{
    SnackBarHost::show(this, MessageKind::neutral, AppLocalizations::of(this).noLocalFirmware());
}

void UsbView::tellFailure(const QString &text)
{
    SnackBarHost::show(this, MessageKind::failure, text);
}

void UsbView::tellCaution(const QString &text)
{
    SnackBarHost::show(this, MessageKind::caution, text);
}

// ---- drawing

void UsbView::render()
{
    // Held only while the view is visible, so a render of a hidden view releases it even if
    // flashing goes on.
    m_navigationHold.set(isVisible() && m_flow->isFlashing());
    const AppLocalizations &t = AppLocalizations::of(this);
    m_hint->setText(t.usbProgrammerHint());
    m_modeHint->setText(t.usbProgrammingModeHint());

    const UsbFlow &flow = *m_flow;
    const ScanState state = flow.state();
    const bool scanning = state == ScanState::scanning;
    // Disabled, the scan button hands the focus on (to the page, say); it
    // gets it back once the scan is over, unless the user put it elsewhere.
    if (scanning && m_scanButton->isEnabled() && m_scanButton->hasFocus()) {
        // Disabled before the focus is read, because Qt moves the focus off the button at this
        // moment and focusWidget then tells where it went. Later renders of the same scan find the
        // button disabled and skip this block, so the widget noted first is kept.
        m_scanButton->setEnabled(false);
        m_focusDuringScan = QApplication::focusWidget();
        m_scanHadFocus = true;
    }
    // Comes before the block below, as a disabled button cannot take the focus.
    m_scanButton->setEnabled(!scanning);
    if (!scanning && m_scanHadFocus) {
        // Cleared before the checks, so the return is tried once per scan. If the focus went to
        // the page and is still there, it comes back; if the user has since clicked into another
        // widget, it stays.
        m_scanHadFocus = false;
        QWidget *focus = QApplication::focusWidget();
        if (isVisible() && (!focus || focus == m_focusDuringScan))
            moveFocusTo(m_scanButton);
    }
    m_scanButton->setText(scanning ? t.usbScanning() : t.usbScanButton());
    m_scanButton->setBusy(scanning);

    m_notFound->setVisible(state == ScanState::notFound);
    m_notFoundTitle->setText(t.usbNoDeviceFound());
    m_availablePorts->setVisible(!flow.ports().isEmpty());
    m_availablePorts->setText(t.usbAvailablePorts(flow.ports().join(QStringLiteral(", "))));
    m_availablePorts->setPalette(withText(m_availablePorts->palette(), muted()));

    m_found->setVisible(state == ScanState::found);
    // A single board needs no choice, so heading and list appear from two on.
    const bool several = flow.detected().size() >= 2;
    m_detectedHeading->setVisible(several);
    m_detectedHeading->setText(t.usbDetectedDevices());
    m_detectedList->setVisible(several);
    renderDetected();
    m_chipSpinner->setVisible(flow.isReadingChip());

    const std::optional<ChipReport> &report = flow.chipReport();
    m_chipCard->setVisible(report.has_value());
    if (report) {
        // efuseModel, when present, wins over the name worked out from the report.
        m_modelName->setText(flow.efuseModel() ? UsbBoard::efuseModelToDisplay(*flow.efuseModel())
                                               : UsbBoard::getModelName(*report, t));
        const PartitionScheme scheme = UsbBoard::detectScheme(report->partitions);
        // Grey stands for every scheme but legacy and bluetooth; legacy is orange, yet shares the
        // bluetooth_disabled icon with the grey ones. Calling setContent on each render also
        // renews the badge's text colour after a theme change.
        std::function<QColor()> color = &UsbParts::grey;
        if (scheme == PartitionScheme::legacy)
            color = &UsbParts::orange;
        else if (scheme == PartitionScheme::bluetooth)
            color = &UsbParts::blue;
        m_schemeBadge->setContent(scheme == PartitionScheme::bluetooth ? QStringLiteral("bluetooth")
                                                                       : QStringLiteral("bluetooth_disabled"),
                                  UsbBoard::getSchemeName(scheme, t), color);
    }
    m_chipPort->setVisible(flow.selectedPort().has_value());
    m_chipPort->setText(flow.selectedPort().value_or(QString()));
    m_chipPort->setPalette(withText(m_chipPort->palette(), muted()));
    m_reflashButton->setText(t.usbReflashButton());
    m_reflashButton->setAccent(AppTheme::colors().error);

    // An error from before stays hidden while a chip is being read, and shows again if the flow
    // still has it afterwards.
    m_errorCard->setVisible(flow.error().has_value() && !flow.isReadingChip());
    m_errorText->setText(flow.error().value_or(QString()));
    m_errorText->setPalette(withText(m_errorText->palette(), UsbParts::onErrorContainer()));
    // The scan button gives up the focus while it is disabled, and the
    // reflash button goes with the chip card: once the scan button is back,
    // the focus that went nowhere comes back to it.
    takeLostFocus(m_scanButton);
}

void UsbView::renderDetected()
{
    const DetectedPorts &detected = m_flow->detected();
    // Below two boards the list counts as empty, so going from two boards to one removes both
    // cards.
    const DetectedPorts shown = detected.size() >= 2 ? detected : DetectedPorts();
    if (shown != m_cardsFor) {
        // Made again only for other boards; they go later, one of them may be the one that was tapped.
        for (UsbCard *old : std::as_const(m_detectedCards)) {
            // Hidden now, since deleteLater acts only once control is back in the event loop; the
            // name is cleared so that a search for detectedDevice finds just the new cards.
            old->hide();
            old->setObjectName(QString());
            old->deleteLater();
        }
        m_detectedCards.clear();
        m_cardsFor = shown;
        for (const auto &[port, chipName] : shown) {
            auto *card = new UsbCard(m_detectedList);
            card->setObjectName(QStringLiteral("detectedDevice"));
            // The loop at the end of this method reads the port back from here to tell which card
            // is selected.
            card->setProperty("port", port);
            card->setClickable(true);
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
            subtitle->setObjectName(QStringLiteral("detectedChip"));
            subtitle->setFont(AppTheme::font(13));
            texts->addWidget(subtitle);
            row->addLayout(texts, 1);
            // The lambda needs its own copy: port is a name for a part of shown, which is gone
            // when the click comes.
            const QString tapped = port;
            connect(card, &UsbCard::clicked, this,
                    [this, tapped] {
                        runInBackground(m_flow->readChipInfo(tapped), QStringLiteral("readChipInfo"), &usbFailureText);
                    });
            m_detectedColumn->addWidget(card);
            m_detectedCards.append(card);
        }
    }
    for (UsbCard *card : std::as_const(m_detectedCards)) {
        // Runs on each render, since the selection and the theme can change while the cards stay.
        // With no selected port the comparison is false for every card.
        card->setHighlighted(m_flow->selectedPort() == card->property("port").toString());
        // Finds the label by the name set above; the two strings must match, or this is null.
        auto *subtitle = card->findChild<PlainLabel *>(QStringLiteral("detectedChip"));
        subtitle->setPalette(withText(subtitle->palette(), muted()));
    }
}

// UsbIcon and UsbNoteBox renew their own pixmaps; the render here is for the texts and for the
// label palettes, which hold fixed colours.
void UsbView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ApplicationPaletteChange)
        render();
}
