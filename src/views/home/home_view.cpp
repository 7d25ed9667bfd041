/*
 * Builds the home page and keeps it in step with the network discovery, the Bluetooth scan and the
 * connection flow. A change in either service leads to refreshArea, which reads the present state
 * of all three and shows one of five pages. Changes of the flow go through onFlowChanged, which
 * wraps the same refresh in code that saves and restores the keyboard focus. User actions go the
 * other way, into the flow, which reports back through the screen methods such as showAddress and
 * showConnected. The first search starts by itself once the view has been shown.
 */
#include "views/home/home_view.h"

#include "l10n/app_localizations.h"
#include "services/ble/ble_service.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "services/wifi/mdns_discovery_service.h"
#include "utils/service_registry.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "views/home/home_device_list.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kColumnMaxWidth = 760;
constexpr int kClockSnackMs = 2000;

// Puts the content a third of the way down the free space: of 300 spare pixels 100 go above and
// 200 below. The inner layout is handed back through column, which the constructor reuses for one
// page after another.
QWidget *centredPage(QWidget *parent, QVBoxLayout **column)
{
    auto *page = new QWidget(parent);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(16, 24, 16, 24);
    outer->addStretch(1);
    *column = new QVBoxLayout;
    (*column)->setSpacing(14);
    outer->addLayout(*column);
    outer->addStretch(2);
    return page;
}

} // namespace

