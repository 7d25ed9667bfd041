#pragma once

#include <QStyledItemDelegate>

// Paints one flight of the flights list as a card: the number in a round
// badge, duration, height and motor time, the subtitle and a chevron.
class FlightRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // badgeColumnRole: the width of the widest badge of the list, so that the
    // texts of every row start at the same place.
    enum Role { rowRole = Qt::UserRole + 1, stripeRole, badgeColumnRole };

    static constexpr int kRowHeight = 76;
    static constexpr int kGap = 8;
    // A round badge; a longer number stretches it.
    static constexpr int kBadge = 42;

    static QFont badgeFont(const QString &number);
    // The badge that holds the number whole.
    static int badgeWidth(const QString &number);

    using QStyledItemDelegate::QStyledItemDelegate;

    // The card colour of a firmware class 5 row by its stripe flag.
    static QColor stripeColor(bool dark, bool stripe);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
