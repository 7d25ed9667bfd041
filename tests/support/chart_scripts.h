#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// A chart script as the screen sends it names its drawing (a number the page
// sends back when it has drawn); without it, it is the script of the map alone.
inline QString withoutDrawing(QString script)
{
    static const QRegularExpression drawing(QStringLiteral("\\], drawing: \\d+ \\}, '\\*'\\);$"));
    return script.replace(drawing, QStringLiteral("] }, '*');"));
}

inline QStringList withoutDrawings(QStringList scripts)
{
    for (QString &script : scripts)
        script = withoutDrawing(script);
    return scripts;
}
