/*
 * Shows a FirmwareUpdate on one of three stacked pages (busy ring, upload progress, list of rows)
 * and passes the clicks back to it. The flow signals a change, and render then reads its state
 * afresh and sets the widgets from it. The rows are rebuilt when their data differs from the copy
 * kept at the last build, or when the language changes. In the other direction the flow calls the
 * Screen overrides here to ask questions through dialogs or to show snack bars. Its work begins
 * from the event loop after the first show, not in the constructor.
 */
#include "views/firmware/firmware_update_flow.h"

#include "l10n/app_localizations.h"
#include "views/firmware/firmware_flavors_dialog.h"
#include "views/firmware/firmware_rows.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/keyboard_focus.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/snack_bar.h"

#include <QEvent>
#include <QHideEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kContentWidth = 720;

// Stands in for an empty Seams::pickBinFile and takes one existing file. The dialog deletes itself
// on closing, so it must not be touched after the wait.
QCoro::Task<std::optional<QString>> pickBinWithDialog(QWidget *parent)
{
    auto *dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("firmwareBinDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("Firmware (*.bin)"));
    co_return co_await chosenFile(dialog);
}

void showSnack(QWidget *screen, MessageKind kind, const QString &text, std::chrono::milliseconds duration)
{
    SnackBarOptions options;
    options.durationMs = int(duration.count());
    SnackBarHost::show(screen, kind, text, options);
}
} // namespace

// The flow is handed this object as its Screen before the body has created any widget, so its
// signal is connected only once the pages are built. retranslate comes last because it writes into
// the title, the rows and the upload page. secretStoreOf also registers a keychain store if the
// registry has none yet.
FirmwareUpdateFlow::FirmwareUpdateFlow(ServiceRegistry &registry, FirmwareFlowRequest request, QWidget *parent,
                                       Seams seams)
    : QWidget(parent), m_seams(std::move(seams)),
      m_flow(std::make_shared<FirmwareUpdate>(registry, std::move(request),
                                              static_cast<FirmwareUpdate::Screen &>(*this), secretStoreOf(registry)))
{
    setObjectName(QStringLiteral("firmwareUpdateFlow"));
    // Only this seam gets its default here; an empty zipPassword is dealt with in askZipPassword.
    if (!m_seams.pickBinFile)
        m_seams.pickBinFile = &pickBinWithDialog;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages);

    // Loading: the ring and nothing else.
    auto *loading = new QWidget(m_pages);
    auto *loadingLayout = new QVBoxLayout(loading);
    m_ring = new CircularProgress(loading, 44);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(m_ring, 0, Qt::AlignHCenter);
    loadingLayout->addStretch(1);
    m_pages->addWidget(loading);

    // Upload screen.
    auto *updating = new QWidget(m_pages);
    auto *updatingLayout = new QVBoxLayout(updating);
    updatingLayout->setContentsMargins(32, 32, 32, 32);
    updatingLayout->setSpacing(20);
    updatingLayout->addStretch(1);
    m_statusLabel = PlainLabel::centred(updating, 20, QFont::DemiBold);
    m_statusLabel->setObjectName(QStringLiteral("updateStatus"));
    updatingLayout->addWidget(m_statusLabel);
    m_bar = new LinearProgress(updating);
    m_bar->setObjectName(QStringLiteral("updateProgress"));
    m_bar->setFixedWidth(380);
    updatingLayout->addWidget(m_bar, 0, Qt::AlignHCenter);
    m_percent = PlainLabel::centred(updating, 16, QFont::Medium);
    m_percent->setObjectName(QStringLiteral("updatePercent"));
    updatingLayout->addWidget(m_percent);
    m_doneButton = new AppButton(QString(), AppButton::Variant::filled, updating);
    m_doneButton->setObjectName(QStringLiteral("updateDoneButton"));
    connect(m_doneButton, &AppButton::clicked, this, [this] { m_flow->tapDone(); });
    updatingLayout->addWidget(m_doneButton, 0, Qt::AlignHCenter);
    updatingLayout->addStretch(1);
    m_pages->addWidget(updating);

    // List.
    auto *list = new QWidget(m_pages);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(16, 12, 16, 0);
    listLayout->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_back = new IconButton(QStringLiteral("arrow_back"), list);
    m_back->setObjectName(QStringLiteral("firmwareBackButton"));
    connect(m_back, &IconButton::clicked, this, [this] { m_flow->tapBack(); });
    header->addWidget(m_back);
    m_title = new PlainLabel(list);
    m_title->setFont(AppTheme::font(20, QFont::DemiBold));
    header->addWidget(m_title, 1);
    listLayout->addLayout(header);
    const PageColumn rows = makePageColumn(list, kContentWidth, QMargins(0, 4, 0, 16), 10);
    rows.scroll->setObjectName(QStringLiteral("firmwareList"));
    m_rowsLayout = rows.layout;
    // This stretch stays the last item: rows go in before it, which keeps them packed at the top.
    m_rowsLayout->addStretch(1);
    listLayout->addWidget(rows.scroll, 1);
    m_pages->addWidget(list);

    connect(m_flow.get(), &FirmwareUpdate::changed, this, &FirmwareUpdateFlow::render);
    retranslate();
}

