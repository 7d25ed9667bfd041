/*
 * Lays a dialog over its host window as a child widget, paints the dimmed layer itself and docks a
 * panel with a scrolling column at the bottom. Pressing a row stores its index and accepts; Escape
 * or a press beside the panel rejects. The sheet follows the host's size through an event filter,
 * and each change of size, rows or fixed height ends in placePanel(). A closed sheet deletes
 * itself, so chosenRow() has to be read as it finishes.
 */
#include "widgets/bottom_sheet.h"

#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/icons.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kCorner = 28;
// The handle takes up 10 to 14 pixels from the top, which leaves 8 free above the content.
constexpr int kHandleRoom = 22;
constexpr int kBottomMargin = 16;

class SheetPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        // Rounded at the top only: the panel rests on the window's bottom edge.
        QPainterPath shape;
        // The shape reaches kCorner below the widget, so its lower arcs fall outside and are
        // clipped: a panel 300 high gets a shape 328 high.
        shape.addRoundedRect(r.adjusted(0, 0, 0, kCorner), kCorner, kCorner);
        p.setClipRect(rect());
        p.fillPath(shape, c.surface);
        QColor handle = c.onSurfaceVariant;
        handle.setAlpha(110);
        p.setPen(Qt::NoPen);
        p.setBrush(handle);
        p.drawRoundedRect(QRectF(r.center().x() - 16, 10, 32, 4), 2, 2);
    }
};
} // namespace

BottomSheet::BottomSheet(QWidget *anyWidget)
    : QDialog(anyWidget ? anyWidget->window() : nullptr), m_host(anyWidget ? anyWidget->window() : nullptr),
      m_focusBack(anyWidget)
{
    // Drops the dialog's window flag, making the sheet a plain child inside the host. With no host
    // it stays a window of its own.
    if (m_host)
        setWindowFlags(Qt::Widget);
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(false);
    // Lets the sheet itself hold the focus that open() gives it, so that Escape arrives here.
    setFocusPolicy(Qt::StrongFocus);

    m_panel = new SheetPanel(this);
    m_panel->setObjectName(QStringLiteral("sheetPanel"));
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(28);
    shadow->setOffset(0, -2);
    shadow->setColor(QColor(0, 0, 0, 60));
    m_panel->setGraphicsEffect(shadow);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, kHandleRoom, 0, kBottomMargin);
    m_scroll = new QScrollArea(m_panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    m_scroll->setWidget(content);
    // The scroll area fills its widget by default; the panel's colour shows instead.
    content->setAutoFillBackground(false);
    panelLayout->addWidget(m_scroll);

    if (m_host)
        m_host->installEventFilter(this);
    // The mouse's back button is the same request as Escape, refused where it is.
    BackRequestHandler::mouseBackAsEscape(this);
    // A child not hidden explicitly would appear together with its parent.
    hide();
}

void BottomSheet::setPanelHeight(int height)
{
    m_panelHeight = height;
    placePanel();
}

// Indexes follow the order of the calls, from 0; widgets put in through contentLayout() are not
// counted.
QAbstractButton *BottomSheet::addRow(const QString &iconName, const QString &text)
{
    auto *row = new SheetRow(iconName, text, m_scroll->widget());
    const int index = m_rows++;
    connect(row, &QAbstractButton::clicked, this, [this, index] {
        // Set before accept(), whose listeners may read chosenRow().
        m_chosen = index;
        accept();
    });
    m_content->addWidget(row);
    placePanel();
    return row;
}

// Does not call QDialog::open(), so no window modality is set; raise() puts the sheet above its
// siblings.
void BottomSheet::open()
{
    if (m_host)
        setGeometry(m_host->rect());
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void BottomSheet::setVisible(bool visible)
{
    // Names QDialog::setVisible outright, as the virtual call would come straight back here.
    m_focusBack.setVisible(this, visible, [this](bool shown) { QDialog::setVisible(shown); });
}

void BottomSheet::placePanel()
{
    const int width = std::min(this->width(), kMaxWidth);
    int height = m_panelHeight;
    if (height <= 0) {
        const int content = m_scroll->widget()->sizeHint().height();
        // At most 70 % of the sheet: three rows of 56 need 22 + 168 + 16 = 206, while twelve need
        // 710 and in a sheet 800 high get 560 and scroll.
        height = std::min(kHandleRoom + content + kBottomMargin, this->height() * 7 / 10);
    }
    height = std::min(height, this->height());
    // Centred and flush with the bottom: in a sheet 1000 wide the panel is 640 wide and starts at
    // 180.
    m_panel->setGeometry((this->width() - width) / 2, this->height() - height, width, height);
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    // The new geometry brings a resizeEvent(), which places the panel; the host still gets its own
    // event.
    if (watched == m_host && event->type() == QEvent::Resize)
        setGeometry(m_host->rect());
    return QDialog::eventFilter(watched, event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::colors().scrim);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        reject();
        return;
    }
    // Accepted so that a press on an empty part of the panel does not travel on to the host
    // beneath.
    event->accept();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    // The mouse's back button ends here too, as the Escape its handler sends.
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void BottomSheet::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placePanel();
}

void BottomSheet::showEvent(QShowEvent *event)
{
    if (m_host)
        setGeometry(m_host->rect());
    QDialog::showEvent(event);
    // Showing without a change of size may bring no resizeEvent(), so the panel is placed here as
    // well.
    placePanel();
}

SheetRow::SheetRow(const QString &iconName, const QString &text, QWidget *parent)
    : QAbstractButton(parent), m_icon(iconName)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(AppTheme::font(15));
    setAccessibleName(text);
}

QSize SheetRow::sizeHint() const
{
    // Margin, icon, gap, text, margin: a text 100 wide gives 188.
    return {24 + 24 + 16 + fontMetrics().horizontalAdvance(text()) + 24, 56};
}

void SheetRow::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus gets the same faint tint as hovering; a press nearly doubles it.
    if (m_hover || isDown() || hasFocus()) {
        QColor state = c.onSurface;
        state.setAlpha(isDown() ? 30 : 16);
        p.fillRect(rect(), state);
    }
    constexpr int icon = 24;
    p.drawPixmap(24, (height() - icon) / 2, Icons::pixmap(m_icon, c.onSurfaceVariant, icon, devicePixelRatioF()));
    p.setPen(c.onSurface);
    p.setFont(font());
    // Text starts at 64 and stops 24 short of the edge: a row 300 wide leaves 212, and longer text
    // is cut with an ellipsis.
    const QRect textRect = rect().adjusted(24 + icon + 16, 0, -24, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

void SheetRow::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SheetRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}
