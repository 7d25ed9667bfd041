/*
 * Builds a text field from a QLineEdit inside a painted box, with an error line below. Frame
 * paints the border, label and icon and reads the field's state on each paint, so the setters
 * store their value and ask the frame for an update. The row's margins keep the edit clear of what
 * the frame paints. The error state has no flag of its own: a text in m_error that is not empty
 * means an error.
 */
#include "widgets/text_field.h"

#include "widgets/app_theme.h"
#include "widgets/back_request.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kLabelPixelSize = 12;
constexpr int kIconSize = 20;

// Shows each hidden character as a bullet, whatever the platform style draws.
class BulletPasswordStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};
} // namespace

// The outlined box; the label sits in a gap of its top border.
class TextField::Frame : public QWidget {
public:
    // WA_Hover repaints the frame as the mouse enters and leaves; the hover colour is read from
    // underMouse() only while painting.
    explicit Frame(TextField *owner) : QWidget(owner), m_owner(owner) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        const bool focused = m_owner->m_edit->hasFocus();
        const bool error = !m_owner->errorText().isEmpty();
        // An error outranks focus, and focus outranks the hover colour set below.
        QColor line = error ? c.error : (focused ? c.primary : c.outline);
        if (!focused && !error && underMouse())
            line = c.onSurface;
        const qreal width = focused || error ? 2.0 : 1.0;

        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont labelFont = TextField::labelFont();
        const QFontMetrics fm(labelFont);
        const qreal top = fm.height() / 2.0;
        const QRectF box = QRectF(rect()).adjusted(width / 2, top, -width / 2, -width / 2);
        constexpr qreal radius = 8;

        QPainterPath outline;
        outline.addRoundedRect(box, radius, radius);
        p.fillPath(outline, c.surface);

        const QString label = m_owner->m_label;
        // labelRect() answers in the field's coordinates; taking off the frame's position gives
        // the frame's own.
        const QRectF gap = m_owner->labelRect().translated(-pos());
        p.save();
        // The border is clipped out where the label goes. An empty label gives a null rectangle,
        // and the border is then drawn unbroken.
        if (!gap.isNull()) {
            QPainterPath clip;
            clip.addRect(QRectF(rect()));
            QPainterPath hole;
            hole.addRect(gap);
            p.setClipPath(clip.subtracted(hole));
        }
        p.setPen(QPen(line, width));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
        // Lifts the clip, without which the label in the gap would not appear.
        p.restore();

        if (!gap.isNull()) {
            p.setFont(labelFont);
            p.setPen(error ? c.error : (focused ? c.primary : c.onSurfaceVariant));
            p.drawText(gap, Qt::AlignCenter, label);
        }
        if (!m_owner->m_icon.isEmpty()) {
            const QColor tint = error ? c.error : c.onSurfaceVariant;
            // Centred on the box, not on the frame, whose top strip is taken by the label.
            const qreal y = box.center().y() - kIconSize / 2.0;
            p.drawPixmap(QPointF(box.left() + 12, y), Icons::pixmap(m_owner->m_icon, tint, kIconSize, devicePixelRatioF()));
        }
    }

private:
    TextField *m_owner;
};

TextField::TextField(const QString &label, QWidget *parent) : TextField(label, AppTheme::font(15), parent) {}

TextField::TextField(const QString &label, const QFont &textFont, QWidget *parent) : QWidget(parent), m_label(label)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_frame = new Frame(this);
    auto *row = new QHBoxLayout(m_frame);
    // The edit paints its whole rectangle: it starts below the label, whose
    // descenders reach below the box's top border.
    const QFontMetrics labelMetrics(labelFont());
    row->setContentsMargins(14, std::max(labelMetrics.height() / 2 + 6, labelMetrics.height() + 1), 12, 6);
    // The edit takes its parent's font as it is made; the box's other widgets
    // keep the inherited one.
    m_frame->setFont(textFont);
    m_edit = new QLineEdit(m_frame);
    m_edit->setFont(textFont);
    // A default font lets the frame inherit again; the edit keeps its own from the setFont() call
    // above.
    m_frame->setFont(QFont());
    m_edit->setFrame(false);
    m_edit->setMinimumHeight(36);
    m_edit->installEventFilter(this);
    // The label is only painted, so assistive tools learn it from the edit's accessible name.
    m_edit->setAccessibleName(label);
    row->addWidget(m_edit);
    column->addWidget(m_frame);

    m_error = new PlainLabel(this);
    m_error->setFont(AppTheme::font(12));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(14, 0, 14, 0);
    m_error->hide();
    column->addWidget(m_error);

    setFocusProxy(m_edit);
    refreshColors();
    // The field's menu is a popup: the ways back close it.
    routeBackRequests();
}

QFont TextField::labelFont()
{
    return AppTheme::font(kLabelPixelSize, QFont::Medium);
}

QRect TextField::labelRect() const
{
    if (m_label.isEmpty())
        return {};
    // The whole line of text, descenders included, in the gap of the top border.
    const QFontMetrics fm(labelFont());
    // Leaves 4 free on both sides of the text: a label 40 wide gives a gap of 48.
    return QRect(m_frame->x() + 10, m_frame->y(), fm.horizontalAdvance(m_label) + 8, fm.height());
}

void TextField::setLabel(const QString &label)
{
    m_label = label;
    m_edit->setAccessibleName(label);
    m_frame->update();
}

void TextField::setLeadingIcon(const QString &iconName)
{
    m_icon = iconName;
    auto *row = static_cast<QHBoxLayout *>(m_frame->layout());
    QMargins margins = row->contentsMargins();
    // With an icon, 12 before it, its 20 and 10 after it make 42. The 12 must match the offset at
    // which Frame paints it; 14 is the constructor's margin.
    margins.setLeft(iconName.isEmpty() ? 14 : 12 + kIconSize + 10);
    row->setContentsMargins(margins);
    m_frame->update();
}

void TextField::addTrailingWidget(QWidget *widget)
{
    auto *row = static_cast<QHBoxLayout *>(m_frame->layout());
    // The frame becomes the widget's parent and so its owner.
    widget->setParent(m_frame);
    row->addWidget(widget, 0, Qt::AlignVCenter);
    QMargins margins = row->contentsMargins();
    margins.setRight(6);
    row->setContentsMargins(margins);
}

void TextField::setErrorText(const QString &text)
{
    m_error->setText(text);
    // A hidden line takes no room in the column, so the field is taller only while there is an
    // error.
    m_error->setVisible(!text.isEmpty());
    m_frame->update();
}

QString TextField::errorText() const
{
    return m_error->text();
}

// The border and label colours depend on the edit's focus, but the frame is not repainted by a
// focus change in its child, so it is asked to here.
bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_frame->update();
    return QWidget::eventFilter(watched, event);
}

// The error colour is written into the label's own palette, so it has to be set anew after a
// palette change.
void TextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshColors();
    QWidget::changeEvent(event);
}

void TextField::refreshColors()
{
    QPalette palette = m_error->palette();
    palette.setColor(QPalette::WindowText, AppTheme::colors().error);
    // Set on the child, so this does not call the field's own changeEvent() again.
    m_error->setPalette(palette);
    m_frame->update();
}

void TextField::setPasswordMode()
{
    m_edit->setEchoMode(QLineEdit::Password);
    m_edit->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    auto *bullets = new BulletPasswordStyle;
    // setStyle() does not take ownership; as the parent, the edit deletes the style.
    bullets->setParent(m_edit);
    m_edit->setStyle(bullets);
}
