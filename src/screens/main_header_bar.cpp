/*
 * Builds a painted title band whose widgets are created once and afterwards only adjusted. The
 * owner pushes state in through setWide() and setFirmwareVersion(), while a click on the
 * information button goes out as infoRequested().
 */
#include "screens/main_header_bar.h"

#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/plain_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

MainHeaderBar::MainHeaderBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mainHeaderBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 12, 10);
    row->setSpacing(12);

    m_title = new QLabel(QStringLiteral("Altrova"), this);
    m_title->setTextFormat(Qt::PlainText);
    QPalette white = m_title->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(white);
    row->addWidget(m_title);
    // The stretch takes the spare width, which keeps the firmware text and the button at the right
    // edge.
    row->addStretch(1);

    m_firmware = new ElidedLabel(this);
    m_firmware->setObjectName(QStringLiteral("firmwareVersion"));
    m_firmware->setFont(AppTheme::font(13, QFont::Medium));
    m_firmware->setColor(QColor(255, 255, 255, 179));
    m_firmware->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_firmware->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_firmware->hide();
    row->addWidget(m_firmware, 0);

    m_info = new IconButton(QStringLiteral("info"), this);
    m_info->setObjectName(QStringLiteral("appInfoButton"));
    m_info->setColor(Qt::white);
    m_info->setToolTip(QStringLiteral("App Info"));
    m_info->setAccessibleName(QStringLiteral("App Info"));
    connect(m_info, &IconButton::clicked, this, &MainHeaderBar::infoRequested);
    row->addWidget(m_info);

    // Gives the title its first font and replaces the row margins set above, so it must come after
    // both the title and the layout exist.
    setWide(true);
}

void MainHeaderBar::setWide(bool wide)
{
    const int size = wide ? kWideTitleSize : kNarrowTitleSize;
    m_title->setFont(AppTheme::titleFont(size));
    // Order is left, top, right, bottom: 24, 12, 16, 12 when wide and 16, 8, 8, 8 when narrow.
    layout()->setContentsMargins(wide ? 24 : 16, wide ? 12 : 8, wide ? 16 : 8, wide ? 12 : 8);
    updateGeometry();
}

void MainHeaderBar::setFirmwareVersion(const std::optional<QString> &version)
{
    // No version clears the text and hides the label; an empty but present version leaves it
    // visible.
    m_firmware->setText(version.value_or(QString()));
    m_firmware->setVisible(version.has_value());
}

void MainHeaderBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AppTheme::colors().header);
}