// The flow receives this view as its screen while the members are still being set up, so the
// widgets its calls touch don't exist until the body has run. Either callback may be empty; each
// is tested before use.
HomeView::HomeView(ServiceRegistry &registry, std::function<void()> onConnected,
                   std::function<void()> onOpenMaintenance, QWidget *parent)
    : QWidget(parent),
      m_api(registry.get<ApiService>()),
      m_ble(registry.get<BleService>()),
      m_discovery(registry.get<MdnsDiscoveryService>()),
      m_settings(registry.get<SettingsService>()),
      m_nimbra(registry.get<NimbraService>()),
      m_onConnected(std::move(onConnected)),
      m_onOpenMaintenance(std::move(onOpenMaintenance)),
      m_flow(std::make_shared<ConnectionFlow>(registry, static_cast<ConnectionFlow::Screen &>(*this)))
{
    setObjectName(QStringLiteral("homeView"));

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 0);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    outer->addWidget(columnWidget, 1);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header: the tinted box, the label and the search button.
    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    m_headerIcon = new QLabel(columnWidget);
    m_headerIcon->setFixedSize(32, 32);
    m_headerIcon->setAlignment(Qt::AlignCenter);
    header->addWidget(m_headerIcon);
    m_headerLabel = new PlainLabel(columnWidget);
    QFont capitals = AppTheme::font(12, QFont::Bold);
    capitals.setCapitalization(QFont::AllUppercase);
    capitals.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    m_headerLabel->setFont(capitals);
    header->addWidget(m_headerLabel);
    header->addStretch(1);
    m_searchButton = new IconButton(QStringLiteral("search"), columnWidget);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    header->addWidget(m_searchButton);
    column->addLayout(header);

    // The address field with its connect button.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(15);
    m_address = new TextField(QString(), mono, columnWidget);
    m_address->setObjectName(QStringLiteral("addressField"));
    m_connectSlot = new QStackedWidget;
    // Button and ring share one fixed slot, so the address field doesn't change its layout when a
    // connection starts.
    m_connectSlot->setFixedSize(40, 40);
    m_connectButton = new IconButton(QStringLiteral("check"), m_connectSlot);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    // Added first, so it is index 0 and the ring's box index 1; onFlowChanged switches by these
    // numbers.
    m_connectSlot->addWidget(m_connectButton);
    // A stacked widget stretches its page to the full slot; the box lets the 22 pixel ring sit in
    // the middle.
    auto *ringBox = new QWidget(m_connectSlot);
    auto *ringLayout = new QHBoxLayout(ringBox);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_connectRing = new CircularProgress(ringBox, 22);
    m_connectRing->setObjectName(QStringLiteral("connectRing"));
    m_connectRing->setStrokeWidth(2.5);
    ringLayout->addWidget(m_connectRing, 0, Qt::AlignCenter);
    m_connectSlot->addWidget(ringBox);
    m_address->addTrailingWidget(m_connectSlot);
    column->addWidget(m_address);
    column->addSpacing(4);

    // The device area.
    m_pages = new QWidget(columnWidget);
    // All five pages share this layout. Hidden widgets take no room in it, so the one visible page
    // fills the area.
    auto *pagesLayout = new QVBoxLayout(m_pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_pages, 1);

    QVBoxLayout *pageColumn = nullptr;
    m_busyPage = centredPage(m_pages, &pageColumn);
    m_busyPage->setObjectName(QStringLiteral("busyPage"));
    pageColumn->addWidget(new CircularProgress(m_busyPage), 0, Qt::AlignHCenter);
    m_busyText = PlainLabel::centred(m_busyPage, 15);
    m_busyText->setObjectName(QStringLiteral("busyText"));
    pageColumn->addWidget(m_busyText);
    // Each page starts hidden; refreshArea() at the end of the constructor shows the first one.
    m_busyPage->hide();
    pagesLayout->addWidget(m_busyPage);

    m_searchingPage = centredPage(m_pages, &pageColumn);
    m_searchingPage->setObjectName(QStringLiteral("searchingPage"));
    pageColumn->addWidget(new CircularProgress(m_searchingPage), 0, Qt::AlignHCenter);
    m_searchingPage->hide();
    pagesLayout->addWidget(m_searchingPage);

    m_foundPage = new QWidget(m_pages);
    m_foundPage->setObjectName(QStringLiteral("foundPage"));
    auto *foundColumn = new QVBoxLayout(m_foundPage);
    foundColumn->setContentsMargins(0, 0, 0, 0);
    foundColumn->setSpacing(6);
    auto *foundRow = new QHBoxLayout;
    foundRow->setContentsMargins(2, 0, 0, 0);
    foundRow->setSpacing(10);
    m_foundLabel = new PlainLabel(m_foundPage);
    m_foundLabel->setFont(AppTheme::font(14, QFont::Bold));
    foundRow->addWidget(m_foundLabel);
    m_foundRing = new CircularProgress(m_foundPage, 16);
    m_foundRing->setObjectName(QStringLiteral("foundRing"));
    m_foundRing->setStrokeWidth(2);
    foundRow->addWidget(m_foundRing);
    foundRow->addStretch(1);
    foundColumn->addLayout(foundRow);
    m_list = new HomeDeviceList(m_foundPage);
    m_list->setObjectName(QStringLiteral("deviceList"));
    // Setting a model or a delegate doesn't transfer ownership, so both are given parents to
    // delete them.
    m_model = new HomeDevicesModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new HomeDeviceDelegate(m_list));
    foundColumn->addWidget(m_list, 1);
    m_foundPage->hide();
    pagesLayout->addWidget(m_foundPage);

    m_nothingPage = centredPage(m_pages, &pageColumn);
    m_nothingPage->setObjectName(QStringLiteral("nothingPage"));
    m_nothingText = PlainLabel::centred(m_nothingPage, 16, QFont::Medium);
    m_nothingText->setObjectName(QStringLiteral("noDevicesText"));
    pageColumn->addWidget(m_nothingText);
    // Has no text yet: retranslate() fills in the translated labels, at the start and after a
    // language change.
    m_helpButton = new AppButton(QString(), AppButton::Variant::text, m_nothingPage);
    m_helpButton->setObjectName(QStringLiteral("helpButton"));
    m_helpButton->setIconName(QStringLiteral("info"));
    pageColumn->addWidget(m_helpButton, 0, Qt::AlignHCenter);
    m_nothingPage->hide();
    pagesLayout->addWidget(m_nothingPage);

    // Stays empty; it is what shows before the first search has begun.
    m_idlePage = new QWidget(m_pages);
    m_idlePage->setObjectName(QStringLiteral("idlePage"));
    m_idlePage->hide();
    pagesLayout->addWidget(m_idlePage);

    connect(m_searchButton, &QAbstractButton::clicked, this, [this] { m_flow->search(); });
    connect(m_connectButton, &QAbstractButton::clicked, this, [this] { m_flow->connectWifi(addressText()); });
    connect(m_address->lineEdit(), &QLineEdit::returnPressed, this, [this] { m_flow->connectWifi(addressText()); });
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without
    // being awaited.
    connect(m_helpButton, &QAbstractButton::clicked, this, [this] { showTroubleshootDialog(); });
    connect(m_list, &HomeDeviceList::rowTapped, this, &HomeView::onRowTapped);
    connect(&m_discovery, &Notifier::changed, this, &HomeView::refreshArea);
    connect(&m_ble, &Notifier::changed, this, &HomeView::refreshArea);
    connect(m_flow.get(), &ConnectionFlow::changed, this, &HomeView::onFlowChanged);

    // These three reach into widgets from all over the page, so they have to follow the whole
    // construction.
    repaintIcons();
    retranslate();
    refreshArea();

    // Fills in the address the service already holds. Setting the text doesn't emit returnPressed,
    // so no connection starts.
    if (const auto &ip = m_api.deviceIp(); ip && !ip->isEmpty())
        m_address->lineEdit()->setText(*ip);
}

