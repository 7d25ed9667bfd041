#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace CompetitionStyle {
// Success in snack bars and result titles.
inline QColor success() { return QColor(0x01, 0x79, 0x3F); }
// A snack bar over the window that holds the widget.
void snack(QWidget *anyWidget, const QString &text, const QColor &background, const QColor &textColor = QColor(),
           int durationMs = 2000);
} // namespace CompetitionStyle
