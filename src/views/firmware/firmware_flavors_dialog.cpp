/*
 * Lets the user pick one firmware flavor from a scrolling list and returns its position in the
 * list that was passed in. choose() opens the dialog and waits; a click on a row stores the row's
 * index and accepts, and the index is copied out as the dialog finishes. A row with a description
 * also has a button that opens a second dialog with the details, leaving the list open. Two arrows
 * drawn over the list follow the scroll bar and show where more rows are hidden.
 */
#include "views/firmware/firmware_flavors_dialog.h"

#include "l10n/app_localizations.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/page_column.h"
#include "widgets/plain_label.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
constexpr int kArrowSize = 28;

// The shown name in bold, two blanks, the version label.
QWidget *titleLine(const ImageTitle &title, int pixelSize, QWidget *parent)
{
    auto *line = new QWidget(parent);
    // The title covers most of the row. Letting the mouse through means that a click on the text
    // presses the FlavorRow beneath it.
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *name = new PlainLabel(title.shownName, line);
    name->setObjectName(QStringLiteral("flavorName"));
    name->setFont(AppTheme::font(pixelSize, QFont::Bold));
    row->addWidget(name);
    if (!title.versionLabel.isEmpty()) {
        auto *label = new PlainLabel(QStringLiteral("  ") + title.versionLabel, line);
        label->setObjectName(QStringLiteral("flavorVersion"));
        label->setFont(AppTheme::font(pixelSize));
        row->addWidget(label);
    }
    row->addStretch(1);
    return line;
}

// A tappable flavor: its title line and, when it has a description, the
// information button.
class FlavorRow : public QAbstractButton {
public:
    FlavorRow(const FlavorRowText &text, QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt send the HoverEnter and HoverLeave events on which event() repaints the row.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(text.title.shownName);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 8, 10);
        row->addWidget(titleLine(text.title, 15, this), 1);
        // Without a description, info stays null; whoever uses it has to test it first, as the
        // dialog's constructor does.
        if (!text.description.isEmpty()) {
            info = new IconButton(QStringLiteral("info"), this);
            info->setObjectName(QStringLiteral("flavorInfoButton"));
            info->setToolTip(AppLocalizations::of(this).firmwareInfo());
            row->addWidget(info);
        }
    }

    IconButton *info = nullptr;

    // The layout decides the size, but a row asks for at least 200 by 48, so a short title still
    // leaves a good target for a finger.
    QSize sizeHint() const override { return layout()->sizeHint().expandedTo(QSize(200, 48)); }

protected:
    // Draws only the highlight; the title and the button are child widgets that paint themselves.
    // A row at rest draws nothing and shows the list's background.
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !isDown() && !hasFocus())
            return;
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Drawn one pixel inside the edge: the focus line is 2 wide and centred on the path, so
        // its outer half just fits and is not cut off.
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
        QColor veil = c.onSurface;
        veil.setAlphaF(isDown() ? 0.12 : 0.06);
        p.fillPath(shape, veil);
        if (hasFocus()) {
            p.setPen(QPen(c.primary, 2));
            p.drawPath(shape);
        }
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(e);
    }
};

// Over the flavors; closed, it gives the focus back inside them.
QCoro::Task<void> showInfo(QWidget *button, FlavorRowText row)
{
    // The click handler does not await this task, so a failure has no caller to reach and is
    // logged here. The row is taken by value and lives in the coroutine while the dialog is open.
    try {
        co_await openDialog(new FlavorInfoDialog(button, row));
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Flavor info dialog failed: ") + failureText(e));
    }
}
} // namespace