HomeView::~HomeView() = default;

QString HomeView::addressText() const
{
    return m_address->lineEdit()->text();
}

QString HomeView::shownStatusText() const
{
    return m_busyText->text();
}

void HomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A view is shown again each time it comes back from being hidden; the flag keeps the
    // automatic search to the first time.
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the view.
    QTimer::singleShot(0, this, [this] { m_flow->search(); });
}

// --- the flow's screen

void HomeView::showAddress(const QString &address)
{
    m_address->lineEdit()->setText(address);
}

QCoro::Task<void> HomeView::tellFirmwareSaved(QString shown)
{
    // Passes the dialog's own task on, so whoever awaits this one resumes when the dialog has
    // finished.
    return showFirmwareDownloadDialog(std::move(shown));
}

QCoro::Task<void> HomeView::assignPilot(QString serial)
{
    return PilotAssignmentDialog::show(this, std::move(serial), m_api, m_nimbra, m_settings);
}

void HomeView::tellClockSynced()
{
    SnackBarOptions options;
    options.durationMs = kClockSnackMs;
    SnackBarHost::show(this, MessageKind::neutral, AppLocalizations::of(this).bleDeviceTimeUpdated(), options);
}

void HomeView::tellConnectionError(const QString &failureText)
{
    SnackBarHost::show(this, MessageKind::failure, AppLocalizations::of(this).connectionError(failureText));
}

void HomeView::showRecovery()
{
    // Not awaited: the flow goes on at once, and the dialog deals with the user's answer itself.
    showRecoveryDialog();
}

void HomeView::showConnected()
{
    if (m_onConnected)
        m_onConnected();
}

// --- view

void HomeView::onFlowChanged()
{
    const bool busy = m_flow->isBusy();
    // The flow also reports changes that leave busy as it was, such as a new status text.
    // Comparing with the last shown state finds the real start and end.
    const bool starts = busy && !m_shownBusy;
    const bool ends = !busy && m_shownBusy;
    m_shownBusy = busy;
    // Has to be read before the slot and the pages switch: hiding the focused widget makes Qt move
    // the focus elsewhere.
    QWidget *focus = QApplication::focusWidget();
    // Remembered only if it lies inside this view; focus in another part of the window is not ours
    // to restore.
    QWidget *focusBefore = starts && focus && isAncestorOf(focus) ? focus : nullptr;
    m_connectSlot->setCurrentIndex(busy ? 1 : 0);
    refreshArea();
    if (starts) {
        m_focusBeforeBusy = focusBefore;
        // Read after the switch, this is where Qt put the focus, possibly nowhere. giveFocusBack()
        // compares against it to notice a move by the user.
        m_focusWhileBusy = QApplication::focusWidget();
    } else if (ends) {
        giveFocusBack();
    }
}

// The rows hidden while busy handed the keyboard focus on (or dropped it):
// when they are back, so is the focus; when they are not (the tapped logger
// left the list), it stays in the view. A focus the user moved since stays.
void HomeView::giveFocusBack()
{
    // Both members are emptied whatever happens next, so nothing carries over to the next
    // connection. The guarded pointers turn null if their widget is deleted meanwhile.
    const QPointer<QWidget> before = std::exchange(m_focusBeforeBusy, nullptr);
    const QPointer<QWidget> handedTo = std::exchange(m_focusWhileBusy, nullptr);
    // Focus that was dropped altogether counts as unmoved, since both sides are then null.
    if (!before || QApplication::focusWidget() != handedTo.data() || !isVisible())
        return;
    QWidget *target = before->isVisible() && before->isEnabled() ? before.data() : nullptr;
    // The old widget can't take the focus. If the focus isn't in this view either, the address
    // field gets it, as that field is on every page.
    if (!target && !(handedTo && isAncestorOf(handedTo)))
        target = m_address->lineEdit();
    if (target && target != handedTo)
        moveFocusTo(target);
}

