#include "views/chart/web_view_impl.h"

#include "l10n/app_localizations.h"
#include "utils/async/completer.h"
#include "utils/async/lifetime_guard.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "views/chart/chart_page_assets.h"
#include "modules/webengine/web_engine_loader.h"
#include "modules/webengine/web_page_host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

namespace {
const QString kLoadError = QStringLiteral("Error loading asset on Windows: ");

// The app's colours for the page, set before any of its scripts run, so the
// chart matches the light or dark theme.
QString themeScript(const QPalette &palette)
{
    const QColor background = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    const bool dark = background.lightness() < 128;
    return QStringLiteral("window.altrovaTheme = { dark: %1, background: '%2', text: '%3' };")
        .arg(dark ? QStringLiteral("true") : QStringLiteral("false"), background.name(), text.name());
}

// The page's own texts in the app's language: what it says over a flight
// without samples.
QString textsScript(const QObject *owner)
{
    const QJsonObject texts{{QStringLiteral("noSamples"), AppLocalizations::of(owner).flightNoData()}};
    return QStringLiteral("window.altrovaTexts = ") + QString::fromUtf8(QJsonDocument(texts).toJson(QJsonDocument::Compact))
        + u';';
}
} // namespace

// --- the controller of one web view

class WebViewImpl::Wrapper : public CommonWebViewController {
public:
    Wrapper(WebPageHost *page, QWidget *owner, QString assetPath)
        : m_page(page), m_pageWidget(page ? page->widget() : nullptr), m_owner(owner), m_assetPath(std::move(assetPath))
    {
    }
    ~Wrapper() override { dispose(); }

    // After this, scripts and loads do nothing and the page folders are gone.
    void dispose()
    {
        m_page = nullptr;
        m_disposed = true;
        m_folders.clear();
        for (auto &pending : m_pendingScripts)
            pending.complete();
        m_pendingScripts.clear();
    }

    QCoro::Task<void> runJavaScript(QString script) override
    {
        if (!page())
            co_return;
        Completer<void> done;
        m_pendingScripts.push_back(done);
        const LifetimeGuard alive = m_lifetime.guard();
        page()->runJavaScript(script, [this, alive, done](const QVariant &) mutable {
            // Pending scripts were completed when the view went.
            if (!alive || m_disposed)
                return;
            done.complete();
            std::erase_if(m_pendingScripts, [](const Completer<void> &c) { return c.isCompleted(); });
        });
        co_await done;
    }

    QCoro::Task<void> loadAsset() override
    {
        try {
            open();
        } catch (const std::exception &e) {
            m_failed = true;
            debugPrint(kLoadError + failureText(e));
        }
        co_return;
    }

    // A preloaded page meets its user: a page opened in another theme or
    // language opens again with the user's; one that has loaded tells so now,
    // as a load completed from here on would.
    void handedOver()
    {
        if (m_disposed || !page() || m_folders.empty())
            return;
        if (startScripts() != m_startScripts) {
            applyStartScripts();
            m_opened = false;
            m_loaded = false;
            page()->reload();
            return;
        }
        if (m_loaded && onPageFinished)
            onPageFinished();
    }

    bool loaded() const { return m_loaded; }
    bool failed() const { return m_failed; }

    QStringList folders() const
    {
        QStringList paths;
        for (const auto &dir : m_folders)
            paths << dir->path();
        return paths;
    }

    void pageLoaded(bool ok)
    {
        if (m_disposed)
            return;
        if (!ok) {
            // A failed first load of the page; later ones are refused or aborted navigations.
            if (page() && !m_opened && !page()->allowedUrl().isEmpty()) {
                m_failed = true;
                debugPrint(kLoadError + QStringLiteral("could not open ") + page()->allowedUrl().toDisplayString());
            }
            return;
        }
        m_opened = true;
        m_loaded = true;
        if (onPageFinished)
            onPageFinished();
    }

    void pageNotice(const QString &notice)
    {
        if (!m_disposed && onPageNotice)
            onPageNotice(notice);
    }

private:
    WebPageHost *page() const { return m_pageWidget ? m_page : nullptr; }

    // What the page is told before its own scripts run: the colours and texts
    // of where it is shown.
    QStringList startScripts() const
    {
        return {themeScript(m_owner ? m_owner->palette() : QPalette()), textsScript(m_owner)};
    }

    void applyStartScripts()
    {
        m_startScripts = startScripts();
        page()->setStartScript(QStringLiteral("altrova-theme"), m_startScripts.value(0));
        page()->setStartScript(QStringLiteral("altrova-texts"), m_startScripts.value(1));
        if (m_owner)
            page()->setPageBackground(m_owner->palette().color(QPalette::Window));
    }

