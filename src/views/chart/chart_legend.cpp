#include "views/chart/chart_legend.h"

#include "widgets/app_theme.h"

#include <QMouseEvent>
#include <QPainter>

CentredFlowLayout::CentredFlowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

CentredFlowLayout::~CentredFlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void CentredFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *CentredFlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *CentredFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int CentredFlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize CentredFlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize CentredFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void CentredFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CentredFlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    qsizetype rowStart = 0;
    const auto placeRow = [&](qsizetype end, int rowWidth, int rowHeight) {
        int x = area.x() + std::max(0, (area.width() - rowWidth) / 2);
        for (qsizetype i = rowStart; i < end; ++i) {
            const QSize hint = m_items[i]->sizeHint();
            if (apply)
                m_items[i]->setGeometry(QRect(QPoint(x, y + (rowHeight - hint.height()) / 2), hint));
            x += hint.width() + m_spacing;
        }
    };
    int rowWidth = 0;
    int rowHeight = 0;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const QSize hint = m_items[i]->sizeHint();
        const int needed = rowWidth == 0 ? hint.width() : rowWidth + m_spacing + hint.width();
        if (rowWidth > 0 && needed > area.width()) {
            placeRow(i, rowWidth, rowHeight);
            y += rowHeight + m_spacing;
            rowStart = i;
            rowWidth = hint.width();
            rowHeight = hint.height();
        } else {
            rowWidth = needed;
            rowHeight = std::max(rowHeight, hint.height());
        }
    }
    placeRow(m_items.size(), rowWidth, rowHeight);
    return y + rowHeight - rect.y() + contentsMargins().bottom();
}

LegendItem::LegendItem(const QString &name, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_color(color)
{
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(12, QFont::Medium));
    setToolTip(name);
}

void LegendItem::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

QSize LegendItem::sizeHint() const
{
    return {QFontMetrics(font()).horizontalAdvance(m_name) + 18 + 6 + 20, 26};
}

void LegendItem::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_hover) {
        QColor hover = c.onSurface;
        hover.setAlpha(20);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QColor swatch = m_color;
    QColor text = c.onSurface;
    if (!m_on) {
        swatch.setAlpha(70);
        text = c.onSurfaceVariant;
        text.setAlpha(140);
    }
    const qreal cy = height() / 2.0;
    p.setPen(QPen(swatch, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, cy), QPointF(28, cy));
    QFont f = font();
    f.setStrikeOut(!m_on);
    p.setFont(f);
    p.setPen(text);
    p.drawText(QRectF(34, 0, width() - 34 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft, m_name);
}

void LegendItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

void LegendItem::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void LegendItem::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

ChartLegend::ChartLegend(QWidget *parent) : QWidget(parent), m_layout(new CentredFlowLayout(this, 4))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChartLegend::clear()
{
    for (LegendItem *item : std::as_const(m_items))
        delete item;
    m_items.clear();
}

LegendItem *ChartLegend::addItem(const QString &name, const QColor &color, bool on)
{
    auto *item = new LegendItem(name, color, this);
    item->setOn(on);
    m_layout->addWidget(item);
    m_items.append(item);
    connect(item, &LegendItem::clicked, this, [this, name] { emit itemClicked(name); });
    item->show();
    updateGeometry();
    return item;
}

LegendItem *ChartLegend::item(const QString &name) const
{
    for (LegendItem *item : m_items) {
        if (item->name() == name)
            return item;
    }
    return nullptr;
}
