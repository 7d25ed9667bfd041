/*
 * Turns the loggers found on the network and over Bluetooth into rows, keeps them in a list model,
 * paints them and reports which one was tapped. HomeDeviceRow::of settles a row's texts and key up
 * front, so the delegate works from model roles alone and knows nothing of the device records.
 * setRows swaps the whole list at once, and the view asks for sizes and paints from the new rows.
 * A tap or a key press leaves the list as a row key, which rowByKey turns back into the row and
 * its device.
 */
#include "views/home/home_device_list.h"

#include "views/home/bluetooth_logo.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/rounded_panel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

// Stands outside the unnamed namespace because Q_INIT_RESOURCE can't be used inside a namespace.
static void initImageResources()
{
    // The static makes the lambda run on the first call and not again, however many pictures are
    // drawn.
    static const bool done = [] {
        Q_INIT_RESOURCE(images);
        return true;
    }();
    (void)done;
}

namespace {
constexpr int kLeading = 40;
constexpr int kBadge = 16;
// The pattern in avShortId spells this word out again, so the two have to change together.
const QString kProductWord = QStringLiteral("Altrova");
// Serves as the chip's text and as the subtitle of a Bluetooth recovery row; paint() compares
// against it to pick the subtitle colour.
const QString kRecoveryChip = QStringLiteral("RECOVERY");

QColor amber()
{
    return QColor::fromRgba(0xFFFFC107);
}

bool isSet(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The Wi-Fi picture in one colour, sharp at the device's pixel ratio.
QPixmap wifiPicture(const QColor &color, int size, qreal dpr)
{
    // Has to come before the renderer opens the ":/" path, which can't be found until the resource
    // is registered.
    initImageResources();
    // Size 24 at a ratio of 1.5 gives 36 real pixels; the lower bound of 1 keeps the pixmap from
    // being null.
    const int px = qMax(1, qRound(size * dpr));
    QPixmap result(px, px);
    result.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/assets/images/wifi_icon.svg"));
    // If the picture can't be loaded, the result stays fully transparent but keeps its size.
    if (renderer.isValid()) {
        QPainter p(&result);
        p.setRenderHint(QPainter::Antialiasing);
        QSizeF fitted = renderer.defaultSize();
        // Fits the picture without distortion: a 48 x 36 drawing in 36 pixels becomes 36 x 27 and
        // is centred with 4.5 above and below.
        fitted.scale(px, px, Qt::KeepAspectRatio);
        renderer.render(&p, QRectF(QPointF((px - fitted.width()) / 2, (px - fitted.height()) / 2), fitted));
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints the
        // shape and leaves the rest transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(result.rect(), color);
    }
    // Set after painting, so that the code above could work in real pixels; set earlier, the
    // painter would scale px by the ratio once more.
    result.setDevicePixelRatio(dpr);
    return result;
}
} // namespace

// --- row rules

QString avShortId(const QString &text)
{
    // Takes out the first occurrence wherever it stands, in any case, along with one underscore or
    // space after it.
    static const QRegularExpression product(QStringLiteral("Altrova[_\\s]?"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]+$"));
    QString t = text;
    const QRegularExpressionMatch match = product.match(t);
    if (match.hasMatch())
        t.remove(match.capturedStart(), match.capturedLength());
    t.remove(u':');
    t.remove(u'-');
    // Has to precede the hex test, whose pattern knows capital letters only.
    t = t.toUpper();
    // Six or more hex digits are cut to the last six: "aa:bb:cc:dd:ee:ff" becomes "AV-DDEEFF".
    // Shorter or non-hex text is kept whole: "12ab" gives "AV-12AB" and "Altrova_Club" gives
    // "AV-CLUB".
    if (t.size() > 5 && hex.match(t).hasMatch())
        return QStringLiteral("AV-") + t.right(6);
    if (!t.isEmpty())
        return QStringLiteral("AV-") + t;
    return QStringLiteral("AV");
}

HomeRowTexts lanRowTexts(const DiscoveredDevice &d)
{
    HomeRowTexts texts;
    if (d.isRecovery) {
        // The title comes from the network name, then the display name, then the product word,
        // which avShortId reduces to plain "AV".
        const QString named = isSet(d.ssid) ? *d.ssid : (!d.displayName.isEmpty() ? d.displayName : kProductWord);
        texts.title = avShortId(named);
        texts.subtitle = avShortId(isSet(d.ssid) ? *d.ssid : kProductWord);
        texts.detail = d.ip;
        texts.recovery = true;
        texts.threeLine = true;
        return texts;
    }
    texts.title = d.displayName.isEmpty() ? kProductWord : d.displayName;
    // A known firmware version takes the second line and moves the address to the third. threeLine
    // has to agree with detail, since sizeHint() reads the one and paint() the other.
    const bool hasFirmware = isSet(d.firmwareVersion);
    texts.subtitle = hasFirmware ? *d.firmwareVersion : d.ip;
    texts.detail = hasFirmware ? d.ip : QString();
    texts.threeLine = hasFirmware;
    return texts;
}

HomeRowTexts bleRowTexts(const AvBleDevice &b)
{
    HomeRowTexts texts;
    // Falls from name to macId to label, so an unnamed logger shows the same text as title and as
    // detail.
    texts.title = !b.name.isEmpty() ? b.name : (!b.macId.isEmpty() ? b.macId : b.label);
    texts.recovery = b.fwType == AvBleDevice::kRecoveryFwType;
    texts.subtitle = texts.recovery ? kRecoveryChip
                                    : fwCode(b.fwType) + QString::number(b.fwMajor) + u'.' + QString::number(b.fwMinor);
    texts.detail = !b.macId.isEmpty() ? b.macId : b.label;
    // Holds even if detail turns out empty: a Bluetooth row keeps the tall card.
    texts.threeLine = true;
    return texts;
}

HomeDeviceRow HomeDeviceRow::of(const DiscoveredDevice &device)
{
    HomeDeviceRow row;
    row.kind = Kind::lan;
    // The address is the identity here, so a logger that comes back under another address counts
    // as a different row.
    row.key = QStringLiteral("lan:") + device.ip;
    row.texts = lanRowTexts(device);
    row.lan = device;
    return row;
}

HomeDeviceRow HomeDeviceRow::of(const AvBleDevice &device)
{
    HomeDeviceRow row;
    row.kind = Kind::ble;
    row.key = QStringLiteral("ble:") + device.id;
    row.texts = bleRowTexts(device);
    row.ble = device;
    return row;
}

// --- model

void HomeDevicesModel::setRows(QList<HomeDeviceRow> rows)
{
    // The comparison covers the device records as well as the texts. Skipping equal lists matters
    // because a reset makes the view drop its current row, and with it the keyboard position.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The pointer leads into m_rows and is good until the next setRows(). With duplicate keys the
// first row wins.
const HomeDeviceRow *HomeDevicesModel::rowByKey(const QString &key) const
{
    for (const HomeDeviceRow &row : m_rows) {
        if (row.key == key)
            return &row;
    }
    return nullptr;
}

int HomeDevicesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has rows under the invalid root index only; an item has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HomeDevicesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const HomeDeviceRow &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.texts.title;
    case kindRole:
        return int(row.kind);
    case keyRole:
        return row.key;
    case subtitleRole:
        return row.texts.subtitle;
    case detailRole:
        return row.texts.detail;
    case recoveryRole:
        return row.texts.recovery;
    case threeLineRole:
        return row.texts.threeLine;
    default:
        return {};
    }
}

// --- delegate

QSize HomeDeviceDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int height = index.data(HomeDevicesModel::threeLineRole).toBool() ? kThreeLineHeight : kTwoLineHeight;
    // The gap is part of the item, giving 72 or 88 pixels; 400 stands in while the option carries
    // no width.
    return {option.rect.width() > 0 ? option.rect.width() : 400, height + kGap};
}

void HomeDeviceDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const AppColors &c = AppTheme::colors();
    const auto kind = HomeDeviceRow::Kind(index.data(HomeDevicesModel::kindRole).toInt());
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString subtitle = index.data(HomeDevicesModel::subtitleRole).toString();
    const QString detail = index.data(HomeDevicesModel::detailRole).toString();
    const bool recovery = index.data(HomeDevicesModel::recoveryRole).toBool();
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    QPainter &p = *painter;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Half the gap is cut off at the top and half at the bottom, which leaves 8 pixels between
    // neighbouring cards.
    const QRectF card(option.rect.adjusted(0, kGap / 2, 0, -kGap / 2));
    RoundedPanel::paint(p, card, {c.surface, recovery ? amber() : c.outlineVariant});
    // A second, translucent coat over the card; keyboard focus gets the stronger one, also when
    // the mouse is over the row.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QColor hover = c.onSurface;
        hover.setAlpha(option.state & QStyle::State_HasFocus ? 22 : 14);
        RoundedPanel::paint(p, card, {hover, {}});
    }

    // The leading picture on a tinted plate.
    const int midY = int(card.center().y());
    const QRect lead(option.rect.left() + 14, midY - kLeading / 2, kLeading, kLeading);
    if (kind == HomeDeviceRow::Kind::lan) {
        QColor plate = c.primary;
        plate.setAlpha(c.isDark ? 46 : 28);
        p.setPen(Qt::NoPen);
        p.setBrush(plate);
        p.drawRoundedRect(QRectF(lead), 10, 10);
        p.drawPixmap(QRect(lead.left() + 8, lead.top() + 8, 24, 24), wifiPicture(c.primary, 24, dpr));
    } else {
        const qreal w = BluetoothLogo::widthFor(32);
        BluetoothLogo::paint(p, QPointF(lead.left() + (kLeading - w) / 2, lead.top() + (kLeading - 32) / 2.0), 32);
    }
    if (recovery) {
        // Juts out 5 pixels beyond the top and right edges of the 40 pixel picture area.
        const QRect badge(lead.right() - kBadge + 6, lead.top() - 5, kBadge, kBadge);
        p.setPen(Qt::NoPen);
        p.setBrush(c.surface);
        p.drawEllipse(QRectF(badge).adjusted(1, 2, -1, 0));
        p.drawPixmap(badge, Icons::pixmap(QStringLiteral("warning-fill"), amber(), kBadge, dpr));
    }

    // Title line, then one or two lines below it, centred as a block.
    const QFont titleFont = AppTheme::font(15, QFont::DemiBold);
    const QFont subtitleFont = AppTheme::font(13);
    const QFont detailFont = AppTheme::font(12);
    const int titleH = 20, subtitleH = 18, detailH = 16;
    // 38 pixels for two lines or 55 for three, so the block stays centred on midY in either card
    // height.
    const int blockH = titleH + subtitleH + (detail.isEmpty() ? 0 : detailH + 1);
    int y = midY - blockH / 2;
    const int textLeft = lead.right() + 16;
    const int chevronLeft = option.rect.right() - 14 - 22;
    int titleRight = chevronLeft - 8;

    // The chip is placed before the title is drawn because it moves titleRight: the title is
    // elided to what the chip leaves.
    if (recovery) {
        QFont chipFont = AppTheme::font(10, QFont::Bold);
        chipFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        const QFontMetrics fm(chipFont);
        const int chipW = fm.horizontalAdvance(kRecoveryChip) + 12;
        const QRect chip(titleRight - chipW, y + (titleH - 18) / 2, chipW, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(amber());
        p.drawRoundedRect(QRectF(chip), 4, 4);
        p.setFont(chipFont);
        p.setPen(QColor::fromRgba(0xDE000000));
        p.drawText(chip, Qt::AlignCenter, kRecoveryChip);
        titleRight = chip.left() - 8;
    }
    p.setFont(titleFont);
    p.setPen(c.onSurface);
    const QRect titleRect(textLeft, y, qMax(0, titleRight - textLeft), titleH);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
    y += titleH;

    const int textWidth = qMax(0, chevronLeft - 8 - textLeft);
    p.setFont(subtitleFont);
    // Comparing the text singles out Bluetooth recovery rows; a LAN recovery row has a short id
    // here and keeps the usual colour.
    p.setPen(recovery && subtitle == kRecoveryChip ? QColor::fromRgba(c.isDark ? 0xFFFFCA28 : 0xFFB26A00) : c.onSurfaceVariant);
    p.drawText(QRect(textLeft, y, textWidth, subtitleH), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(subtitle, Qt::ElideRight, textWidth));
    y += subtitleH + 1;
    if (!detail.isEmpty()) {
        QColor muted = c.onSurfaceVariant;
        muted.setAlphaF(0.8);
        p.setFont(detailFont);
        p.setPen(muted);
        p.drawText(QRect(textLeft, y, textWidth, detailH), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(detail, Qt::ElideRight, textWidth));
    }

    p.drawPixmap(QRect(chevronLeft, midY - 11, 22, 22),
                 Icons::pixmap(QStringLiteral("chevron_right"), c.onSurfaceVariant, 22, dpr));
    p.restore();
}

