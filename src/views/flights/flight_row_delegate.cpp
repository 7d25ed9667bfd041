/*
 * Measures and draws one flight as a card with a number badge, a line of icon and text pairs, an
 * optional subtitle and a chevron. layout turns a row and its rectangle into finished positions
 * and shortened texts without painting, and paint only draws that result in the theme's colours.
 * Fonts must therefore be the same in both, or texts would no longer fit the places measured for
 * them.
 */
#include "views/flights/flight_row_delegate.h"

#include "flows/flights/flight_rules.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/rounded_panel.h"

#include <QPainter>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {
constexpr int kBadge = FlightRowDelegate::kBadge;
constexpr int kBadgeColumn = FlightRowDelegate::kBadgeColumn;
constexpr int kBadgePadding = 10;
constexpr int kIcon = 18;
constexpr int kIconGap = 6;
constexpr int kItemGap = 22;

QFont titleFont()
{
    return AppTheme::font(15, QFont::DemiBold);
}

QFont subtitleFont()
{
    return AppTheme::font(12);
}

std::optional<QString> field(const FlightListRow &row, const QString &key)
{
    const auto it = row.constFind(key);
    return it == row.constEnd() ? std::nullopt : std::optional<QString>(*it);
}
} // namespace

QColor FlightRowDelegate::stripeColor(bool dark, bool stripe)
{
    if (dark)
        return stripe ? QColor::fromRgba(0xFF1D4ED8) : QColor::fromRgba(0xFF1E3A8A);
    return stripe ? QColor::fromRgba(0xFFCBD5E1) : QColor::fromRgba(0xFFE2E8F0);
}

// Numbers of more than three characters get the smaller size, so that more of them fits the badge.
QFont FlightRowDelegate::badgeFont(const QString &number)
{
    return AppTheme::font(number.size() > 3 ? 13 : 15, QFont::Bold);
}

FlightRowDelegate::Layout FlightRowDelegate::layout(const FlightListRow &row, const QRect &rect)
{
    Layout l;
    // Each row gives up half the gap at its top and half at its bottom, which together separate
    // two neighbouring cards.
    l.card = QRectF(rect.adjusted(0, kGap / 2, 0, -kGap / 2));
    const int left = rect.left() + 16;
    const int midY = int(l.card.center().y());

    // The number in its badge, centred in the badge column; cut when wider.
    const QString number = FlightRules::flightNumberText(field(row, QStringLiteral("FLTnum")));
    const QFontMetrics badgeMetrics(badgeFont(number));
    l.badgeText = badgeMetrics.elidedText(number, Qt::ElideRight, kBadgeColumn - 2 * kBadgePadding);
    // At least kBadge wide, so a short number gets a circle, and at most the column, so the texts
    // of all rows start at the same x.
    const int badgeW =
        std::clamp(badgeMetrics.horizontalAdvance(l.badgeText) + 2 * kBadgePadding, kBadge, kBadgeColumn);
    l.badge = QRectF(left + (kBadgeColumn - badgeW) / 2.0, midY - kBadge / 2.0, badgeW, kBadge);

    l.chevron = QRect(rect.right() - 16 - 24, midY - 12, 24, 24);
    const int textLeft = left + kBadgeColumn + 16;
    // The chevron icon has room of its own around its glyph.
    const int right = l.chevron.left() - 4;
    const QString sub = FlightRules::subtitle(row);
    // Without a subtitle the title sits in the middle of the card; with one it moves up to make
    // room.
    const int titleY = sub.isEmpty() ? midY : midY - 11;

    std::vector<std::pair<QString, QString>> items{
        {QStringLiteral("timer"),
         FlightRules::formatDuration(field(row, QStringLiteral("flight_mins")), field(row, QStringLiteral("flight_secs")))},
        {QStringLiteral("height"), FlightRules::formatHeight(field(row, QStringLiteral("F5J_height")))},
    };
    if (const auto motor = FlightRules::motorSeconds(row))
        items.emplace_back(QStringLiteral("mode_fan"), QString::number(*motor) + u's');
    const QFontMetrics titleMetrics(titleFont());
    int x = textLeft;
    // Items are placed left to right until the room runs out. One starting at x 100 has its text
    // at 100 + 18 + 6 = 124; if that is 40 wide, the next starts at 124 + 40 + 22 = 186.
    for (const auto &[icon, text] : items) {
        const int textX = x + kIcon + kIconGap;
        // Two pixels of slack after the text, as drawn, stay before the chevron's margin too.
        const QString shown = titleMetrics.elidedText(text, Qt::ElideRight, right - textX - 2);
        // No room for even a shortened text: this item and those after it are left out.
        if (right - textX - 2 <= 0 || shown.isEmpty())
            break;
        const int w = titleMetrics.horizontalAdvance(shown);
        l.title.append({icon, QRect(x, titleY - kIcon / 2, kIcon, kIcon), QRect(textX, titleY - 12, w + 2, 24), shown});
        // A shortened text has used up the room, so it is the last one.
        if (shown != text)
            break;
        x = textX + w + kItemGap;
    }

    if (!sub.isEmpty()) {
        // The width is kept from going below 0 in a very narrow row.
        l.subtitleRect = QRect(textLeft, midY + 2, std::max(0, right - textLeft), 20);
        l.subtitle = QFontMetrics(subtitleFont()).elidedText(sub, Qt::ElideRight, l.subtitleRect.width());
    }
    return l;
}