FirmwareUpdateFlow::~FirmwareUpdateFlow() = default;

// Each show draws the current state, but only the first one schedules the start.
void FirmwareUpdateFlow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    render();
    if (m_started)
        return;
    // Set before the timer fires, so another show in between cannot schedule a second start.
    m_started = true;
    // After the first frame; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            m_flow->start();
    });
}

// A spontaneous hide comes from the window system, for example when the window is minimised: the
// hold stays then, as the job goes on. Only a hide made by the program itself lets go of it.
void FirmwareUpdateFlow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Closed: it is deleted later, and its work no longer shown.
    if (!event->spontaneous())
        m_navigationHold.set(false);
}

void FirmwareUpdateFlow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

// Returns true when the request has been dealt with here, which needs both the upload page and a
// completed update. In every other state it returns false and leaves the flow untouched.
bool FirmwareUpdateFlow::answerBackRequest()
{
    if (shown() != Shown::updating || !updateComplete())
        return false;
    m_flow->tapDone();
    return true;
}

// --- what the flow asks

QCoro::Task<bool> FirmwareUpdateFlow::confirm(QString title, QString text)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    auto *dialog = new AppDialog(this, title);
    dialog->setObjectName(QStringLiteral("firmwareConfirmDialog"));
    dialog->setMaximumCardWidth(480);
    dialog->addText(text);
    dialog->addAction(t.cancel(), QDialog::Rejected)->setObjectName(QStringLiteral("cancelButton"));
    dialog->addAction(t.ok(), QDialog::Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("okButton"));
    const int result = co_await openDialog(dialog);
    // Every result but Accepted counts as a no, however the dialog was closed.
    co_return result == QDialog::Accepted;
}

QCoro::Task<std::optional<int>> FirmwareUpdateFlow::chooseFlavor(QList<FlavorRowText> rows)
{
    return FirmwareFlavorsDialog::choose(this, std::move(rows));
}

// The function is never empty at this point, since the constructor filled it in.
QCoro::Task<std::optional<QString>> FirmwareUpdateFlow::pickBinFile()
{
    return m_seams.pickBinFile(this);
}

QCoro::Task<std::optional<QString>> FirmwareUpdateFlow::askZipPassword(QString errorText, QString initialText)
{
    if (m_seams.zipPassword)
        return m_seams.zipPassword(this, std::move(errorText), std::move(initialText));
    return BetaZipPasswordDialog::ask(this, std::move(errorText), std::move(initialText));
}

void FirmwareUpdateFlow::showFailure(const QString &text, std::chrono::milliseconds duration)
{
    showSnack(this, MessageKind::failure, text, duration);
}

void FirmwareUpdateFlow::showNote(const QString &text, std::chrono::milliseconds duration)
{
    showSnack(this, MessageKind::neutral, text, duration);
}

void FirmwareUpdateFlow::showCaution(const QString &text, std::chrono::milliseconds duration)
{
    showSnack(this, MessageKind::caution, text, duration);
}

// --- drawing

