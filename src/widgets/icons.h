#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The outline icons bundled from Material Symbols (":/icons/<name>.svg", copied
// into assets/icons/ from node_modules/@material-symbols/svg-400/outlined),
// tinted to any colour. Names are the symbol names ("home", "trophy-fill").
namespace Icons {
// A tinted rendering at the given logical size, sharp on high-density screens.
// Renderings are kept (a bounded cache), so a repeated call hands back the same
// pixmap; call it from the GUI thread, as any QPixmap.
QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon icon(const QString &name, const QColor &color, int size = 24);
bool exists(const QString &name);
} // namespace Icons
