// The home view's dialogs: a newly downloaded firmware, a logger in recovery
// firmware, and the connection troubleshooting help.
#include "views/home/home_view.h"

#include "l10n/app_localizations.h"
#include "services/cloud/firmware_update_check.h"
#include "widgets/app_theme.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/rounded_panel.h"
#include "widgets/view_guard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The troubleshooting text is measured at the first width less the second: 560 - 48 = 512 pixels,
// before the scroll bar is taken off.
constexpr int kCardWidth = 560;
constexpr int kCardMargins = 48;

QColor warningOrange()
{
    return QColor::fromRgba(0xFFFF9800);
}

// A rounded box filled with a tint of the primary colour.
PanelLook tipLook()
{
    const AppColors &c = AppTheme::colors();
    QColor fill = c.primary;
    fill.setAlpha(c.isDark ? 40 : 22);
    QColor line = c.primary;
    line.setAlpha(90);
    return {fill, line, 1.0, 10};
}
} // namespace

// The date is taken by value because a coroutine outlives the caller's arguments: the copy lives
// in its frame until the dialog is done.
QCoro::Task<void> HomeView::showFirmwareDownloadDialog(QString shownDate)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, t.firmwareDownloadTitle());
    dialog->setObjectName(QStringLiteral("firmwareDownloadDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(440);
    dialog->setTitleIcon(QStringLiteral("check_circle"), AppTheme::colors().primary);
    dialog->setTitleKind(MessageKind::success);
    dialog->addText(t.firmwareDownloadBody(shownDate))->setObjectName(QStringLiteral("firmwareDownloadText"));
    dialog->addAction(t.ok(), QDialog::Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
    co_await openDialog(dialog);
}

// Opens the maintenance page if the user accepts; a cancel, or a view that is gone by then, ends
// it without further effect.
QCoro::Task<void> HomeView::showRecoveryDialog()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // Has to be made before the await, while the view certainly exists, so that it can tell
    // afterwards whether the view is still there.
    ViewGuard guard(this);
    auto *dialog = new AppDialog(this, t.recoveryModeTitle());
    dialog->setObjectName(QStringLiteral("recoveryDialog"));
    dialog->setBarrierDismissible(false);
    dialog->setMaximumCardWidth(480);
    dialog->setTitleIcon(QStringLiteral("warning"), warningOrange());
    dialog->addText(t.recoveryModeMessage());
    dialog->addAction(t.cancel(), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    AppButton *update = dialog->addAction(t.firmwareUpdate(), QDialog::Accepted);
    update->setObjectName(QStringLiteral("firmwareUpdateButton"));
    update->setAccent(warningOrange());
    update->setFont(AppTheme::font(14, QFont::Bold));
    const int result = co_await openDialog(dialog);
    // The guard is tested before m_onOpenMaintenance because that is a member: reading it after
    // the view was destroyed would touch freed memory. The callback itself may be empty.
    if (result == QDialog::Accepted && guard && m_onOpenMaintenance)
        m_onOpenMaintenance();
}

// Builds one bold title with its explanation below. The parent owns the returned widget; the
// caller still has to place it in a layout and name it.
QWidget *HomeView::troubleshootStep(const QString &title, const QString &body, QWidget *parent)
{
    auto *step = new QWidget(parent);
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(0);
    // The bullet is a label of its own so that a wrapped title continues beside it, not underneath
    // it.
    auto *bullet = new PlainLabel(QStringLiteral("• "), step);
    bullet->setFont(AppTheme::font(14, QFont::Bold));
    // Top alignment keeps the bullet on the first line of a title that wraps.
    titleRow->addWidget(bullet, 0, Qt::AlignTop);
    auto *titleLabel = new PlainLabel(title, step);
    titleLabel->setFont(AppTheme::font(14, QFont::Bold));
    titleLabel->setWordWrap(true);
    titleRow->addWidget(titleLabel, 1);
    column->addLayout(titleRow);
    auto *bodyLabel = new PlainLabel(body, step);
    bodyLabel->setFont(AppTheme::font(13));
    bodyLabel->setWordWrap(true);
    // Indents the explanation to stand roughly under the title's text, past the bullet.
    bodyLabel->setContentsMargins(14, 0, 0, 0);
    QPalette muted = bodyLabel->palette();
    muted.setColor(QPalette::WindowText, AppTheme::colors().onSurfaceVariant);
    bodyLabel->setPalette(muted);
    column->addWidget(bodyLabel);
    return step;
}

QCoro::Task<void> HomeView::showTroubleshootDialog()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *dialog = new AppDialog(this, t.troubleshootTitle());
    dialog->setObjectName(QStringLiteral("troubleshootDialog"));
    dialog->setMaximumCardWidth(kCardWidth);

    const PageColumn list = makeDialogList(dialog->card(), QMargins(0, 0, 8, 0), 14);
    QScrollArea *scroll = list.scroll;
    scroll->setObjectName(QStringLiteral("troubleshootScroll"));
    QWidget *content = list.column;
    QVBoxLayout *column = list.layout;
    auto *intro = new PlainLabel(t.troubleshootIntro(), content);
    intro->setFont(AppTheme::font(14));
    intro->setWordWrap(true);
    column->addWidget(intro);
    // The order here is the order on screen and also sets the object names, troubleshootStep1 to
    // troubleshootStep5.
    const std::pair<QString, QString> steps[] = {
        {t.troubleshootStep1Title(), t.troubleshootStep1Body()}, {t.troubleshootStep2Title(), t.troubleshootStep2Body()},
        {t.troubleshootStep3Title(), t.troubleshootStep3Body()}, {t.troubleshootStep4Title(), t.troubleshootStep4Body()},
        {t.troubleshootStep5Title(), t.troubleshootStep5Body()},
    };
    int n = 0;
    for (const auto &[title, body] : steps) {
        QWidget *step = troubleshootStep(title, body, content);
        step->setObjectName(QStringLiteral("troubleshootStep%1").arg(++n));
        column->addWidget(step);
    }
    auto *tip = new RoundedPanel(content);
    tip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Hands over the function itself, not its result, so the panel can ask for the look when it
    // needs it.
    tip->setLook(tipLook);
    tip->setObjectName(QStringLiteral("troubleshootTip"));
    auto *tipRow = new QHBoxLayout(tip);
    tipRow->setContentsMargins(12, 10, 12, 10);
    tipRow->setSpacing(10);
    auto *bulb = new QLabel(tip);
    bulb->setPixmap(Icons::pixmap(QStringLiteral("lightbulb"), c.primary, 22, devicePixelRatioF()));
    bulb->setFixedSize(22, 22);
    tipRow->addWidget(bulb, 0, Qt::AlignTop);
    auto *tipText = new PlainLabel(t.troubleshootTip(), tip);
    tipText->setFont(AppTheme::font(13, QFont::Medium));
    tipText->setWordWrap(true);
    QPalette primary = tipText->palette();
    primary.setColor(QPalette::WindowText, c.primary);
    tipText->setPalette(primary);
    tipRow->addWidget(tipText, 1);
    column->addWidget(tip);
    // Takes up spare height at the bottom, which would otherwise be spread among the steps and the
    // tip.
    column->addStretch(1);
    // As tall as the content at the card's width, within the window.
    const int contentHeight = column->hasHeightForWidth() ? column->totalHeightForWidth(kCardWidth - kCardMargins - scroll->verticalScrollBar()->sizeHint().width())
                                                          : content->sizeHint().height();
    // The labels wrap, so the content height above is measured for the real text width; the plain
    // size hint could be too short or too tall.
    const int windowHeight = window() ? window()->height() : 700;
    // The list asks for its full height up to the window's height less 200, and that limit doesn't
    // drop below 200. Content of 520 in a 900 pixel window gives 522; content of 800 in a 700
    // pixel window gives 500, and the rest scrolls.
    scroll->setMinimumHeight(qMin(contentHeight + 2, qMax(200, windowHeight - 200)));
    dialog->contentLayout()->addWidget(scroll);
    dialog->addAction(t.ok(), QDialog::Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
    co_await openDialog(dialog);
}
