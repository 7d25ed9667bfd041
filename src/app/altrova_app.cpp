#include "app/altrova_app.h"

#include "l10n/app_localizations.h"
#include "screens/main_screen.h"
#include "services/prefs/locale_service.h"
#include "services/prefs/theme_service.h"
#include "utils/language_resolution.h"
#include "utils/service_registry.h"
#include "views/chart/chart_page_preload.h"
#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/page_stack.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

namespace {
// The platform's palette as it was before the app set its own.
bool platformPrefersDark()
{
    static const bool dark = [] {
        const QPalette p = QGuiApplication::palette();
        return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
    }();
    return dark;
}
} // namespace

AltrovaApp::AltrovaApp(ServiceRegistry &registry) : AltrovaApp(registry, Options{}) {}

AltrovaApp::AltrovaApp(ServiceRegistry &registry, Options options)
    : m_registry(registry),
      m_themeService(registry.get<ThemeService>()),
      m_localeService(registry.get<LocaleService>()),
      m_options(std::move(options))
{
    if (!m_options.systemLanguages)
        m_options.systemLanguages = [] { return QLocale::system().uiLanguages(); };
    if (!m_options.systemPrefersDark) {
        platformPrefersDark();
        m_options.systemPrefersDark = &platformPrefersDark;
    }

    AppTheme::loadFonts();
    m_theme = std::make_unique<AppTheme>();
    // The ways back close every popup (a web page's menu, a file dialog's list) as Escape does.
    routeBackRequests();
    applyTheme(false);
    applyLanguage();

    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("altrovaWindow"));
    m_window->setWindowTitle(QStringLiteral("Altrova"));
    m_window->setMinimumSize(kMinimumSize);
    if (!m_options.availableGeometry) {
        m_options.availableGeometry = [window = m_window.get()] {
            QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
            return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kPreferredSize);
        };
    }
    // The frame is not known before the window is shown; the first show
    // corrects for it.
    m_firstGeometry = firstWindowGeometry(m_options.availableGeometry(), QMargins());
    m_window->setGeometry(m_firstGeometry);
    auto *layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_mainScreen = new MainScreen(registry, m_options.viewFactory);
    m_pages = new PageStack(m_mainScreen, m_window.get());
    layout->addWidget(m_pages);
    if (m_options.preloadChartPage)
        ChartPagePreload::install(*m_pages, registry);
    SnackBarHost::of(m_window.get());

    // The stored mode arriving at start is no switch: it applies at once,
    // without a transition from the default look.
    connect(&m_themeService, &Notifier::changed, this, [this, wasLoaded = m_themeService.isLoaded()]() mutable {
        applyTheme(wasLoaded);
        wasLoaded = m_themeService.isLoaded();
    });
    connect(&m_localeService, &Notifier::changed, this, [this] { applyLanguage(); });
    // Qt tells the application object when the system's language or region
    // changes; the window's first show comes by here too.
    QCoreApplication::instance()->installEventFilter(this);
}

bool AltrovaApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && event->type() == QEvent::Show && !m_shownOnce) {
        m_shownOnce = true;
        // Once the platform has put its frame around the window.
        QTimer::singleShot(0, this, &AltrovaApp::fitWindowToScreen);
    }
    // Only "System" follows it; a chosen language stays.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange
        && !m_localeService.locale())
        applyLanguage();
    return QObject::eventFilter(watched, event);
}

AltrovaApp::~AltrovaApp()
{
    if (m_qtTranslator)
        QCoreApplication::removeTranslator(m_qtTranslator.get());
}

QRect AltrovaApp::firstWindowGeometry(const QRect &available, const QMargins &frame)
{
    const QRect room = available.marginsRemoved(frame);
    const QSize size = kPreferredSize.boundedTo(room.size()).expandedTo(kMinimumSize);
    // Centred; a window larger than the room (a screen below the minimum) keeps its top left in view.
    const int x = room.left() + qMax(0, (room.width() - size.width()) / 2);
    const int y = room.top() + qMax(0, (room.height() - size.height()) / 2);
    return QRect(QPoint(x, y), size);
}

void AltrovaApp::fitWindowToScreen()
{
    QWidget *window = m_window.get();
    // A size chosen before the show (maximised, say, or by the caller) stays.
    if (window->isMaximized() || window->isFullScreen() || window->geometry().size() != m_firstGeometry.size())
        return;
    const QRect available = m_options.availableGeometry();
    const QRect frame = window->frameGeometry();
    if (available.contains(frame))
        return;
    const QRect client = window->geometry();
    const QMargins margins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                           frame.bottom() - client.bottom());
    window->setGeometry(firstWindowGeometry(available, margins));
}

QWidget *AltrovaApp::window() const
{
    return m_window.get();
}

void AltrovaApp::show()
{
    m_window->show();
}

bool AltrovaApp::isDark() const
{
    return m_theme->target().isDark;
}

void AltrovaApp::applyTheme(bool animate)
{
    bool dark = false;
    switch (m_themeService.themeMode()) {
    case ThemeMode::light:
        dark = false;
        break;
    case ThemeMode::dark:
        dark = true;
        break;
    case ThemeMode::system:
        dark = m_options.systemPrefersDark();
        break;
    }
    // A notification that leaves the mode as it was (the stored mode arriving) changes nothing.
    if (animate && dark == m_theme->target().isDark)
        return;
    m_theme->setTarget(dark ? AppColors::dark() : AppColors::light(), animate);
}

QString AltrovaApp::languageFor(const std::optional<QString> &chosen, const QStringList &systemLanguages)
{
    return resolveLanguage(chosen ? QStringList{*chosen} : systemLanguages, AppLocalizations::supportedLanguageCodes());
}

void AltrovaApp::applyLanguage()
{
    const QString language = languageFor(m_localeService.locale(), m_options.systemLanguages());
    if (language == m_language)
        return;
    m_language = language;
    AppLocalizations::setCurrent(std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(QLocale(language))));
    QLocale::setDefault(QLocale(language));

    // The toolkit's own texts (standard dialogs, context menus) in the same language.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        m_qtTranslator = std::move(translator);
    }
    // Every screen reads its texts again now, not on a later turn.
    if (m_window) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(m_window.get(), &change);
    }
}