QSize FlightRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The width may still be unset when the size is asked for, and 400 is used then. The height is
    // the same for every row, which the list's uniform item sizes rely on.
    return {option.rect.width() > 0 ? option.rect.width() : 400, kRowHeight + kGap};
}

void FlightRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AppColors &c = AppTheme::colors();
    const FlightListRow row = index.data(rowRole).value<FlightListRow>();
    const bool classFive = FlightRules::isClassFive(row);
    const bool stripe = index.data(stripeRole).toBool();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const Layout l = layout(row, option.rect);

    QPainter &p = *painter;
    // The view uses one painter for all its rows, so pen, brush and font are put back at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    RoundedPanel::paint(p, l.card, {classFive ? stripeColor(c.isDark, stripe) : c.surface, c.outlineVariant});
    if (option.state & QStyle::State_MouseOver) {
        // A faint layer, alpha 14 of 255, so the card's own colour stays visible under the mouse.
        QColor hover = c.onSurface;
        hover.setAlpha(14);
        RoundedPanel::paint(p, l.card, {hover, {}});
    }

    p.setPen(Qt::NoPen);
    p.setBrush(c.primary);
    p.drawRoundedRect(l.badge, kBadge / 2.0, kBadge / 2.0);
    // Chosen by the full number, as in layout, and not by the shortened text: "12345" cut to three
    // characters would otherwise get the larger font than the one it was measured with.
    p.setFont(badgeFont(FlightRules::flightNumberText(field(row, QStringLiteral("FLTnum")))));
    p.setPen(c.onPrimary);
    p.drawText(l.badge, Qt::AlignCenter, l.badgeText);

    const QColor muted = c.onSurfaceVariant;
    p.setFont(titleFont());
    for (const TitleItem &item : l.title) {
        p.drawPixmap(item.iconRect, Icons::pixmap(item.icon, muted, kIcon, dpr));
        p.setPen(c.onSurface);
        p.drawText(item.textRect, Qt::AlignLeft | Qt::AlignVCenter, item.text);
    }
    if (!l.subtitle.isEmpty()) {
        p.setFont(subtitleFont());
        p.setPen(muted);
        p.drawText(l.subtitleRect, Qt::AlignLeft | Qt::AlignVCenter, l.subtitle);
    }

    p.drawPixmap(l.chevron, Icons::pixmap(QStringLiteral("chevron_right"), muted, 24, dpr));
    p.restore();
}
