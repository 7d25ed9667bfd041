#include "screens/main_screen.h"

#include "views/competition/pilot_assignment_dialog.h"

#include "build_info.h"
#include "l10n/app_localizations.h"
#include "screens/main_header_bar.h"
#include "screens/pilot_competition_card.h"
#include "services/device/api_service.h"
#include "services/cloud/firmware_update_check.h"
#include "services/cloud/nimbra_service.h"
#include "services/prefs/settings_service.h"
#include "utils/async/background_task.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/service_registry.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/navigation.h"
#include "widgets/navigation_lock.h"
#include "widgets/page_stack.h"
#include "widgets/plain_label.h"
#include "widgets/snack_bar.h"
#include "widgets/view_guard.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The width of the column the views centre their content in.
constexpr int kViewColumnWidth = 760;

// The page column's background (the views draw on it).
class PageColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::colors().background);
    }
};

class VerticalDivider : public QWidget {
public:
    explicit VerticalDivider(QWidget *parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppTheme::colors().outlineVariant);
    }
};

bool isSetAndNotEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}
} // namespace

MainScreen::MainScreen(ServiceRegistry &registry, MainViewFactory viewFactory, QWidget *parent)
    : QWidget(parent),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_viewFactory(viewFactory ? std::move(viewFactory) : MainViewFactory(&createMainView)),
      m_openPilotAssignment([&registry](QWidget *context, const QString &serial) {
          // Runs on its own: nothing waits for the dialog, and it never fails.
          PilotAssignmentDialog::show(context, serial, registry.get<ApiService>(), registry.get<NimbraService>(),
                                      registry.get<SettingsService>());
      })
{
    setObjectName(QStringLiteral("mainScreen"));

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_rail = new NavigationRail(this);
    outer->addWidget(m_rail);
    m_railDivider = new VerticalDivider(this);
    outer->addWidget(m_railDivider);

    auto *pageColumn = new PageColumn(this);
    auto *pageLayout = new QVBoxLayout(pageColumn);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    // Header, card and view: what a snack bar stays inside, clear of the
    // rail and the bar.
    m_content = new QWidget(pageColumn);
    m_content->setObjectName(QStringLiteral("mainContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    pageLayout->addWidget(m_content, 1);
    m_header = new MainHeaderBar(m_content);
    column->addWidget(m_header);

    m_cardRow = new QWidget(m_content);
    auto *cardLayout = new QHBoxLayout(m_cardRow);
    cardLayout->setContentsMargins(16, 12, 16, 0);
    // The card is made when first shown: most starts never show it.
    m_cardRow->hide();
    column->addWidget(m_cardRow);

    m_viewSlot = new QVBoxLayout;
    m_viewSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_viewSlot, 1);

    m_bar = new NavigationBar(pageColumn);
    pageLayout->addWidget(m_bar);
    outer->addWidget(pageColumn, 1);

    // A view whose work must not be left (an upload) locks the way out.
    m_navigationLock = new NavigationLockFollower(this, [this](bool locked) {
        m_rail->setEnabled(!locked);
        m_bar->setEnabled(!locked);
        // A change of mode held back by the lock; later, as the release may
        // come from the view this would replace, in the middle of a rebuild.
        if (!locked && modeChangeHeldBack())
            QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    connect(m_rail, &NavigationBase::destinationSelected, this, &MainScreen::selectDestination);
    connect(m_bar, &NavigationBase::destinationSelected, this, &MainScreen::selectDestination);
    connect(m_header, &MainHeaderBar::infoRequested, this, &MainScreen::showInfoDialog);

    connect(&m_api, &Notifier::changed, this, [this] {
        updateHeader();
        updateCard();
    });
    connect(&m_settings, &Notifier::changed, this, [this] { rebuild(); });
    connect(&m_api.returnHomeRequests(), &IntValueNotifier::valueChanged, this, &MainScreen::onReturnHomeRequested);

    updateLayoutMode();
    rebuild();
    updateHeader();
}

MainScreen::~MainScreen() = default;

bool MainScreen::isCompetitionMode() const
{
    return m_viewMode;
}

QVector<MainViewKind> MainScreen::viewKinds() const
{
    return mainViewKinds(isCompetitionMode());
}

QVector<NavDestination> MainScreen::destinations() const
{
    return mainDestinations(isCompetitionMode(), AppLocalizations::of());
}

int MainScreen::indexOf(MainViewKind destination) const
{
    return mainViewIndex(destination, isCompetitionMode());
}

MainViewCallbacks MainScreen::makeCallbacks()
{
    // The views may call these after this screen is gone.
    const ViewGuard screen(this);
    const auto go = [this, screen](MainViewKind destination) {
        return [this, screen, destination] {
            if (screen.exists())
                navigateTo(destination);
        };
    };
    using K = MainViewKind;
    MainViewCallbacks callbacks;
    callbacks.onConnected = go(K::flight);
    // In competition mode the USB view stands in: a logger in recovery firmware
    // can be reflashed there.
    callbacks.onOpenMaintenance = go(K::maintenance);
    callbacks.onReturnHome = [this, screen] {
        if (screen.exists())
            flightReturnHome();
    };
    callbacks.onListFlights = go(K::flightList);
    callbacks.onDone = go(K::flight);
    callbacks.onGoHome = go(K::home);
    callbacks.onSettingsSaved = go(K::flight);
    return callbacks;
}

void MainScreen::navigateTo(MainViewKind destination)
{
    m_selectedIndex = indexOf(destination);
    rebuild();
}

void MainScreen::selectDestination(int index)
{
    if (m_navigationLock->isLocked())
        return;
    const int home = indexOf(MainViewKind::home);
    if (index == home && m_selectedIndex != home)
        m_api.clearDeviceData();
    m_selectedIndex = index;
    rebuild();
}

void MainScreen::flightReturnHome()
{
    if (m_api.isBleConnected())
        runInBackground(m_api.disconnectBle(), QStringLiteral("disconnectBle"));
    m_api.clearDeviceData();
    navigateTo(MainViewKind::home);
}

void MainScreen::onReturnHomeRequested()
{
    // The lock is held by work that must be seen to its end (an upload, a
    // repartition while its logger reboots, a board's reflash). A return home
    // asked before that work began is about a logger state the work has
    // overtaken: it is dropped, not kept for later, so that the work's outcome
    // stays on screen and after a failure the user can try again.
    if (m_navigationLock->isLocked()) {
        debugPrint(QStringLiteral("MainScreen: return home dropped while the shown view's work holds the navigation"));
        return;
    }
    // Dialogs first: a dialog over a pushed page must end (and resume whoever
    // waits on it) before its page goes away.
    closeOpenDialogs(this);
    if (PageStack *stack = PageStack::of(this))
        stack->popToRoot();
    runInBackground(m_api.disconnectBle(), QStringLiteral("disconnectBle"));
    m_api.clearDeviceData();
    m_selectedIndex = indexOf(MainViewKind::home);
    rebuild(true);
}

bool MainScreen::modeChangeHeldBack() const
{
    return m_lastCompetitionMode && m_settings.isLoaded() && *m_lastCompetitionMode != m_settings.isCompetitionMode();
}

void MainScreen::rebuild(bool freshView)
{
    // While the shown view's work holds the lock, that view stays, in the mode
    // it was made for; a change of mode follows once the lock is released.
    const bool held = m_view && m_lastCompetitionMode && m_navigationLock->isLocked();
    const bool competition = held ? *m_lastCompetitionMode : m_settings.isCompetitionMode();
    // The stored settings arrive after the first build; their arrival is no
    // change of mode. A real change shows the settings view at once.
    if (m_settings.isLoaded() && !held) {
        if (m_lastCompetitionMode && *m_lastCompetitionMode != competition)
            m_selectedIndex = mainViewIndex(MainViewKind::settings, competition);
        m_lastCompetitionMode = competition;
    }
    m_viewMode = competition;
    const QVector<MainViewKind> kinds = mainViewKinds(competition);
    m_selectedIndex = std::clamp(m_selectedIndex, 0, int(kinds.size()) - 1);

    const QVector<NavDestination> dests = mainDestinations(competition, AppLocalizations::of());
    m_rail->setDestinations(dests, m_selectedIndex);
    m_bar->setDestinations(dests, m_selectedIndex);

    const MainViewKind kind = kinds[m_selectedIndex];
    if (freshView || !m_shownKind || *m_shownKind != kind || !m_view) {
        if (m_view) {
            m_viewSlot->removeWidget(m_view);
            m_view->hide();
            // Later: the view may be the one whose callback led here.
            m_view->deleteLater();
        }
        QWidget *view = m_viewFactory(kind, makeCallbacks(), m_registry);
        view->setParent(m_viewSlot->parentWidget());
        m_viewSlot->addWidget(view);
        view->show();
        m_view = view;
        m_shownKind = kind;
    }
    updateCard();
}

void MainScreen::updateLayoutMode()
{
    const bool wide = width() >= kWideBreakpoint;
    m_wide = wide;
    m_rail->setVisible(wide);
    m_railDivider->setVisible(wide);
    m_bar->setVisible(!wide);
    m_header->setWide(wide);
    if (SnackBarHost *host = window() != this ? SnackBarHost::of(this) : nullptr)
        host->setContentArea(m_content);
}

void MainScreen::updateHeader()
{
    m_header->setFirmwareVersion(m_api.firmwareVersion());
}

PilotCompetitionCard *MainScreen::ensureCard()
{
    if (m_card)
        return m_card;
    m_card = new PilotCompetitionCard(m_cardRow);
    m_card->setMaximumWidth(kViewColumnWidth);
    m_cardRow->layout()->addWidget(m_card);
    connect(m_card, &PilotCompetitionCard::tapped, this, [this] {
        const auto serial = m_api.serialId();
        if (serial && m_openPilotAssignment)
            m_openPilotAssignment(this, *serial);
    });
    return m_card;
}

void MainScreen::updateCard()
{
    // Not over the flights list and maintenance, nor the views that stand in for them.
    const bool show = m_settings.competitionId().has_value() && m_api.serialId().has_value()
                      && m_selectedIndex != indexOf(MainViewKind::flightList)
                      && m_selectedIndex != indexOf(MainViewKind::maintenance);
    if (show) {
        if (m_viewMode) {
            ensureCard()->showCompetition(m_settings.competitionName().value_or(QString()),
                                          PilotLine::of(m_api, m_settings));
        } else {
            QString title = QStringLiteral("No device connected");
            if (isSetAndNotEmpty(m_api.deviceName()))
                title = *m_api.deviceName();
            else if (m_api.serialId())
                title = *m_api.serialId();
            ensureCard()->showLogger(title);
        }
    }
    m_cardRow->setVisible(show);
}

void MainScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateLayoutMode();
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the screen.
    QTimer::singleShot(0, this, &MainScreen::startFirmwareCheck);
}

void MainScreen::startFirmwareCheck()
{
    FirmwareUpdateCheck &check = m_registry.get<NimbraService>();
    SettingsService &settings = m_registry.get<SettingsService>();
    // The result is not shown here: a new archive simply lands in the firmware cache.
    runInBackground(check.checkAndDownloadFirmwareUpdate(settings), QStringLiteral("checkAndDownloadFirmwareUpdate"));
    emit firmwareCheckStarted();
}

void MainScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((width() >= kWideBreakpoint) != m_wide)
        updateLayoutMode();
}

void MainScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
    QWidget::changeEvent(event);
}

