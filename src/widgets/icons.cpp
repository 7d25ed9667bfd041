#include "widgets/icons.h"

#include <QCache>
#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// The resources of a static library are linked in only when referenced.
static void initIconResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace Icons {

namespace {
QString pathOf(const QString &name)
{
    initIconResources();
    return QStringLiteral(":/icons/") + name + QStringLiteral(".svg");
}

// Renderings by name, size, colour and pixel ratio. The rail and the lists
// paint their icons on every repaint; parsing the SVG each time showed. Bounded
// by pixel memory: a theme's transition makes a rendering for every step colour.
constexpr qsizetype kCacheBytes = 4 * 1024 * 1024;

QCache<QString, QPixmap> &cache()
{
    static QCache<QString, QPixmap> renderings(kCacheBytes);
    return renderings;
}

QString keyOf(const QString &name, const QColor &color, int px, qreal devicePixelRatio)
{
    return name + u'|' + QString::number(px) + u'|' + QString::number(color.rgba64(), 16) + u'|'
        + QString::number(devicePixelRatio, 'g', 6);
}

QPixmap render(const QString &name, const QColor &color, int px, qreal devicePixelRatio)
{
    QPixmap result(px, px);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(pathOf(name));
    if (renderer.isValid()) {
        QPainter p(&result);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p, QRectF(0, 0, px, px));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(result.rect(), color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}
} // namespace

bool exists(const QString &name)
{
    return QFile::exists(pathOf(name));
}

QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    const int px = qMax(1, qRound(size * devicePixelRatio));
    const QString key = keyOf(name, color, px, devicePixelRatio);
    if (const QPixmap *cached = cache().object(key))
        return *cached;
    QPixmap result = render(name, color, px, devicePixelRatio);
    // A rendering larger than the whole cache is handed out and not kept.
    cache().insert(key, new QPixmap(result), qsizetype(px) * px * 4);
    return result;
}

QIcon icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    icon.addPixmap(pixmap(name, color, size, 1.0));
    icon.addPixmap(pixmap(name, color, size, 2.0));
    return icon;
}

} // namespace Icons
