#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;
class ServiceRegistry;

// Opens the native chart module on the first call (QCustomPlot and Qt
// PrintSupport are not loaded before a native chart is wanted) and makes the
// chart screen in it. None, with the reason in error, when the module cannot
// be opened.
QWidget *createNativeChart(ServiceRegistry &registry, const std::optional<QJsonObject> &flightData,
                           const std::optional<QString> &flightId, const QString &title,
                           const std::optional<QStringList> &flightIds, QWidget *parent, QString *error = nullptr);

// True once the module is open in this process.
bool nativeChartLoaded();
