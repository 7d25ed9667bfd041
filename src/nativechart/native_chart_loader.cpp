#include "nativechart/native_chart_loader.h"

#include "nativechart/native_chart_module.h"
#include "utils/program_module.h"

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

void load(Module &m)
{
    m.tried = true;
    // Every symbol bound now: one the executable lacks fails here, not in the
    // middle of a chart. Never unloaded: the charts made by it live as long as
    // their pages.
    const QList<QFunctionPointer> entries = openProgramModule(
        QStringLiteral(ALTROVA_NATIVECHART_MODULE_NAME), QStringLiteral(ALTROVA_NATIVECHART_MODULE),
        {kCreateNativeChartSymbol}, &m.error, QLibrary::ResolveAllSymbolsHint);
    if (!entries.isEmpty())
        m.create = reinterpret_cast<CreateNativeChartFunction>(entries.first());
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
