#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;
class ServiceRegistry;

// The native chart screen, as the native chart module provides it. QCustomPlot
// and Qt PrintSupport under it are loaded with the module, on the first native
// chart; the app links neither and sees only this entry point. The module
// uses the app's own services, theme and texts (exported by the executable).
using CreateNativeChartFunction = QWidget *(*)(ServiceRegistry &registry, const std::optional<QJsonObject> &flightData,
                                               const std::optional<QString> &flightId, const QString &title,
                                               const std::optional<QStringList> &flightIds, QWidget *parent);
inline constexpr const char *kCreateNativeChartSymbol = "altrova_create_native_chart";
