/*
 * Draws a combo box and the rows of its open list by hand, while QComboBox keeps the entries, the
 * choice and the popup. The constructor installs the list view and a row delegate, which reads the
 * font and the current index back from the box while painting. showPopup and hidePopup maintain an
 * open flag that, with the hover and keyboard focus flags, selects the outline in paintEvent. Box
 * and rows share the same padding, so their texts start at the same inset.
 */
#include "widgets/drop_down.h"

#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/icons.h"
#include "widgets/keyboard_focus.h"

#include <QFocusEvent>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWheelEvent>

namespace {
constexpr int kHeight = 40;
constexpr int kArrowSize = 24;
constexpr int kPadding = 14;
constexpr int kRowHeight = 40;

// One entry of the open list: the chosen entry on the tonal colour, the entry
// under the mouse (or the keyboard's) under a state layer.
class DropDownRowDelegate : public QStyledItemDelegate {
public:
    // The box is also the delegate's parent and deletes it, so m_box stays valid as long as the
    // delegate lives.
    DropDownRowDelegate(DropDown *box) : QStyledItemDelegate(box), m_box(box) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const AppColors &c = AppTheme::colors();
        const bool enabled = (option.state & QStyle::State_Enabled) && (index.flags() & Qt::ItemIsEnabled);
        const bool current = index.row() == m_box->currentIndex();
        // The keyboard's entry arrives as State_Selected, which is not the chosen entry: that one
        // is found by comparing the row with currentIndex().
        const bool active = enabled && (option.state & (QStyle::State_Selected | QStyle::State_MouseOver));
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The whole row is filled first, because the rounded shapes leave its corners and a margin
        // of 4 by 2 pixels uncovered.
        p->fillRect(option.rect, c.surface);
        const QRectF row = QRectF(option.rect).adjusted(4, 2, -4, -2);
        p->setPen(Qt::NoPen);
        if (current) {
            p->setBrush(c.indicator);
            p->drawRoundedRect(row, 6, 6);
        }
        // Drawn over the chosen entry's colour, not in its place, so a chosen entry under the
        // mouse shows both.
        if (active) {
            QColor state = current ? c.onIndicator : c.onSurface;
            state.setAlpha(c.isDark ? 30 : 22);
            p->setBrush(state);
            p->drawRoundedRect(row, 6, 6);
        }
        QFont font = m_box->font();
        if (current)
            font.setWeight(QFont::DemiBold);
        p->setFont(font);
        // Disabled is tested first, so a disabled entry stays muted even when it is the chosen
        // one.
        p->setPen(!enabled ? c.onSurfaceVariant : (current ? c.onIndicator : c.onSurface));
        const QRect text = option.rect.adjusted(kPadding, 0, -kPadding, 0);
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        QFont font = m_box->font();
        // Measured in the heavier weight for each entry, since any of them can become the chosen
        // one, which is painted in it; measured lighter, its text could be cut off.
        font.setWeight(QFont::DemiBold);
        return {2 * kPadding + QFontMetrics(font).horizontalAdvance(index.data(Qt::DisplayRole).toString()), kRowHeight};
    }

private:
    DropDown *m_box;
};
} // namespace

DropDown::DropDown(QWidget *parent) : QComboBox(parent)
{
    setFont(AppTheme::font(15));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // The list that opens is the kit's too, the same for every drop-down.
    auto *list = new QListView(this);
    list->setObjectName(QStringLiteral("dropDownList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setUniformItemSizes(true);
    // Without tracking, the list would get mouse moves only while a button is held.
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    // The delegate is set on the view the combo box has at that moment, so the list has to be in
    // place first.
    setView(list);
    setItemDelegate(new DropDownRowDelegate(this));
    // On the open list the ways back close it and choose nothing.
    routeBackRequests();
}

void DropDown::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the page the list stands on: a page scrolled past it
    // must not pick another entry (another language, say) on the way.
    event->ignore();
}

QSize DropDown::sizeHint() const
{
    const QFontMetrics fm(font());
    // The widest entry sets the width, so the box keeps its size when another one is chosen. For a
    // widest text of 100 the hint is 14 + 100 + 8 + 24 + 8 = 154, and paintEvent leaves exactly
    // 154 - 14 - 24 - 16 = 100 for the text.
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, fm.horizontalAdvance(itemText(i)));
    return {kPadding + widest + 8 + kArrowSize + 8, kHeight};
}

QSize DropDown::minimumSizeHint() const
{
    // This is 14 + 40 + 24 + 8 = 86 wide, of which paintEvent gives 32 to the text; longer entries
    // end in an ellipsis.
    return {kPadding + 40 + kArrowSize + 8, kHeight};
}

void DropDown::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // While the list is open it can hold the focus itself, so the flag keeps the box looking
    // focused, also after opening it with the mouse.
    const bool focused = m_open || (hasFocus() && m_keyboardFocus);
    QColor line = focused ? c.primary : (m_hover ? c.onSurface : c.outline);
    const qreal width = focused ? 2.0 : 1.0;
    // The pen is centred on the path, so moving in by half its width keeps the stroke inside the
    // widget: 1 pixel for the 2 pixel line, half a pixel for the thin one.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    p.setPen(QPen(line, width));
    p.setBrush(c.surface);
    p.drawRoundedRect(box, 8, 8);

    const QColor text = isEnabled() ? c.onSurface : c.onSurfaceVariant;
    // Padding, arrow and gaps take 54 pixels; in a narrower box the text width becomes zero, not
    // negative.
    const QRect textRect(kPadding, 0, qMax(0, this->width() - kPadding - kArrowSize - 16), height());
    p.setFont(font());
    p.setPen(text);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font()).elidedText(currentText(), Qt::ElideRight, textRect.width()));
    p.drawPixmap(this->width() - kArrowSize - 8, (height() - kArrowSize) / 2,
                 Icons::pixmap(QStringLiteral("arrow_drop_down"), c.onSurfaceVariant, kArrowSize, devicePixelRatioF()));
}

void DropDown::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QComboBox::enterEvent(event);
}

void DropDown::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QComboBox::leaveEvent(event);
}

void DropDown::focusInEvent(QFocusEvent *event)
{
    // The list closing hands the focus back: what showed before stays.
    if (event->reason() != Qt::PopupFocusReason)
        m_keyboardFocus = isKeyboardFocus(event);
    QComboBox::focusInEvent(event);
}

void DropDown::showPopup()
{
    // Set before the base call, so a repaint while the list opens already shows the open look.
    m_open = true;
    update();
    QComboBox::showPopup();
}

void DropDown::hidePopup()
{
    // QComboBox calls this virtual itself when an entry is picked or the list is dismissed, so the
    // open flag is cleared on those ways too.
    QComboBox::hidePopup();
    m_open = false;
    update();
}
