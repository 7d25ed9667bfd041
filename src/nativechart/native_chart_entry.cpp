/*
 * Builds the chart view behind a C-linkage function, so that the loader can find it by its plain,
 * unmangled name.
 */
#include "nativechart/grafino_plotly_view.h"
#include "nativechart/native_chart_module.h"

// The module's one entry point (kCreateNativeChartSymbol).
extern "C" Q_DECL_EXPORT QWidget *altrova_create_native_chart(ServiceRegistry &registry,
                                                              const std::optional<QJsonObject> &flightData,
                                                              const std::optional<QString> &flightId,
                                                              const QString &title,
                                                              const std::optional<QStringList> &flightIds,
                                                              QWidget *parent)
{
    // The parameter list must match CreateNativeChartFunction: the loader casts the address it
    // finds to that type, so a mismatch would go unnoticed there.
    return new GrafinoPlotlyView(registry, flightData, flightId, title, flightIds, parent);
}
