#pragma once

#include "screens/main_views.h"

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AppTheme;
class LocaleService;
class MainScreen;
class PageStack;
class QTranslator;
class QWidget;
class ServiceRegistry;
class ThemeService;

// The root of the user interface: the window titled "Altrova" with the main
// screen as its home, the light and dark themes and the language. It follows
// ThemeService and LocaleService live.
class AltrovaApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        MainViewFactory viewFactory;
        // The system's preferred languages (default: the operating system's).
        std::function<QStringList()> systemLanguages;
        // Whether the system prefers a dark look (default: from the platform palette).
        std::function<bool()> systemPrefersDark;
        // The window opens the chart page ahead of the first chart (when the
        // flight tab or the flights list is shown). The program does; tests
        // that do not look at charts leave the web engine closed.
        bool preloadChartPage = false;
        // The available area of the screen the window opens on (default: from
        // the screen, less its task bars and docks).
        std::function<QRect()> availableGeometry;
    };

    // The size the window opens at where the screen has room for it.
    static constexpr QSize kPreferredSize{1200, 800};
    static constexpr QSize kMinimumSize{360, 480};

    explicit AltrovaApp(ServiceRegistry &registry);
    AltrovaApp(ServiceRegistry &registry, Options options);
    ~AltrovaApp() override;

    QWidget *window() const;
    MainScreen *mainScreen() const { return m_mainScreen; }
    PageStack *pages() const { return m_pages; }
    AppTheme &theme() const { return *m_theme; }
    void show();

    // The language in force ("cs", "de", "en", "es", "fr" or "it").
    QString language() const { return m_language; }
    bool isDark() const;

    // The language for the user's choice (none: follow the system).
    static QString languageFor(const std::optional<QString> &chosen, const QStringList &systemLanguages);
    // Where the window opens: its client area at the preferred size, or less,
    // so that with its frame it fits the available area, centred in it.
    static QRect firstWindowGeometry(const QRect &available, const QMargins &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTheme(bool animate);
    void applyLanguage();
    void fitWindowToScreen();

    ServiceRegistry &m_registry;
    ThemeService &m_themeService;
    LocaleService &m_localeService;
    Options m_options;
    std::unique_ptr<AppTheme> m_theme;
    std::unique_ptr<QWidget> m_window;
    PageStack *m_pages = nullptr;
    MainScreen *m_mainScreen = nullptr;
    QString m_language;
    std::unique_ptr<QTranslator> m_qtTranslator;
    QRect m_firstGeometry;
    bool m_shownOnce = false;
};
