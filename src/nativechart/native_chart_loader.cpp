#include "nativechart/native_chart_loader.h"

#include "nativechart/native_chart_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {

struct Module {
    CreateNativeChartFunction create = nullptr;
    QString error;
    bool tried = false;
};

Module &module()
{
    static Module m;
    return m;
}

QStringList candidates()
{
    // Beside the executable first (an installed app), then where the build put it.
    QStringList paths{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ALTROVA_NATIVECHART_MODULE_NAME))};
    const QString built = QStringLiteral(ALTROVA_NATIVECHART_MODULE);
    if (QFileInfo(built).absoluteFilePath() != QFileInfo(paths.first()).absoluteFilePath())
        paths << built;
    return paths;
}

void load(Module &m)
{
    m.tried = true;
    QStringList failures;
    for (const QString &path : candidates()) {
        if (!QFileInfo::exists(path))
            continue;
        QLibrary library(path);
        // Every symbol bound now: one the executable lacks fails here, not in the middle of a chart.
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library.load()) {
            failures << library.errorString();
            continue;
        }
        // Never unloaded: the charts made by it live as long as their pages.
        m.create = reinterpret_cast<CreateNativeChartFunction>(library.resolve(kCreateNativeChartSymbol));
        if (m.create)
            return;
        failures << library.errorString();
    }
    m.error = failures.isEmpty() ? QStringLiteral("%1 not found").arg(QStringLiteral(ALTROVA_NATIVECHART_MODULE_NAME))
                                 : failures.join(QStringLiteral("; "));
}

} // namespace

QWidget *createNativeChart(ServiceRegistry &registry, const std::optional<QJsonObject> &flightData,
                           const std::optional<QString> &flightId, const QString &title,
                           const std::optional<QStringList> &flightIds, QWidget *parent, QString *error)
{
    Module &m = module();
    if (!m.tried)
        load(m);
    if (!m.create) {
        if (error)
            *error = m.error;
        return nullptr;
    }
    return m.create(registry, flightData, flightId, title, flightIds, parent);
}

bool nativeChartLoaded()
{
    return module().create != nullptr;
}
