#pragma once

#include <QDir>
#include <QString>
#include <QTest>
#include <QWidget>

// Saves a grab of the widget for a look by eye, named after the data row, in
// the build's screenshot folder; says whether it was written.
inline bool saveScreenshot(QWidget *widget, const QString &dir)
{
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png");
    if (!widget->grab().save(path))
        return false;
    qInfo("saved %s", qPrintable(path));
    return true;
}
