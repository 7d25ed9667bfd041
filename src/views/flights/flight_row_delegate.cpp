#include "views/flights/flight_row_delegate.h"

#include "views/flights/flight_rules.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/rounded_panel.h"

#include <QPainter>

namespace {
constexpr int kBadge = FlightRowDelegate::kBadge;
constexpr int kBadgePadding = 10;
constexpr int kIcon = 18;

// Draws an icon and its text from x on the line centred at y; returns the x after them.
int iconAndText(QPainter &p, int x, int centreY, const QString &icon, const QColor &iconColor, const QString &text,
                const QColor &textColor, qreal dpr)
{
    p.drawPixmap(QRect(x, centreY - kIcon / 2, kIcon, kIcon), Icons::pixmap(icon, iconColor, kIcon, dpr));
    x += kIcon + 6;
    p.setPen(textColor);
    const int w = p.fontMetrics().horizontalAdvance(text);
    p.drawText(QRect(x, centreY - 12, w + 2, 24), Qt::AlignLeft | Qt::AlignVCenter, text);
    return x + w + 22;
}
} // namespace

QColor FlightRowDelegate::stripeColor(bool dark, bool stripe)
{
    if (dark)
        return stripe ? QColor::fromRgba(0xFF1D4ED8) : QColor::fromRgba(0xFF1E3A8A);
    return stripe ? QColor::fromRgba(0xFFCBD5E1) : QColor::fromRgba(0xFFE2E8F0);
}

QFont FlightRowDelegate::badgeFont(const QString &number)
{
    return AppTheme::font(number.size() > 3 ? 13 : 15, QFont::Bold);
}

int FlightRowDelegate::badgeWidth(const QString &number)
{
    return qMax(kBadge, QFontMetrics(badgeFont(number)).horizontalAdvance(number) + 2 * kBadgePadding);
}

QSize FlightRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width() > 0 ? option.rect.width() : 400, kRowHeight + kGap};
}

void FlightRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AppColors &c = AppTheme::colors();
    const FlightListRow row = index.data(rowRole).value<FlightListRow>();
    const bool classFive = FlightRules::isClassFive(row);
    const bool stripe = index.data(stripeRole).toBool();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card(option.rect.adjusted(0, kGap / 2, 0, -kGap / 2));
    RoundedPanel::paint(p, card, {classFive ? stripeColor(c.isDark, stripe) : c.surface, c.outlineVariant});
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = c.onSurface;
        hover.setAlpha(14);
        RoundedPanel::paint(p, card, {hover, {}});
    }

    const int left = option.rect.left() + 16;
    const int midY = int(card.center().y());

    // The number whole in its badge, centred in the list's badge column.
    const QString number = row.value(QStringLiteral("FLTnum"), QStringLiteral("?"));
    const int badgeW = badgeWidth(number);
    const int column = qMax(badgeW, index.data(badgeColumnRole).toInt());
    const QRectF badge(left + (column - badgeW) / 2.0, midY - kBadge / 2.0, badgeW, kBadge);
    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawRoundedRect(badge, kBadge / 2.0, kBadge / 2.0);
    p.setFont(badgeFont(number));
    p.setPen(c.onPrimary);
    p.drawText(badge, Qt::AlignCenter, number);

    // Title line and subtitle.
    const QColor text = c.onSurface;
    const QColor muted = c.onSurfaceVariant;
    const int textLeft = left + column + 16;
    const int chevronLeft = option.rect.right() - 16 - 24;
    const QString sub = FlightRules::subtitle(row);
    const int titleY = sub.isEmpty() ? midY : midY - 11;
    p.setFont(AppTheme::font(15, QFont::DemiBold));
    int x = textLeft;
    x = iconAndText(p, x, titleY, QStringLiteral("timer"), muted,
                    FlightRules::formatDuration(row.contains(QStringLiteral("flight_mins"))
                                                       ? std::optional<QString>(row.value(QStringLiteral("flight_mins")))
                                                       : std::nullopt,
                                                   row.contains(QStringLiteral("flight_secs"))
                                                       ? std::optional<QString>(row.value(QStringLiteral("flight_secs")))
                                                       : std::nullopt),
                    text, dpr);
    x = iconAndText(p, x, titleY, QStringLiteral("height"), muted,
                    FlightRules::formatHeight(row.contains(QStringLiteral("F5J_height"))
                                                     ? std::optional<QString>(row.value(QStringLiteral("F5J_height")))
                                                     : std::nullopt),
                    text, dpr);
    if (const auto motor = FlightRules::motorSeconds(row))
        iconAndText(p, x, titleY, QStringLiteral("mode_fan"), muted, QString::number(*motor) + u's', text, dpr);
    if (!sub.isEmpty()) {
        p.setFont(AppTheme::font(12));
        p.setPen(muted);
        const QRect subRect(textLeft, midY + 2, chevronLeft - textLeft - 8, 20);
        p.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(sub, Qt::ElideRight, subRect.width()));
    }

    p.drawPixmap(QRect(chevronLeft, midY - 12, 24, 24), Icons::pixmap(QStringLiteral("chevron_right"), muted, 24, dpr));
    p.restore();
}
