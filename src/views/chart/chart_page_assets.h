#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// The file URL of a page in a folder. A path with backslashes (C:\Temp\x)
// gives file:///C:/Temp/x/plotly.html; "#", "%" and blanks are encoded.
QUrl pageFileUrl(const QString &folder, const QString &fileName);

// The page (an asset path such as "assets/js/plotly.html") and the files
// copied beside it, in copy order, as resource paths.
QStringList chartPageAssets(const QString &assetPath);