FirmwareFlavorsDialog::FirmwareFlavorsDialog(QWidget *anyWidget, const QList<FlavorRowText> &rows)
    : AppDialog(anyWidget, AppLocalizations::of(anyWidget).selectFirmwareType())
{
    setObjectName(QStringLiteral("firmwareFlavorsDialog"));
    setMaximumCardWidth(560);

    auto *box = new QWidget(card());
    // The fixed height keeps the dialog's size independent of the number of flavors; a longer list
    // scrolls.
    box->setFixedHeight(kListHeight);
    box->setMinimumWidth(360);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    const PageColumn flavors = makeDialogList(box, QMargins(), 2);
    m_scroll = flavors.scroll;
    m_scroll->setObjectName(QStringLiteral("flavorList"));
    QWidget *list = flavors.column;
    // The rows stand on the window colour, set apart from the card.
    list->setAutoFillBackground(true);
    QVBoxLayout *column = flavors.layout;
    for (int i = 0; i < rows.size(); ++i) {
        auto *row = new FlavorRow(rows.at(i), list);
        row->setObjectName(QStringLiteral("flavorRow"));
        connect(row, &QAbstractButton::clicked, this, [this, i] {
            // Stored before accept(), because accept() emits finished, and the handler in choose()
            // reads the index at that moment.
            m_chosen = i;
            accept();
        });
        if (row->info) {
            // A copy, since rows is a reference to the caller's list and the button may be clicked
            // long after the constructor has returned.
            const FlavorRowText text = rows.at(i);
            IconButton *info = row->info;
            connect(info, &QAbstractButton::clicked, this, [info, text] { showInfo(info, text); });
        }
        column->addWidget(row);
        m_rows << row;
    }
    // Keeps a few rows together at the top instead of spreading them over the height.
    column->addStretch(1);
    boxLayout->addWidget(m_scroll);

    // Over the list; clicks go through to the rows below.
    const auto arrow = [box](const QString &icon, const char *name) {
        auto *label = new QLabel(box);
        label->setObjectName(QString::fromLatin1(name));
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setFixedSize(kArrowSize, kArrowSize);
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(Icons::pixmap(icon, AppTheme::colors().primary, kArrowSize, label->devicePixelRatioF()));
        return label;
    };
    m_up = arrow(QStringLiteral("keyboard_arrow_up"), "flavorsUpArrow");
    m_down = arrow(QStringLiteral("keyboard_arrow_down"), "flavorsDownArrow");
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The range changes when the rows are laid out or the list is resized, the value when the user
    // scrolls; either can change which arrow is needed.
    connect(bar, &QScrollBar::rangeChanged, this, &FirmwareFlavorsDialog::refreshArrows);
    connect(bar, &QScrollBar::valueChanged, this, &FirmwareFlavorsDialog::refreshArrows);
    // No layout manages the arrows, so they must follow the box's size through this filter. It is
    // installed once both arrows exist, because eventFilter() uses them.
    box->installEventFilter(this);
    contentLayout()->addWidget(box);

    addAction(AppLocalizations::of(anyWidget).cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
    refreshArrows();
}

bool FirmwareFlavorsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_up->parent() && event->type() == QEvent::Resize)
        placeArrows();
    // The resize is only observed, not consumed; the box still handles it.
    return AppDialog::eventFilter(watched, event);
}

// Centres the arrows at the top and bottom edge: in a box 360 wide, x is (360 - 28) / 2 = 166.
// Raising them keeps them above the list.
void FirmwareFlavorsDialog::placeArrows()
{
    auto *box = m_up->parentWidget();
    const int x = (box->width() - kArrowSize) / 2;
    m_up->move(x, 0);
    m_down->move(x, box->height() - kArrowSize);
    m_up->raise();
    m_down->raise();
}

// With a range of 0 to 120, value 0 shows only the down arrow, 60 both and 120 only the up arrow.
// When all rows fit, the range is 0 to 0 and neither shows.
void FirmwareFlavorsDialog::refreshArrows()
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    m_up->setVisible(bar->value() > bar->minimum());
    m_down->setVisible(bar->maximum() > 0 && bar->value() < bar->maximum());
    placeArrows();
}

bool FirmwareFlavorsDialog::upArrowShown() const
{
    // Unlike isVisible(), this also gives the right answer while the dialog itself is not on
    // screen.
    return m_up->isVisibleTo(this);
}

bool FirmwareFlavorsDialog::downArrowShown() const
{
    return m_down->isVisibleTo(this);
}

QCoro::Task<std::optional<int>> FirmwareFlavorsDialog::choose(QWidget *anyWidget, QList<FlavorRowText> rows)
{
    auto *dialog = new FirmwareFlavorsDialog(anyWidget, rows);
    // The result lives outside the dialog, so it can be read after the wait without touching a
    // dialog that may be gone. It stays empty if finished is never emitted.
    auto chosen = std::make_shared<std::optional<int>>();
    connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int) { *chosen = dialog->chosen(); });
    co_await openDialog(dialog);
    co_return *chosen;
}

FlavorInfoDialog::FlavorInfoDialog(QWidget *anyWidget, const FlavorRowText &row) : AppDialog(anyWidget)
{
    setObjectName(QStringLiteral("flavorInfoDialog"));
    setMaximumCardWidth(520);
    contentLayout()->addWidget(titleLine(row.title, 20, card()));
    contentLayout()->addSpacing(8);
    // Trimming first avoids blank entries at the ends; a blank line inside the text still becomes
    // an empty label.
    for (const QString &line : row.description.trimmed().split(QLatin1Char('\n'))) {
        // Splits at the first colon followed by a blank: "Range: 2 km" gives a bold "Range" with
        // "2 km" below it, while "12:30" stays one plain line. Skipping two characters drops the
        // separator.
        const qsizetype colon = line.indexOf(QLatin1String(": "));
        if (colon >= 0) {
            auto *label = new PlainLabel(line.left(colon), card());
            label->setFont(AppTheme::font(14, QFont::Bold));
            label->setWordWrap(true);
            contentLayout()->addWidget(label);
            auto *value = new PlainLabel(line.mid(colon + 2), card());
            value->setWordWrap(true);
            contentLayout()->addWidget(value);
        } else {
            auto *text = new PlainLabel(line, card());
            text->setWordWrap(true);
            contentLayout()->addWidget(text);
        }
        contentLayout()->addSpacing(6);
    }
    addAction(AppLocalizations::of(anyWidget).ok(), Accepted)->setObjectName(QStringLiteral("okButton"));
}