// Works everything out afresh from the current state, so it can be called at any time and as often
// as needed.
void HomeView::refreshArea()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // The search starts the discovery and the scan after waits of its own, and
    // the discovery runs on while the details of a logger that answered its
    // probe are on their way: until then nothing found is not yet the answer.
    const bool searching = m_flow->isSearching() || m_discovery.isSearching() || !m_discovery.pendingIps().isEmpty()
                           || m_ble.isScanning();
    // Network rows go in before Bluetooth rows, and the list shows them in that order.
    QList<HomeDeviceRow> rows;
    for (const DiscoveredDevice &device : m_discovery.devices())
        rows.append(HomeDeviceRow::of(device));
    for (const AvBleDevice &device : m_ble.devices())
        rows.append(HomeDeviceRow::of(device));

    // The first match wins. A connection in progress hides even a filled list; one row is enough
    // to leave the searching page while a scan still runs; and an empty result counts as nothing
    // found only after a search has been made.
    Area area;
    if (m_flow->isBusy())
        area = Area::busy;
    else if (searching && rows.isEmpty())
        area = Area::searching;
    else if (!rows.isEmpty())
        area = Area::found;
    else if (m_flow->hasLooked())
        area = Area::nothing;
    else
        area = Area::idle;
    m_area = area;

    m_busyText->setText(m_flow->statusText().value_or(t.readingData()));
    // Seen on the found page only, where it tells that more loggers may still turn up.
    m_foundRing->setVisible(searching);
    // Moves the rows away, so it has to come after the tests on rows above.
    m_model->setRows(std::move(rows));
    // Indexed by the Area value, so this order has to match the enum's.
    QWidget *const pages[] = {m_busyPage, m_searchingPage, m_foundPage, m_nothingPage, m_idlePage};
    // The new page appears before the old one goes, so a focus pushed out of the old page can find
    // a place in the new one.
    pages[int(area)]->show();
    for (QWidget *page : pages) {
        if (page != pages[int(area)])
            page->hide();
    }
}

void HomeView::onRowTapped(const QString &key)
{
    if (m_flow->isBusy())
        return;
    // The tap carries a key, not a position, so a logger that has left the list since gives null
    // and the tap is ignored.
    const HomeDeviceRow *row = m_model->rowByKey(key);
    if (!row)
        return;
    if (row->lan)
        m_flow->connectToDevice(row->lan->ip);
    else if (row->ble)
        m_flow->connectBle(*row->ble);
}

void HomeView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_headerLabel->setText(t.deviceIp());
    m_searchButton->setToolTip(t.searchForDevices());
    m_address->lineEdit()->setPlaceholderText(t.deviceAddressHint());
    m_foundLabel->setText(t.foundDevices());
    m_nothingText->setText(t.noDevicesFound());
    m_helpButton->setText(t.troubleshootButton());
    // Repeated from refreshArea() because the fallback text is a translated one too.
    m_busyText->setText(m_flow->statusText().value_or(t.readingData()));
}

void HomeView::repaintIcons()
{
    const AppColors &c = AppTheme::colors();
    const qreal dpr = devicePixelRatioF();
    // Made in real pixels, 48 at a ratio of 1.5, with the ratio set before painting, so the
    // drawing below uses logical units of 32.
    QPixmap box(qRound(32 * dpr), qRound(32 * dpr));
    box.setDevicePixelRatio(dpr);
    box.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the label; a pixmap shouldn't
        // be copied while it is being painted on.
        QPainter p(&box);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = c.primary;
        tint.setAlpha(c.isDark ? 56 : 30);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(0, 0, 32, 32), 8, 8);
        // 20 pixels in a box of 32 leave 6 on each side.
        p.drawPixmap(QRect(6, 6, 20, 20), Icons::pixmap(QStringLiteral("router"), c.primary, 20, dpr));
    }
    m_headerIcon->setPixmap(box);
    QPalette muted = m_headerLabel->palette();
    muted.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_headerLabel->setPalette(muted);
    m_nothingText->setPalette(muted);
    m_busyText->setPalette(muted);
    m_connectRing->setColor(c.primary);
    // The delegate looks up the theme colours whenever it paints, so a repaint is all the rows
    // need.
    m_list->viewport()->update();
}

// Brings texts and colours up to date while the program runs. repaintIcons() sets palettes on
// child widgets only, so it doesn't trigger another palette change for this view.
void HomeView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        repaintIcons();
    QWidget::changeEvent(event);
}
