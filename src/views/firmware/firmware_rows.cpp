/*
 * Draws one row of the firmware list as a rounded card with an icon at its right edge and, for the
 * two highlighted kinds, another at its left. The texts and the badge are child labels placed by a
 * layout, while card, hover veil, outline and icons are painted by hand in paintEvent. The layout
 * margins keep free the strips the icons are painted into, so the constructor and paintEvent must
 * go on using the same constants. Hover lives in a flag that the enter and leave handlers set
 * before they ask for a repaint.
 */
#include "views/firmware/firmware_rows.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {
constexpr int kIconSize = 24;
constexpr int kPadding = 16;
constexpr int kIconGap = 16;

QColor betaOrange()
{
    return QColor(0xFF9800);
}
} // namespace

FirmwareRow::FirmwareRow(Kind kind, const QString &title, const QString &subtitle, bool beta, QWidget *parent)
    : QAbstractButton(parent), m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);

    auto *row = new QHBoxLayout(this);
    // Room for the painted icon: 16 + 24 + 16 = 56 before the text when there is a leading icon,
    // 16 when there is none. The right margin is 56 for each kind, as all of them have a trailing
    // icon.
    const int left = kPadding + (leadingIcon().isEmpty() ? 0 : kIconSize + kIconGap);
    row->setContentsMargins(left, 12, kPadding + kIconSize + kIconGap, 12);
    row->setSpacing(10);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PlainLabel(title, this);
    m_title->setFont(AppTheme::font(16, QFont::Bold));
    // The label lets the mouse through, so a click on the text reaches the button itself.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(m_title);
    if (!subtitle.isEmpty()) {
        m_subtitle = new PlainLabel(subtitle, this);
        m_subtitle->setFont(AppTheme::font(13));
        m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(m_subtitle);
    }
    row->addLayout(texts);
    if (beta) {
        m_badge = new QLabel(QStringLiteral("BETA"), this);
        m_badge->setObjectName(QStringLiteral("betaBadge"));
        m_badge->setTextFormat(Qt::PlainText);
        m_badge->setFont(AppTheme::font(10, QFont::Bold));
        m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: white; border-radius: 4px; padding: 2px 6px; }")
                                   .arg(betaOrange().name()));
        m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_badge, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, so the badge stays next to the text.
    row->addStretch(1);
}

QString FirmwareRow::titleText() const
{
    return m_title->text();
}

bool FirmwareRow::hasBetaBadge() const
{
    return m_badge != nullptr;
}

QString FirmwareRow::leadingIcon() const
{
    switch (m_kind) {
    case Kind::archive: return {};
    case Kind::bleOffer: return QStringLiteral("bluetooth");
    case Kind::browse: return QStringLiteral("folder_open");
    }
    return {};
}

QString FirmwareRow::trailingIcon() const
{
    return m_kind == Kind::archive ? QStringLiteral("download") : QStringLiteral("arrow_forward");
}

QSize FirmwareRow::sizeHint() const
{
    const QSize inner = layout() ? layout()->sizeHint() : QSize(200, 40);
    // The floor keeps a row with only a title 56 high; minimumSizeHint returns the same size.
    return {std::max(inner.width(), 240), std::max(inner.height(), 56)};
}

void FirmwareRow::paintEvent(QPaintEvent *)
{
    const AppColors &c = AppTheme::colors();
    QPainter p(this);
    const QRectF card(rect());
    const bool highlighted = m_kind != Kind::archive;
    QColor fill = c.surface;
    if (highlighted) {
        fill = c.primary;
        fill.setAlphaF(c.isDark ? 0.22 : 0.10);
    }
    RoundedPanel::paint(p, card, {fill, {}});
    if (m_hover || isDown()) {
        // Pressed wins over hovered: 10 percent while down, 5 with only the pointer over the row.
        QColor veil = c.onSurface;
        veil.setAlphaF(isDown() ? 0.10 : 0.05);
        RoundedPanel::paint(p, card, {veil, {}});
    }
    // The outline over the veil: a pressed row keeps its line.
    RoundedPanel::paint(p, card, {{}, hasFocus() ? c.primary : c.outlineVariant, hasFocus() ? 2.0 : 1.0});

    const qreal dpr = devicePixelRatioF();
    const int y = (height() - kIconSize) / 2;
    if (const QString lead = leadingIcon(); !lead.isEmpty())
        p.drawPixmap(kPadding, y, Icons::pixmap(lead, c.primary, kIconSize, dpr));
    // In a row 400 wide the icon starts at 400 - 16 - 24 = 360, inside the right margin that
    // begins at 344.
    p.drawPixmap(width() - kPadding - kIconSize, y,
                 Icons::pixmap(trailingIcon(), highlighted ? c.primary : c.onSurfaceVariant, kIconSize, dpr));
}

void FirmwareRow::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FirmwareRow::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}
