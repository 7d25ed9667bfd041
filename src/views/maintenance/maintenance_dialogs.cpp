/*
 * Builds the dialogs of the maintenance screen: questions, messages, file choosers, a wait for
 * running work and a list of firmware. The make functions return a dialog that is not open yet,
 * while the AppMaintenanceDialogs coroutines also open theirs and resume with the user's answer.
 * The erase dialog is driven from outside: it starts busy and takes one result, success or
 * failure, after which it can be closed. Object names are set throughout so that single widgets
 * can be found by name.
 */
#include "views/maintenance/maintenance_dialogs.h"

#include "l10n/app_localizations.h"
#include "widgets/app_theme.h"
#include "widgets/icons.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kQuestionWidth = 480;

// Builds Qt's name filter format: the label "Logs" with the extensions csv and txt becomes "Logs
// (*.csv *.txt)". Extensions are therefore expected without a leading dot.
QString filterOf(const FileTypeGroup &type)
{
    QStringList patterns;
    for (const QString &ext : type.extensions)
        patterns << QStringLiteral("*.") + ext;
    return type.label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// The dialog deletes itself once closed, so callers must not use the pointer after waiting for the
// choice. Without a context it has no parent window.
QFileDialog *makeFileDialog(QWidget *context, const FileTypeGroup &type)
{
    auto *dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(filterOf(type));
    return dialog;
}

// Changes a copy of the label's own palette, so its other colours stay as they are.
void setTextColor(QWidget *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QColor disabledTextColor()
{
    QColor c = AppTheme::colors().onSurface;
    c.setAlphaF(0.45);
    return c;
}

// A row takes one of three forms, tested in this order: an error, nothing available, or a firmware
// with its download status. An error wins even when a label is set too.
QWidget *availabilityRow(const FwAvailabilityRow &row, QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(parent);
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("availabilityRow"));
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 4, 0, 4);
    layout->setSpacing(10);
    if (row.error) {
        auto *text = new PlainLabel(t.errorGeneric(*row.error), line);
        text->setObjectName(QStringLiteral("availabilityError"));
        text->setWordWrap(true);
        text->setFont(AppTheme::font(14));
        setTextColor(text, AppTheme::colors().error);
        layout->addWidget(text, 1);
        return line;
    }
    // This return also guards the code below, which reads row.label without checking it again.
    if (!row.label) {
        auto *text = new PlainLabel(t.firmwareNoneAvailable(), line);
        text->setObjectName(QStringLiteral("availabilityNone"));
        text->setFont(AppTheme::font(14));
        setTextColor(text, AppTheme::colors().onSurfaceVariant);
        layout->addWidget(text, 1);
        return line;
    }
    // One colour serves both the icon and the status line, so the two agree.
    const QColor statusColor = row.downloaded ? maintenanceSuccessColor() : disabledTextColor();
    auto *icon = new QLabel(line);
    icon->setObjectName(row.downloaded ? QStringLiteral("downloadedIcon") : QStringLiteral("notDownloadedIcon"));
    icon->setFixedSize(22, 22);
    // Passing the pixel ratio lets the 22 pixel icon be drawn for the screen's density instead of
    // being scaled up.
    icon->setPixmap(Icons::pixmap(row.downloaded ? QStringLiteral("check_circle") : QStringLiteral("cloud"),
                                  statusColor, 22, line->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *label = new PlainLabel(row.isBeta ? *row.label + u' ' + t.firmwareBetaTag() : *row.label, line);
    label->setObjectName(QStringLiteral("availabilityLabel"));
    label->setFont(AppTheme::font(15, QFont::Medium));
    label->setWordWrap(true);
    texts->addWidget(label);
    auto *status = new PlainLabel(row.downloaded ? t.firmwareDownloadedYes() : t.firmwareDownloadedNo(), line);
    status->setObjectName(QStringLiteral("availabilityStatus"));
    status->setFont(AppTheme::font(12));
    setTextColor(status, statusColor);
    texts->addWidget(status);
    layout->addLayout(texts, 1);
    return line;
}
} // namespace

QColor maintenanceWarningColor()
{
    // The value is read as alpha, red, green, blue: the leading FF makes it opaque, the rest is
    // 255, 152, 0.
    return QColor::fromRgba(0xFFFF9800);
}

QColor maintenanceSuccessColor()
{
    return QColor::fromRgba(0xFF01793F);
}

// Cancel ends with Rejected and the yes button with Accepted; confirm relies on that difference.
AppDialog *makeConfirmDialog(QWidget *context, const ConfirmRequest &request)
{
    const AppLocalizations &t = AppLocalizations::of(context);
    auto *dialog = new AppDialog(context, request.title);
    dialog->setObjectName(request.objectName);
    dialog->setMaximumCardWidth(kQuestionWidth);
    if (!request.iconName.isEmpty())
        dialog->setTitleIcon(request.iconName, request.iconColor);
    dialog->addText(request.text)->setObjectName(QStringLiteral("confirmText"));
    dialog->addAction(t.cancel(), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    AppButton *yes = dialog->addAction(request.yesText, QDialog::Accepted);
    yes->setObjectName(QStringLiteral("yesButton"));
    // A default QColor is invalid, so a request that sets no colour keeps the button's normal
    // accent and font.
    if (request.yesColor.isValid()) {
        yes->setAccent(request.yesColor);
        yes->setFont(AppTheme::font(14, QFont::Bold));
    }
    return dialog;
}

AppDialog *makeMessageDialog(QWidget *context, const QString &objectName, const QString &title, const QString &text)
{
    auto *dialog = new AppDialog(context, title);
    dialog->setObjectName(objectName);
    dialog->setMaximumCardWidth(kQuestionWidth);
    dialog->addText(text)->setObjectName(QStringLiteral("messageText"));
    // The same word in every language.
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted)->setObjectName(QStringLiteral("okButton"));
    return dialog;
}

// Only Accepted counts as yes; whatever other result closes the dialog is a no.
QCoro::Task<bool> AppMaintenanceDialogs::confirm(QWidget *context, ConfirmRequest request)
{
    const int result = co_await openDialog(makeConfirmDialog(context, request));
    co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> AppMaintenanceDialogs::saveFile(QWidget *context, QString suggestedName,
                                                                     QString startFolder, FileTypeGroup type)
{
    QFileDialog *dialog = makeFileDialog(context, type);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // The first extension completes a name typed without one: "flight" becomes "flight.csv" when
    // csv comes first. With an empty list value(0) is an empty string and nothing is appended.
    dialog->setDefaultSuffix(type.extensions.value(0));
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    // Selected after the folder is set, so that a bare file name is proposed within that folder.
    dialog->selectFile(suggestedName);
    co_return co_await chosenFile(dialog);
}

QCoro::Task<std::optional<QString>> AppMaintenanceDialogs::openFile(QWidget *context, FileTypeGroup type)
{
    QFileDialog *dialog = makeFileDialog(context, type);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Limits the choice to one file that already exists, whereas saving accepts new names.
    dialog->setFileMode(QFileDialog::ExistingFile);
    co_return co_await chosenFile(dialog);
}

// Has no button of its own and ignores clicks outside the card, so it stays up until the code that
// opened it closes it or a subclass adds a way out.
ProgressDialog::ProgressDialog(QWidget *context, const QString &text, int spinnerSize) : AppDialog(context)
{
    setBarrierDismissible(false);
    setMaximumCardWidth(kQuestionWidth);
    auto *row = new QHBoxLayout;
    row->setSpacing(18);
    m_spinner = new CircularProgress(card(), spinnerSize);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    m_text = new PlainLabel(text, card());
    m_text->setObjectName(QStringLiteral("progressText"));
    m_text->setWordWrap(true);
    m_text->setFont(AppTheme::font(14));
    row->addWidget(m_text, 1);
    contentLayout()->addLayout(row);
}

QString ProgressDialog::text() const
{
    return m_text->text();
}

// While going back is not allowed, Escape is accepted here and goes no further; passed on, it
// could close the dialog while the work still runs. Other keys take the normal path.
void ProgressDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && !m_backAllowed) {
        event->accept();
        return;
    }
    AppDialog::keyPressEvent(event);
}

