/*
 * Paints radio buttons, check boxes, menu panels and scroll bars from the palette that AppTheme
 * returns at the time of the call, and hands other requests to the base style. pixelMetric sets
 * how much room the indicators and the scroll bar get, and the painters draw to those same sizes,
 * so the two sides have to change together. For a scroll bar, subControlRect works out where the
 * slider lies, and drawComplexControl asks for that rect and paints a thinner handle inside it. No
 * state is kept between calls: what is drawn follows from the style option and the current
 * colours.
 */
#include "widgets/kit_style.h"

#include "widgets/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <climits>

namespace {
QColor disabledColor(const AppColors &c)
{
    // A copy is made first, so the theme's own colour keeps its alpha.
    QColor color = c.onSurface;
    color.setAlphaF(0.38f);
    return color;
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// The indicator's square, centred in the rect the toolkit gives.
QRectF squareIn(const QRect &rect, int side)
{
    // The side shrinks to the rect's shorter edge, so the indicator stays square and inside it:
    // side 20 in a rect 16 wide and 24 high gives a 16 by 16 square starting 4 below the top.
    const qreal s = qMin<qreal>(side, qMin(rect.width(), rect.height()));
    return {rect.x() + (rect.width() - s) / 2.0, rect.y() + (rect.height() - s) / 2.0, s, s};
}

void paintRadio(QPainter *p, const QStyleOption *option, const AppColors &c)
{
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    // Disabled is tested first, so a chosen button that is disabled loses the primary colour but
    // keeps its dot.
    const QColor color = !enabled ? disabledColor(c) : (on ? c.primary : c.onSurfaceVariant);
    const QRectF box = squareIn(option->rect, 20);
    p->setPen(QPen(color, 2));
    p->setBrush(Qt::NoBrush);
    // The pen straddles the ellipse's edge. In a 20 box the ellipse has radius 8, so its 2-wide
    // stroke covers radii 7 to 9 and stays within the box.
    p->drawEllipse(box.adjusted(2, 2, -2, -2));
    if (on) {
        p->setPen(Qt::NoPen);
        p->setBrush(color);
        // The last two arguments are radii: a quarter of a 20 box is 5, which leaves a gap of 2 to
        // the ring's inner edge.
        p->drawEllipse(box.center(), box.width() * 0.25, box.height() * 0.25);
    }
}

// Paints one of three states: an outline when unchecked, a filled box with a dash when partly
// checked, or a filled box with a tick. The unchecked case returns before any fill is drawn.
void paintCheck(QPainter *p, const QStyleOption *option, const AppColors &c)
{
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const bool partly = option->state & QStyle::State_NoChange;
    const QColor color = !enabled ? disabledColor(c) : (on || partly ? c.primary : c.onSurfaceVariant);
    const QRectF box = squareIn(option->rect, 18).adjusted(1, 1, -1, -1);
    if (!on && !partly) {
        p->setPen(QPen(color, 2));
        p->setBrush(Qt::NoBrush);
        // The extra inset makes up for the pen, half of which falls outside the rect: an 18 square
        // becomes a 16 box, and the outline around 14 reaches 16 again. The box thus keeps its
        // outer size when it turns from outlined to filled.
        p->drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
        return;
    }
    p->setPen(Qt::NoPen);
    p->setBrush(color);
    p->drawRoundedRect(box, 2, 2);
    p->setPen(QPen(c.onPrimary, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (partly) {
        p->drawLine(QPointF(box.left() + 4, box.center().y()), QPointF(box.right() - 4, box.center().y()));
        return;
    }
    // The points are fractions of the box, so the tick scales with it. In a 16 box it runs from
    // about (3.5, 8.3) down to (6.7, 11.5) and up to (12.5, 4.8).
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
    p->setBrush(Qt::NoBrush);
    p->drawPath(tick);
}
} // namespace

// QProxyStyle takes ownership of the style passed to it, so there is nothing to delete here.
KitStyle::KitStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// The handled elements return from the switch, and the rest reach the base call at the end.
// Painter changes sit between save and restore, because the caller goes on using the same painter.
void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    const AppColors &c = AppTheme::colors();
    switch (element) {
    case PE_IndicatorRadioButton:
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintRadio(painter, option, c);
        painter->restore();
        return;
    case PE_IndicatorCheckBox:
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintCheck(painter, option, c);
        painter->restore();
        return;
    case PE_PanelMenu:
        // Menus and the lists of drop-downs: a surface with the card border.
        painter->save();
        // Moving the edges in by half a pixel keeps the 1-wide stroke inside the rect, where it
        // would otherwise straddle the edge and be partly clipped.
        painter->setPen(QPen(c.outlineVariant, 1));
        painter->setBrush(c.surface);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KitStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                                  const QWidget *widget) const
{
    // The cast gives null when the option is not a slider option, so such a call falls through to
    // the base style along with the other controls.
    const auto *bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option) : nullptr;
    if (!bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The track stays clear: the page shows through beside the handle.
    if (bar->maximum <= bar->minimum)
        return;
    const AppColors &c = AppTheme::colors();
    const bool enabled = bar->state & State_Enabled;
    const bool hover = enabled && (bar->state & State_MouseOver);
    // A press counts when the slider itself is the active part, so holding the mouse on the track
    // does not darken the handle.
    const bool pressed = enabled && (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    // Going through proxy() lets a style wrapped around this one override the geometry.
    const QRect slider = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    // The change in thickness is paint only: the slider's rect, and so the area that answers the
    // mouse, stays the same. In a bar 12 wide the handle takes the middle 6, or 8 when hovered or
    // pressed, and stops 2 short of the slider's ends.
    const qreal thickness = hover || pressed ? 8 : 6;
    QRectF handle(slider);
    if (bar->orientation == Qt::Horizontal)
        handle = QRectF(handle.left() + 2, handle.center().y() - thickness / 2, handle.width() - 4, thickness);
    else
        handle = QRectF(handle.center().x() - thickness / 2, handle.top() + 2, thickness, handle.height() - 4);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(c.onSurfaceVariant, !enabled ? 60 : (pressed ? 210 : (hover ? 170 : 120))));
    painter->drawRoundedRect(handle, thickness / 2, thickness / 2);
    painter->restore();
}

QRect KitStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sc,
                               const QWidget *widget) const
{
    const auto *bar = control == CC_ScrollBar ? qstyleoption_cast<const QStyleOptionSlider *>(option) : nullptr;
    if (!bar)
        return QProxyStyle::subControlRect(control, option, sc, widget);
    // The toolkit's slider geometry without the arrow buttons.
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    int sliderLength = length;
    if (bar->maximum != bar->minimum) {
        // The 64-bit arithmetic matters: the difference of two ints, and the page step times the
        // length below, can both overflow an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The slider's share of the track is the page's share of the whole content. With a track
        // of 400, values 0 to 1600 and a page step of 400, it is 400 * 400 / 2000 = 80.
        sliderLength = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        const int sliderMin = proxy()->pixelMetric(PM_ScrollBarSliderMin, bar, widget);
        if (sliderLength < sliderMin || range > INT_MAX / 2)
            sliderLength = sliderMin;
        // This cap comes after the minimum, so on a track shorter than the minimum the slider
        // fills the track and does not run past it.
        sliderLength = qMin(sliderLength, length);
    }
    // The position is scaled to the travel left over, not to the whole track. In the example above
    // the travel is 400 - 80 = 320, so value 800 starts the slider at 160; the page areas are then
    // 0 to 160 and 240 to 400.
    const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - sliderLength,
                                              bar->upsideDown);
    const auto span = [&](int from, int size) {
        return horizontal ? QRect(from, 0, size, r.height()) : QRect(0, from, r.width(), size);
    };
    QRect rect;
    switch (sc) {
    case SC_ScrollBarSubPage:
        rect = span(0, start);
        break;
    case SC_ScrollBarAddPage:
        rect = span(start + sliderLength, length - start - sliderLength);
        break;
    case SC_ScrollBarSlider:
        rect = span(start, sliderLength);
        break;
    case SC_ScrollBarGroove:
        rect = QRect(0, 0, r.width(), r.height());
        break;
    default: // no arrow buttons
        break;
    }
    // The rects above are computed left to right; this mirrors them within the bar for a
    // right-to-left layout. A part not handled in the switch stays an empty rect.
    return visualRect(bar->direction, r, rect);
}

int KitStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    // The indicator sizes match the squares asked for in paintRadio (20) and paintCheck (18), and
    // the scroll bar's 12 leaves room for its widest handle of 8. The minimum of 32 is read back
    // by subControlRect.
    switch (metric) {
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return 20;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 18;
    case PM_ScrollBarExtent:
        return 12;
    case PM_ScrollBarSliderMin:
        return 32;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
