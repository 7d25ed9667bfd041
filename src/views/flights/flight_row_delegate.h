#pragma once

#include "utils/bin/flight_list_csv.h"

#include <QList>
#include <QRect>
#include <QStyledItemDelegate>

// Paints one flight of the flights list as a card: the number in a round
// badge, duration, height and motor time, the subtitle and a chevron.
class FlightRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role { rowRole = Qt::UserRole + 1, stripeRole };

    static constexpr int kRowHeight = 76;
    static constexpr int kGap = 8;
    // A round badge; a longer number stretches it up to the badge column.
    static constexpr int kBadge = 42;
    // The badge column of every row, whatever its number: the texts of every
    // row start at the same place; four digits fit whole, a longer number is cut.
    static constexpr int kBadgeColumn = 54;

    // One item of the title line: its icon and its text as drawn.
    struct TitleItem {
        QString icon;
        QRect iconRect;
        QRect textRect;
        QString text;
    };
    // Where a row's parts go, their texts cut with an ellipsis where they do not fit.
    struct Layout {
        QRectF card;
        QRectF badge;
        QString badgeText;
        // Duration, height and motor time, as far as there is room before the chevron.
        QList<TitleItem> title;
        QRect subtitleRect;
        QString subtitle;
        QRect chevron;
    };

    static QFont badgeFont(const QString &number);
    static Layout layout(const FlightListRow &row, const QRect &rect);

    using QStyledItemDelegate::QStyledItemDelegate;

    // The card colour of a firmware class 5 row by its stripe flag.
    static QColor stripeColor(bool dark, bool stripe);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