void MainScreen::showInfoDialog()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *dialog = new AppDialog(this, QStringLiteral("Altrova App"));
    dialog->setObjectName(QStringLiteral("appInfoDialog"));
    dialog->setMaximumCardWidth(440);
    dialog->addText(QStringLiteral("Version: ") + QString::fromUtf8(BuildInfo::kVersion) + QStringLiteral(" build ")
                    + QString::fromUtf8(BuildInfo::kBuildNumber));
    dialog->addText(QStringLiteral("Altrova Device Management System."));
    const QString website = QString::fromUtf8(BuildInfo::kWebsiteUrl);
    if (!website.isEmpty()) {
        auto *link = new QLabel(dialog->card());
        link->setObjectName(QStringLiteral("websiteLink"));
        link->setTextFormat(Qt::RichText);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"text-decoration: underline;\">%2</a>")
                          .arg(website.toHtmlEscaped(), website.toHtmlEscaped()));
        link->setOpenExternalLinks(false);
        link->setCursor(Qt::PointingHandCursor);
        connect(link, &QLabel::linkActivated, link, [website](const QString &) {
            const QUrl url(website);
            // Only a well-formed web address goes to the browser.
            if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
                QDesktopServices::openUrl(url);
        });
        dialog->contentLayout()->addWidget(link);
    }
    dialog->addAction(t.ok(), QDialog::Accepted);
    openDialog(dialog);
}