void FirmwareUpdateFlow::rebuildRows()
{
    // deleteLater rather than delete: a tap can change the flow's list and lead here while the
    // tapped row is still handling its own click, and deleting it at once would destroy an object
    // in use.
    for (FirmwareRow *row : std::as_const(m_rows))
        row->deleteLater();
    m_rows.clear();
    const AppLocalizations &t = AppLocalizations::of(this);
    // The copy serves twice: the rows are built from it, and render compares it with the flow's
    // list to see whether they are out of date.
    m_drawnFirmwares = m_flow->firmwares();
    for (int i = 0; i < m_drawnFirmwares.size(); ++i) {
        const QJsonObject &entry = m_drawnFirmwares.at(i);
        const QString date = FirmwareUpdate::dateOf(entry);
        FirmwareRow *row;
        // The Bluetooth offer carries its date as subtitle, an archive as title. The badge needs a
        // JSON true: toBool gives false for a missing key and for a string.
        if (FirmwareUpdate::isBleOffer(entry))
            row = new FirmwareRow(FirmwareRow::Kind::bleOffer, t.updateToBluetooth(), date, false);
        else
            row = new FirmwareRow(FirmwareRow::Kind::archive, date, QString(),
                                  entry.value(QStringLiteral("beta")).toBool());
        row->setObjectName(QStringLiteral("firmwareRow"));
        // The row remembers an index into the flow's list, not the entry, so a changed list must
        // bring new rows or a tap would pick the wrong one.
        connect(row, &FirmwareRow::clicked, this, [this, i] { m_flow->tapEntry(i); });
        // The place just before the stretch: 0 while the stretch is alone, 2 with two rows ahead
        // of it. Old rows awaiting deletion may still be counted, but they also sit before the
        // stretch, so the position holds.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row);
        m_rows << row;
    }
    m_drawnBrowse = m_flow->offersBrowse();
    if (m_drawnBrowse) {
        auto *browse = new FirmwareRow(FirmwareRow::Kind::browse, t.browseFirmwareFile(), QString(), false);
        browse->setObjectName(QStringLiteral("browseRow"));
        connect(browse, &FirmwareRow::clicked, this, [this] { m_flow->tapBrowse(); });
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, browse);
        m_rows << browse;
    }
}

// The rows take their translated texts when they are built, so a new language rebuilds them even
// if the data is the same. render then renews the text of the done button.
void FirmwareUpdateFlow::retranslate()
{
    m_title->setText(AppLocalizations::of(this).availableFirmwares());
    rebuildRows();
    render();
}

// Sets everything from the flow's present state and relies on no earlier call, so it may run at
// any time and repeatedly once the widgets exist.
void FirmwareUpdateFlow::render()
{
    const FirmwareUpdate &flow = *m_flow;
    // Worked out anew on each call, so the first render after the job has ended frees the
    // navigation.
    m_navigationHold.set(isVisible() && flow.jobRuns());
    if (flow.firmwares() != m_drawnFirmwares || flow.offersBrowse() != m_drawnBrowse)
        rebuildRows();
    const Shown now = flow.shown();
    // The numbers are the order of the addWidget calls in the constructor; moving a page there
    // means changing them here.
    m_pages->setCurrentIndex(now == Shown::loading ? 0 : now == Shown::updating ? 1 : 2);
    m_statusLabel->setText(flow.status());
    const double progress = flow.progress();
    // Without progress the bar gets no value instead of 0, and the percent label is hidden. Values
    // above 1.0 are capped for the bar.
    m_bar->setValue(progress > 0 ? std::optional<qreal>(std::min(progress, 1.0)) : std::nullopt);
    m_percent->setVisible(progress > 0);
    // Rounded to the nearest whole number: 0.426 reads "43%".
    m_percent->setText(QString::number(qRound(progress * 100)) + QStringLiteral("%"));
    // The button appears at progress 1.0 but stays disabled, with the waiting text, until the flow
    // reports the update complete.
    m_doneButton->setVisible(progress >= 1.0);
    m_doneButton->setEnabled(flow.updateComplete());
    if (flow.updateComplete()) {
        m_doneButton->setText(AppLocalizations::of(this).ok());
        m_doneButton->setIconName(QStringLiteral("check"));
    } else {
        m_doneButton->setText(QStringLiteral("Waiting for device..."));
        m_doneButton->setIconName(QStringLiteral("hourglass"));
    }
    // The page that had the focus may have gone (the list during an upload):
    // the keys reach the view again, Escape included, once the list is back.
    takeLostFocus(this);
}
