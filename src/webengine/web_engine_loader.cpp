#include "webengine/web_engine_loader.h"

#include "webengine/web_page_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QOpenGLContext>
#include <QStringList>
#include <QSurfaceFormat>
#include <QtGui/private/qopenglcontext_p.h>

namespace {

struct Module {
    CreateWebPageHostFunction create = nullptr;
    QString error;
    bool tried = false;
};

Module &module()
{
    static Module m;
    return m;
}

// Qt WebEngine reads the global share context when it starts, even with its
// page drawn in software and Chromium's GPU off; an app that did not load it
// before QApplication has none, and opening a page without one brings the
// process down. Made here once, as QGuiApplication would have.
void shareOpenGLContexts()
{
    if (!QOpenGLContext::globalShareContext()) {
        auto *context = new QOpenGLContext(QCoreApplication::instance());
        context->setFormat(QSurfaceFormat::defaultFormat());
        context->create();
        qt_gl_set_global_share_context(context);
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QStringList candidates()
{
    // Beside the executable first (an installed app), then where the build put it.
    QStringList paths{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ALTROVA_WEBENGINE_MODULE_NAME))};
    const QString built = QStringLiteral(ALTROVA_WEBENGINE_MODULE);
    if (QFileInfo(built).absoluteFilePath() != QFileInfo(paths.first()).absoluteFilePath())
        paths << built;
    return paths;
}

void load(Module &m)
{
    m.tried = true;
    shareOpenGLContexts();
    QStringList failures;
    for (const QString &path : candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        // Never unloaded: the pages made by it live as long as the app.
        m.create = reinterpret_cast<CreateWebPageHostFunction>(library.resolve(kCreateWebPageHostSymbol));
        if (m.create)
            return;
        failures << library.errorString();
    }
    m.error = failures.isEmpty() ? QStringLiteral("%1 not found").arg(QStringLiteral(ALTROVA_WEBENGINE_MODULE_NAME))
                                 : failures.join(QStringLiteral("; "));
}

} // namespace

WebPageHost *createWebPageHost(QWidget *parent, QString *error)
{
    Module &m = module();
    if (!m.tried)
        load(m);
    if (!m.create) {
        if (error)
            *error = m.error;
        return nullptr;
    }
    return m.create(parent);
}

bool webEngineLoaded()
{
    return module().create != nullptr;
}
