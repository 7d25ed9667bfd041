/*
 * Shows text without interpreting markup, in two ways. PlainLabel leaves the work to QLabel with
 * the format fixed to plain text. ElidedLabel breaks and cuts the text itself: layoutLines serves
 * painting, the height for a width and shownText alike, so the three agree, and changes that
 * affect the size also tell the parent layout through updateGeometry.
 */
#include "widgets/plain_label.h"

#include "widgets/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QTextLayout>

PlainLabel::PlainLabel(QWidget *parent) : PlainLabel(QString(), parent) {}

PlainLabel::PlainLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
}

ElidedLabel::ElidedLabel(QWidget *parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Once room is kept it only grows: with 80 kept, a text that needs 60 leaves it at 80 and one
    // that needs 102 raises it to 102.
    if (m_room >= 0)
        m_room = qMax(m_room, QFontMetrics(font()).horizontalAdvance(m_text) + 2);
    updateGeometry();
    update();
}

void ElidedLabel::keepRoomFor(const QStringList &texts)
{
    const QFontMetrics fm(font());
    // Counts the present text too, so even an empty list turns the keeping on.
    int room = qMax(m_room, fm.horizontalAdvance(m_text) + 2);
    for (const QString &text : texts)
        room = qMax(room, fm.horizontalAdvance(text) + 2);
    if (room == m_room)
        return;
    m_room = room;
    updateGeometry();
}

void ElidedLabel::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

// Breaks the text at the width into at most m_maxLines lines; an empty text or no width gives
// none. With two lines allowed, the first is broken at a word where possible and the second is all
// that remains, elided.
QStringList ElidedLabel::layoutLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics fm(font());
    QString text = m_text;
    // QTextLayout breaks at the line separator, not at \n. One character replaces one, so
    // positions in the text stay the same.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        if (lines.size() == m_maxLines - 1) {
            // The last allowed line takes the rest of the text, cut to fit.
            QString rest = text.mid(start);
            // The rest is drawn as a single line, so its own breaks become spaces.
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << fm.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space or separator at which the line was broken, which would shift
        // centred or right-aligned text.
        lines << text.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QString ElidedLabel::shownText() const
{
    return layoutLines(width()).join(QLatin1Char('\n'));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    // One line high; the height of wrapped text comes from heightForWidth.
    return {qMax(m_room, fm.horizontalAdvance(m_text) + 2), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    // The label may shrink until just the ellipsis fits.
    return {fm.horizontalAdvance(QStringLiteral("…")) + 2, fm.height()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QFontMetrics fm(font());
    // An empty text still takes one line, so a row does not collapse.
    return fm.height() * qMax<qsizetype>(1, layoutLines(width).size());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    p.setFont(font());
    const QFontMetrics fm(font());
    const QStringList lines = layoutLines(width());
    const int total = fm.height() * int(lines.size());
    // Centres the lines as a block: two lines of 18 in a height of 60 start at 12 and 30. Without
    // AlignVCenter they start at the top.
    int y = (m_alignment & Qt::AlignVCenter) ? (height() - total) / 2 : 0;
    for (const QString &line : lines) {
        p.drawText(QRect(0, y, width(), fm.height()), int((m_alignment & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter),
                   line);
        y += fm.height();
    }
}

void ElidedLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

PlainLabel *PlainLabel::centred(QWidget *parent, int pixelSize, int weight)
{
    auto *label = new PlainLabel(parent);
    label->setFont(AppTheme::font(pixelSize, weight));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}
