// The web engine module: the only code that links Qt WebEngine.
#include "modules/webengine/web_page_host.h"

#include <QPointer>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace {

// The page is drawn by Qt Quick's software renderer (and so composited by
// Chromium in software). A view drawn with OpenGL is a texture child: the
// first one to join a shown window makes Qt destroy and re-create that whole
// top-level window, which shows black until it has painted again.
void useSoftwareScene()
{
    static const bool set = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(set);
}

// Stays on its own file and never follows a link or a script elsewhere.
class GuardedPage : public QWebEnginePage {
public:
    explicit GuardedPage(QObject *parent) : QWebEnginePage(parent)
    {
        QWebEngineSettings *s = settings();
        // The page reads its siblings from its folder and nothing from elsewhere.
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    }

    QUrl allowed;
    std::function<void(const QUrl &)> onRefused;
    std::function<void(const QString &)> onNotice;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &sourceId) override
    {
        // Only the scripts beside the allowed page speak to the app.
        const QString folder = allowed.adjusted(QUrl::RemoveFilename | QUrl::RemoveFragment).toString();
        if (level == InfoMessageLevel && message.startsWith(WebPageHost::kNoticePrefix) && !folder.isEmpty()
            && sourceId.startsWith(folder)) {
            if (onNotice)
                onNotice(message.mid(WebPageHost::kNoticePrefix.size()));
            return;
        }
        QWebEnginePage::javaScriptConsoleMessage(level, message, line, sourceId);
    }

    bool acceptNavigationRequest(const QUrl &url, NavigationType, bool) override
    {
        if (!allowed.isEmpty() && url.adjusted(QUrl::RemoveFragment) == allowed)
            return true;
        if (onRefused)
            onRefused(url);
        return false;
    }
};

class EngineHost : public QWidget, public WebPageHost {
public:
    explicit EngineHost(QWidget *parent)
        : QWidget(parent), m_view(new QWebEngineView(this)), m_page(new GuardedPage(m_view))
    {
        m_view->setPage(m_page);
        m_view->setContextMenuPolicy(Qt::NoContextMenu);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_view);
        QObject::connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (onLoadFinished)
                onLoadFinished(ok);
        });
        m_page->onRefused = [this](const QUrl &url) {
            if (onNavigationRefused)
                onNavigationRefused(url);
        };
        // The page's frame reaches the view a moment after its scripts see it
        // drawn: a notice goes on once the view has drawn the next frame.
        m_page->onNotice = [this](const QString &notice) {
            afterNextFrame([this, notice] {
                if (onNotice)
                    onNotice(notice);
            });
        };
    }

    ~EngineHost() override
    {
        onLoadFinished = nullptr;
        onNavigationRefused = nullptr;
        onNotice = nullptr;
        // The page (a child of the view) goes before the callbacks' owners.
        delete m_view;
    }

    QWidget *widget() override { return this; }

    void runJavaScript(const QString &script, std::function<void(const QVariant &)> done) override
    {
        m_page->runJavaScript(script, QWebEngineScript::MainWorld, [done = std::move(done)](const QVariant &result) {
            if (done)
                done(result);
        });
    }

    void setStartScript(const QString &name, const QString &source) override
    {
        QWebEngineScript script;
        script.setName(name);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setSourceCode(source);
        for (const QWebEngineScript &old : m_page->scripts().find(name))
            m_page->scripts().remove(old);
        m_page->scripts().insert(script);
    }

    void setPageBackground(const QColor &color) override { m_page->setBackgroundColor(color); }
    QColor pageBackground() const override { return m_page->backgroundColor(); }

    void open(const QUrl &url) override
    {
        m_page->allowed = url;
        m_page->load(url);
    }

    QUrl url() const override { return m_page->url(); }
    QUrl allowedUrl() const override { return m_page->allowed; }
    void reload() override { m_view->reload(); }

private:
    // A frame that reached the view before the call never comes again: the
    // wait ends after kFrameWaitMs then.
    static constexpr int kFrameWaitMs = 150;

    void afterNextFrame(std::function<void()> then)
    {
        auto pending = std::make_shared<std::function<void()>>(std::move(then));
        const auto fire = [pending] {
            if (!*pending)
                return;
            const std::function<void()> f = std::move(*pending);
            *pending = nullptr;
            f();
        };
        // The widget that draws the page into the view; a new one comes with a new renderer.
        auto *drawing = m_view->findChild<QQuickWidget *>();
        if (QQuickWindow *scene = drawing ? drawing->quickWindow() : nullptr)
            connect(scene, &QQuickWindow::afterRendering, this, fire,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(kFrameWaitMs, this, fire);
    }

    QWebEngineView *m_view;
    GuardedPage *m_page;
};

} // namespace

extern "C" Q_DECL_EXPORT WebPageHost *altrova_create_web_page_host(QWidget *parent)
{
    useSoftwareScene();
    return new EngineHost(parent);
}