// Moves from busy to either done or failed and never back. Both ends go through settle, which
// turns the waiting view into a message with a button.
EraseDialog::EraseDialog(QWidget *context)
    : ProgressDialog(context, AppLocalizations::of(context).deletingFlightDataWait(), 24)
{
    setObjectName(QStringLiteral("eraseDialog"));
    setTitle(AppLocalizations::of(context).deleteFlightData());
    m_spinner->setStrokeWidth(3);
}

void EraseDialog::showDone()
{
    // Only the first result counts. A later call, of either kind, would otherwise replace the text
    // and add a second OK button.
    if (m_state != State::busy)
        return;
    m_state = State::done;
    setTitleKind(MessageKind::success);
    settle(AppLocalizations::of(this).deleteFlightDataRebooting());
}

void EraseDialog::showFailed(const QString &failureText)
{
    if (m_state != State::busy)
        return;
    m_state = State::failed;
    setTitleKind(MessageKind::failure);
    settle(AppLocalizations::of(this).errorGeneric(failureText));
}

// Must run once per dialog, since each call adds a button; the state checks in showDone and
// showFailed ensure that. Closing becomes possible only here, by Escape or OK.
void EraseDialog::settle(const QString &text)
{
    m_spinner->hide();
    m_text->setText(text);
    setBackAllowed(true);
    addAction(QStringLiteral("OK"), QDialog::Accepted)->setObjectName(QStringLiteral("okButton"));
}

