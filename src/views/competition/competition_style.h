#pragma once

#include <QColor>
#include <QString>

#include "widgets/message_kind.h"

class QWidget;

namespace CompetitionStyle {
// Success in snack bars and result titles.
inline QColor success() { return QColor(0x01, 0x79, 0x3F); }
// A snack bar over the window that holds the widget.
void snack(QWidget *anyWidget, MessageKind kind, const QString &text, int durationMs = 2000);
} // namespace CompetitionStyle
