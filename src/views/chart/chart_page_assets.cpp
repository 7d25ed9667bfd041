/*
 * Names the resource files the chart page needs and builds the file URL of a page in a folder.
 */
#include "views/chart/chart_page_assets.h"

namespace {
const QString kAssetDir = QStringLiteral(":/assets/js/");
} // namespace

QStringList chartPageAssets(const QString &assetPath)
{
    return {QStringLiteral(":/") + assetPath, kAssetDir + QStringLiteral("plot_flight.js"),
            kAssetDir + QStringLiteral("plotly-2.35.2.min.js"), kAssetDir + QStringLiteral("webview_communication.js"),
            kAssetDir + QStringLiteral("plotly.css"), kAssetDir + QStringLiteral("decimate.js")};
}

QUrl pageFileUrl(const QString &folder, const QString &fileName)
{
    QString path = folder + u'/' + fileName;
    // Done by hand because fromLocalFile() converts backslashes only on Windows.
    path.replace(u'\\', u'/');
    return QUrl::fromLocalFile(path);
}
