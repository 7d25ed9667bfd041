/*
 * Lays out one settings row: an icon, a title over an optional subtitle, and whatever widget
 * setTrailing appends. The setters write straight into the labels, while the icon name is kept in
 * m_icon because its pixmap has to be drawn again in new colours. refreshColors does that drawing
 * and runs from the constructor, on a new icon name and on a palette change.
 */
#include "views/settings/settings_tile.h"

#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kIconSize = 24;
}

SettingsTile::SettingsTile(QWidget *parent) : Card(parent)
{
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(20, 14, 16, 14);
    m_row->setSpacing(16);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(kIconSize, kIconSize);
    m_row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PlainLabel(this);
    m_title->setObjectName(QStringLiteral("tileTitle"));
    m_title->setFont(AppTheme::font(15, QFont::DemiBold));
    m_title->setWordWrap(true);
    texts->addWidget(m_title);
    m_subtitle = new PlainLabel(this);
    m_subtitle->setObjectName(QStringLiteral("tileSubtitle"));
    m_subtitle->setFont(AppTheme::font(14));
    m_subtitle->setWordWrap(true);
    m_subtitle->hide();
    texts->addWidget(m_subtitle);
    // The texts take the spare width, which pushes a trailing widget to the right edge.
    m_row->addLayout(texts, 1);
    setMinimumHeight(68);
    refreshColors();
}

void SettingsTile::setIconName(const QString &name)
{
    if (name == m_icon)
        return;
    m_icon = name;
    refreshColors();
}

void SettingsTile::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString SettingsTile::title() const
{
    return m_title->text();
}

void SettingsTile::setSubtitle(const QString &subtitle, bool small)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setFont(AppTheme::font(small ? 12 : 14));
    // An empty subtitle is hidden rather than left blank, so it takes no height and the title
    // stands alone.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QString SettingsTile::subtitle() const
{
    return m_subtitle->text();
}

void SettingsTile::setTrailing(QWidget *widget)
{
    widget->setParent(this);
    // Each call appends to the row; a control added earlier stays where it is.
    m_row->addWidget(widget, 0, Qt::AlignVCenter);
}

void SettingsTile::refreshColors()
{
    const AppColors &c = AppTheme::colors();
    // Without a name the pixmap is cleared, but the label keeps its fixed 24 pixels, so the title
    // does not move.
    m_iconLabel->setPixmap(m_icon.isEmpty() ? QPixmap() : Icons::pixmap(m_icon, c.primary, kIconSize, devicePixelRatioF()));
    QPalette palette = m_subtitle->palette();
    palette.setColor(QPalette::WindowText, c.onSurfaceVariant);
    m_subtitle->setPalette(palette);
    update();
}

void SettingsTile::changeEvent(QEvent *event)
{
    // The pixmap and the subtitle's colour were computed from the old theme. Setting the
    // subtitle's palette changes the child alone, so this handler does not trigger itself.
    if (event->type() == QEvent::PaletteChange)
        refreshColors();
    Card::changeEvent(event);
}
