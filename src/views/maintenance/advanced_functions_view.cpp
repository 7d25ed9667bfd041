/*
 * Lays out the technicians' page: a back button with the title, an orange notice and two upload
 * cards. It uploads nothing itself but reports taps through the two callbacks given to the
 * constructor, and the owner switches the cards on or off with setUploadsActive(). Texts and the
 * notice's text colour are set by retranslate() and refreshColors(), which run at the end of
 * construction and again when the language or the palette changes.
 */
#include "views/maintenance/advanced_functions_view.h"

#include "l10n/app_localizations.h"
#include "views/maintenance/action_card.h"
#include "views/maintenance/maintenance_dialogs.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The orange box around the technical-support notice.
PanelLook warningLook()
{
    // The same orange serves twice: nearly transparent for the fill, with a higher alpha on a dark
    // theme, and at full strength for the outline.
    QColor fill = maintenanceWarningColor();
    fill.setAlpha(AppTheme::colors().isDark ? 40 : 28);
    return {fill, maintenanceWarningColor(), 1.0, 10};
}
} // namespace

// Both callbacks must be set. They are copied into the click handlers and called without a check,
// and calling an empty std::function throws.
AdvancedFunctionsView::AdvancedFunctionsView(std::function<void()> onBack, std::function<void(bool)> onUpload,
                                             QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("advancedFunctionsView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *back = new IconButton(QStringLiteral("arrow_back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &IconButton::clicked, this, [onBack] { onBack(); });
    header->addWidget(back);
    m_title = new PlainLabel(this);
    m_title->setObjectName(QStringLiteral("advancedTitle"));
    m_title->setFont(AppTheme::font(24, QFont::DemiBold));
    header->addWidget(m_title, 1);
    column->addLayout(header);

    auto *banner = new RoundedPanel(this);
    banner->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Passes the function, not its result, so the look can be worked out again for another theme.
    banner->setLook(warningLook);
    banner->setObjectName(QStringLiteral("advancedBanner"));
    auto *bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(14, 12, 14, 12);
    bannerRow->setSpacing(12);
    auto *icon = new QLabel(banner);
    icon->setFixedSize(24, 24);
    icon->setPixmap(Icons::pixmap(QStringLiteral("warning"), maintenanceWarningColor(), 24, devicePixelRatioF()));
    bannerRow->addWidget(icon, 0, Qt::AlignVCenter);
    m_bannerText = new PlainLabel(banner);
    m_bannerText->setObjectName(QStringLiteral("bannerText"));
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(AppTheme::font(14, QFont::Medium));
    bannerRow->addWidget(m_bannerText, 1);
    column->addWidget(banner);
    column->addSpacing(4);

    m_firmwareCard = new ActionCard(QStringLiteral("upload_file"), this);
    m_firmwareCard->setObjectName(QStringLiteral("uploadFirmwareCard"));
    // The flag tells the owner which image is meant: false for the firmware, true for the web UI.
    connect(m_firmwareCard, &ActionCard::activated, this, [onUpload] { onUpload(false); });
    column->addWidget(m_firmwareCard);
    m_uiCard = new ActionCard(QStringLiteral("browser_updated"), this);
    m_uiCard->setObjectName(QStringLiteral("uploadUiCard"));
    connect(m_uiCard, &ActionCard::activated, this, [onUpload] { onUpload(true); });
    column->addWidget(m_uiCard);
    // Takes up the spare height, so the cards stay together at the top.
    column->addStretch(1);
    // These two calls use the title, the notice text and both cards, so they must follow the
    // creation of all of them.
    retranslate();
    refreshColors();
}

void AdvancedFunctionsView::refreshColors()
{
    // The changed palette goes to the label alone. Setting it on the view would send the view
    // another PaletteChange and run this method again.
    QPalette orange = m_bannerText->palette();
    // A deeper orange on the light page keeps the text readable.
    orange.setColor(QPalette::WindowText, AppTheme::colors().isDark ? maintenanceWarningColor() : QColor(0xE65100));
    m_bannerText->setPalette(orange);
}

// An ActionCard starts out active, so the owner has to pass false here for as long as the uploads
// have no action.
void AdvancedFunctionsView::setUploadsActive(bool active)
{
    m_firmwareCard->setActive(active);
    m_uiCard->setActive(active);
}

void AdvancedFunctionsView::retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    m_title->setText(t.advancedFunctions());
    m_bannerText->setText(t.advancedFunctionsBanner());
    m_firmwareCard->setTitle(t.uploadFirmware());
    m_uiCard->setTitle(t.uploadUiFirmware());
}

void AdvancedFunctionsView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    else if (event->type() == QEvent::PaletteChange)
        refreshColors();
    QWidget::changeEvent(event);
}
