#include "modules/webengine/web_engine_loader.h"

#include "utils/program_module.h"
#include "modules/webengine/web_page_host.h"

#include <QCoreApplication>
#include <QOpenGLContext>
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

void load(Module &m)
{
    m.tried = true;
    shareOpenGLContexts();
    // Never unloaded: the pages made by it live as long as the app.
    const QList<QFunctionPointer> entries =
        openProgramModule(QStringLiteral(ALTROVA_WEBENGINE_MODULE_NAME), QStringLiteral(ALTROVA_WEBENGINE_MODULE),
                          {kCreateWebPageHostSymbol}, &m.error);
    if (!entries.isEmpty())
        m.create = reinterpret_cast<CreateWebPageHostFunction>(entries.first());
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