// Groups the rows by family, legacy first and then Bluetooth, keeping the given order within each.
// A family without rows gets no heading, so an empty list leaves only the title and the OK button.
AppDialog *makeAvailabilityDialog(QWidget *context, const QList<FwAvailabilityRow> &rows)
{
    const AppLocalizations &t = AppLocalizations::of(context);
    auto *dialog = new AppDialog(context, t.availableFirmwaresTitle());
    dialog->setObjectName(QStringLiteral("availableFirmwareDialog"));
    dialog->setMaximumCardWidth(520);

    const PageColumn list = makeDialogList(dialog->card(), QMargins(0, 0, 8, 0), 6);
    QScrollArea *scroll = list.scroll;
    scroll->setObjectName(QStringLiteral("availabilityScroll"));
    QWidget *content = list.column;
    QVBoxLayout *column = list.layout;
    for (const bool ble : {false, true}) {
        QList<FwAvailabilityRow> family;
        for (const FwAvailabilityRow &row : rows)
            if (row.isBle == ble)
                family << row;
        if (family.isEmpty())
            continue;
        // The gap separates two families; the first one shown, whichever it is, starts at the top
        // without it.
        if (column->count() > 0)
            column->addSpacing(10);
        auto *heading = new PlainLabel(ble ? t.firmwareFamilyBle() : t.firmwareFamilyLegacy(), content);
        heading->setObjectName(ble ? QStringLiteral("bleHeading") : QStringLiteral("legacyHeading"));
        heading->setFont(AppTheme::font(14, QFont::Bold));
        column->addWidget(heading);
        for (const FwAvailabilityRow &row : family)
            column->addWidget(availabilityRow(row, content));
    }
    // The stretch takes up spare height so the rows stay together at the top. The height is
    // measured only after all rows are in: content of 250 gives a minimum of 250, content of 500
    // is capped at 360 and scrolls.
    column->addStretch(1);
    // Tall enough for both families without a scroll bar, scrolling beyond that.
    scroll->setMinimumHeight(std::min(content->sizeHint().height(), 360));
    dialog->contentLayout()->addWidget(scroll);
    dialog->addAction(QStringLiteral("OK"), QDialog::Accepted)->setObjectName(QStringLiteral("okButton"));
    return dialog;
}