    void open()
    {
        const QStringList assets = chartPageAssets(m_assetPath);
        std::vector<QByteArray> contents;
        for (const QString &asset : assets) {
            QFile file(asset);
            if (!file.open(QIODevice::ReadOnly))
                throw GeneralException(QStringLiteral("Unable to load asset: ") + asset.mid(2));
            contents.push_back(file.readAll());
        }
        if (m_disposed)
            return;

        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/altrova_webview_XXXXXX"));
        if (!dir->isValid())
            throw GeneralException(QStringLiteral("Cannot create a temporary folder: ") + dir->errorString());
        for (std::size_t i = 0; i < contents.size(); ++i) {
            const QString name = QFileInfo(assets[int(i)]).fileName();
            QFile out(dir->path() + u'/' + name);
            if (!out.open(QIODevice::WriteOnly) || out.write(contents[i]) != contents[i].size() || !out.flush())
                throw GeneralException(QStringLiteral("Cannot write ") + out.fileName() + QStringLiteral(": ")
                                       + out.errorString());
        }
        const QUrl url = pageFileUrl(dir->path(), QFileInfo(m_assetPath).fileName());
        m_folders.push_back(std::move(dir));
        if (!page())
            return;

        applyStartScripts();
        m_opened = false;
        m_loaded = false;
        page()->open(url);
    }

    WebPageHost *m_page;
    QPointer<QWidget> m_pageWidget;
    QPointer<QWidget> m_owner;
    QString m_assetPath;
    bool m_disposed = false;
    bool m_opened = false;
    bool m_loaded = false;
    bool m_failed = false;
    QStringList m_startScripts;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
    std::vector<Completer<void>> m_pendingScripts;
    Lifetime m_lifetime;
};

// --- WebViewImpl

WebViewImpl::WebViewImpl(QString assetPath, CreatedCallback onWebViewCreated, QWidget *parent)
    : QWidget(parent), m_assetPath(std::move(assetPath)), m_onWebViewCreated(std::move(onWebViewCreated))
{
    QString error;
    m_page = createWebPageHost(this, &error);
    if (!m_page)
        debugPrint(QStringLiteral("WebView: the web engine is not available: ") + error);
    else
        // The view paints the page's background until the page has drawn: the
        // theme's, not the engine's white.
        m_page->setPageBackground(palette().color(QPalette::Window));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (m_page) {
        m_pageWidget = m_page->widget();
        layout->addWidget(m_pageWidget);
    }

    m_wrapper = std::make_shared<Wrapper>(m_page, this, m_assetPath);
    if (!m_page)
        return;
    std::weak_ptr<Wrapper> wrapper = m_wrapper;
    m_page->onLoadFinished = [wrapper](bool ok) {
        if (auto w = wrapper.lock())
            w->pageLoaded(ok);
    };
    m_page->onNotice = [wrapper](const QString &notice) {
        if (auto w = wrapper.lock())
            w->pageNotice(notice);
    };
    m_page->onNavigationRefused = [](const QUrl &url) {
        debugPrint(QStringLiteral("WebView: refused navigation to ") + url.toDisplayString());
    };
}

WebViewImpl::~WebViewImpl()
{
    m_wrapper->dispose();
    // The page goes before its folder.
    delete m_pageWidget.data();
    m_page = nullptr;
}

WebViewImpl *WebViewImpl::preload(QString assetPath, QWidget *parent)
{
    auto *view = new WebViewImpl(std::move(assetPath), nullptr, parent);
    // Hidden until its user shows it, even when its parent is shown again.
    view->hide();
    view->m_preloaded = true;
    if (parent)
        view->resize(parent->size());
    // Not awaited: loadAsset logs its own failures.
    view->m_wrapper->loadAsset();
    return view;
}

void WebViewImpl::adopt(CreatedCallback onWebViewCreated)
{
    m_onWebViewCreated = std::move(onWebViewCreated);
    // Shown already: after this frame; else at its first show, as a new view.
    m_shown = isVisible();
    if (m_shown)
        QTimer::singleShot(0, this, &WebViewImpl::initialise);
}

WebPageHost *WebViewImpl::page() const
{
    return m_pageWidget ? m_page : nullptr;
}

bool WebViewImpl::pageLoaded() const
{
    return page() && m_wrapper->loaded();
}

bool WebViewImpl::pageFailed() const
{
    return !page() || m_wrapper->failed();
}

QStringList WebViewImpl::pageFolders() const
{
    return m_wrapper->folders();
}

void WebViewImpl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    // After the first frame: a queued call, dropped if the view is gone by then.
    QTimer::singleShot(0, this, &WebViewImpl::initialise);
}

void WebViewImpl::initialise()
{
    if (m_onWebViewCreated)
        m_onWebViewCreated(*m_wrapper);
    if (m_preloaded) {
        // Its page was opened ahead.
        m_wrapper->handedOver();
        return;
    }
    // Not awaited: loadAsset logs its own failures.
    m_wrapper->loadAsset();
}