// --- list

HomeDeviceList::HomeDeviceList(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Rows don't stay highlighted after a click, yet the current index still moves, and the
    // keyboard handling relies on that.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);
}

QString HomeDeviceList::keyAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    return index.isValid() ? index.data(HomeDevicesModel::keyRole).toString() : QString();
}

// The base class isn't called, so QListView's own pressed and clicked signals don't fire;
// rowTapped takes their place.
void HomeDeviceList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressedKey = keyAt(event->position().toPoint());
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        setCurrentIndex(index);
    event->accept();
}

void HomeDeviceList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    // Clearing the key on each left release means a later release without its own press can't
    // repeat the tap.
    const QString pressed = std::exchange(m_pressedKey, QString());
    const QString released = keyAt(event->position().toPoint());
    event->accept();
    // Blank space gives an empty key at both ends, and two empty keys would compare equal, hence
    // the first test.
    if (!pressed.isEmpty() && pressed == released)
        emit rowTapped(pressed);
}

void HomeDeviceList::keyPressEvent(QKeyEvent *event)
{
    // Without a current row these keys go on to the base class, as the arrow keys do.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        const QModelIndex index = currentIndex();
        if (index.isValid()) {
            emit rowTapped(index.data(HomeDevicesModel::keyRole).toString());
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}
