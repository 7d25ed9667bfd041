/*
 * Draws and wires the small widgets of the tab. The divider, the badge and the row's highlight
 * read the theme each time they paint, while the row's place text and chevron keep the colours
 * given by restyle() until it is called again. A row reports a choice, by mouse or key alike,
 * through the callback it was built with. The dialog ends with Accepted or Rejected, and code()
 * returns the field's text in either case, so the result has to be looked at first.
 */
#include "views/competition/competition_parts.h"

#include "l10n/app_localizations.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace CompetitionParts {

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(1);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), AppTheme::colors().outlineVariant);
}

void setTextColor(QWidget *w, const QColor &color)
{
    // Works on a copy of the widget's palette, so the roles other than WindowText stay as they
    // were.
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

TrophyBadge::TrophyBadge(QWidget *parent) : QWidget(parent)
{
    setFixedSize(40, 40);
}

void TrophyBadge::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c.indicator);
    p.drawEllipse(rect());
    const QPixmap icon = Icons::pixmap(QStringLiteral("trophy"), c.onIndicator, 22, devicePixelRatioF());
    // Centred in the 40 pixel badge: 9 + 22 + 9 = 40. A new badge size needs a new offset here.
    p.drawPixmap(QRect(9, 9, 22, 22), icon);
}

CompetitionRow::CompetitionRow(const Competition &competition, std::function<void()> onChoose, QWidget *parent)
    : QWidget(parent), m_onChoose(std::move(onChoose))
{
    setObjectName(QStringLiteral("competitionRow"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt send the hover events that event() turns into repaints.
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);
    row->addWidget(new TrophyBadge(this), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new ElidedLabel(competition.name, this);
    name->setObjectName(QStringLiteral("competitionName"));
    name->setMaxLines(2);
    name->setFont(AppTheme::font(15, QFont::Bold));
    texts->addWidget(name);
    m_place = new PlainLabel(competition.location + QStringLiteral(" - ") + competition.date, this);
    m_place->setObjectName(QStringLiteral("competitionPlace"));
    m_place->setFont(AppTheme::font(13));
    texts->addWidget(m_place);
    row->addLayout(texts, 1);
    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(20, 20);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Comes last, because it needs both m_place and m_chevron to exist.
    restyle();
}

void CompetitionRow::restyle()
{
    const QColor muted = AppTheme::colors().onSurfaceVariant;
    setTextColor(m_place, muted);
    m_chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron_right"), muted, 20, devicePixelRatioF()));
}

void CompetitionRow::paintEvent(QPaintEvent *)
{
    if (!underMouse() && !hasFocus())
        return;
    QColor state = AppTheme::colors().onSurface;
    // Focus wins over hover when both apply: alpha 20 of 255 is about 8 %, 12 about 5 %.
    state.setAlpha(hasFocus() ? 20 : 12);
    QPainter(this).fillRect(rect(), state);
}

void CompetitionRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The release still arrives here after a press in the row and a drag out of it; the position
    // test lets that drag cancel the choice.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        auto onChoose = m_onChoose; // choosing may end with the rows made again
        onChoose();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CompetitionRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        // Copied as in mouseReleaseEvent: the call may delete this row, so no member is used after
        // it.
        auto onChoose = m_onChoose;
        onChoose();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool CompetitionRow::event(QEvent *event)
{
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QWidget::event(event);
}

CompetitionCodeDialog::CompetitionCodeDialog(QWidget *anyWidget) : AppDialog(anyWidget)
{
    const AppLocalizations &t = AppLocalizations::of(anyWidget);
    setObjectName(QStringLiteral("competitionCodeDialog"));
    setMaximumCardWidth(480);
    setTitle(t.scanQrTitle());
    setTitleIcon(QStringLiteral("trophy"), AppTheme::colors().primary);
    m_field = new TextField(t.qrCodeLabel(), card());
    m_field->setObjectName(QStringLiteral("competitionCodeField"));
    contentLayout()->addWidget(m_field);
    // Enter ends the dialog as the confirm button does, even with an empty field.
    connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { done(Accepted); });
    addAction(t.cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
    addAction(t.confirm(), Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("confirmButton"));
}

QString CompetitionCodeDialog::code() const
{
    // " AB12 " gives "AB12"; a field with nothing but spaces gives an empty string.
    return m_field->lineEdit()->text().trimmed();
}

void CompetitionCodeDialog::open()
{
    AppDialog::open();
    m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
}

} // namespace CompetitionParts
