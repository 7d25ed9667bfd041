#include "views/chart/common_web_view.h"

#include "utils/async/completer.h"
#include "utils/debug_print.h"
#include "utils/failures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QShowEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <vector>

namespace {
const QString kAssetDir = QStringLiteral(":/assets/js/");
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
} // namespace

QStringList chartPageAssets(const QString &assetPath)
{
    return {QStringLiteral(":/") + assetPath, kAssetDir + QStringLiteral("plot_flight.js"),
            kAssetDir + QStringLiteral("plotly-2.35.2.min.js"), kAssetDir + QStringLiteral("webview_communication.js"),
            kAssetDir + QStringLiteral("plotly.css")};
}

QUrl pageFileUrl(const QString &folder, const QString &fileName)
{
    QString path = folder + u'/' + fileName;
    path.replace(u'\\', u'/');
    return QUrl::fromLocalFile(path);
}

// --- LocalPage

LocalPage::LocalPage(QObject *parent) : QWebEnginePage(parent)
{
    QWebEngineSettings *s = settings();
    // The page reads its siblings from its folder and nothing from elsewhere.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

bool LocalPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    if (!m_allowedUrl.isEmpty() && url.adjusted(QUrl::RemoveFragment) == m_allowedUrl)
        return true;
    debugPrint(QStringLiteral("WebView: refused navigation to ") + url.toDisplayString());
    emit navigationRefused(url);
    return false;
}

// --- the controller of one web view

class WebViewImpl::Wrapper : public CommonWebViewController {
public:
    Wrapper(LocalPage *page, QWidget *owner, QString assetPath)
        : m_page(page), m_owner(owner), m_assetPath(std::move(assetPath))
    {
    }
    ~Wrapper() override { dispose(); }

    // After this, scripts and loads do nothing and the page folders are gone.
    void dispose()
    {
        m_page = nullptr;
        m_disposed = true;
        *m_alive = false;
        m_folders.clear();
        for (auto &pending : m_pendingScripts)
            pending.complete();
        m_pendingScripts.clear();
    }

    QCoro::Task<void> runJavaScript(QString script) override
    {
        if (!m_page)
            co_return;
        Completer<void> done;
        m_pendingScripts.push_back(done);
        auto alive = m_alive;
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, [this, alive, done](const QVariant &) mutable {
            if (!*alive)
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
            debugPrint(kLoadError + failureText(e));
        }
        co_return;
    }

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
            if (m_page && !m_opened && !m_page->allowedUrl().isEmpty())
                debugPrint(kLoadError + QStringLiteral("could not open ") + m_page->allowedUrl().toDisplayString());
            return;
        }
        m_opened = true;
        if (onPageFinished)
            onPageFinished();
    }

private:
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
        if (!m_page)
            return;

        QWebEngineScript theme;
        theme.setName(QStringLiteral("altrova-theme"));
        theme.setInjectionPoint(QWebEngineScript::DocumentCreation);
        theme.setWorldId(QWebEngineScript::MainWorld);
        theme.setSourceCode(themeScript(m_owner ? m_owner->palette() : QPalette()));
        for (const QWebEngineScript &old : m_page->scripts().find(theme.name()))
            m_page->scripts().remove(old);
        m_page->scripts().insert(theme);
        if (m_owner)
            m_page->setBackgroundColor(m_owner->palette().color(QPalette::Window));

        m_page->setAllowedUrl(url);
        m_opened = false;
        m_page->load(url);
    }

    QPointer<LocalPage> m_page;
    QPointer<QWidget> m_owner;
    QString m_assetPath;
    bool m_disposed = false;
    bool m_opened = false;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
    std::vector<Completer<void>> m_pendingScripts;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// --- WebViewImpl

WebViewImpl::WebViewImpl(QString assetPath, CreatedCallback onWebViewCreated, QWidget *parent)
    : QWidget(parent), m_assetPath(std::move(assetPath)), m_onWebViewCreated(std::move(onWebViewCreated)),
      m_view(new QWebEngineView(this)), m_page(new LocalPage(m_view))
{
    // The view paints the page's background until the page has drawn: the
    // theme's, not the engine's white.
    m_page->setBackgroundColor(palette().color(QPalette::Window));
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    m_wrapper = std::make_shared<Wrapper>(m_page, this, m_assetPath);
    std::weak_ptr<Wrapper> wrapper = m_wrapper;
    connect(m_page, &QWebEnginePage::loadFinished, this, [wrapper](bool ok) {
        if (auto w = wrapper.lock())
            w->pageLoaded(ok);
    });
}

WebViewImpl::~WebViewImpl()
{
    m_wrapper->dispose();
    // The page goes before its folder.
    delete m_view;
    m_view = nullptr;
    m_page = nullptr;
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
    // Not awaited: loadAsset logs its own failures.
    m_wrapper->loadAsset();
}

// --- CommonWebView

CommonWebView::CommonWebView(QString assetPath, WebViewImpl::CreatedCallback onWebViewCreated, QWidget *parent)
    : QWidget(parent), m_impl(new WebViewImpl(std::move(assetPath), std::move(onWebViewCreated), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_impl);
}
