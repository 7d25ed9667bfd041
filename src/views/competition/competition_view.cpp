#include "views/competition/competition_view.h"

#include "l10n/app_localizations.h"
#include "services/cloud/nimbra_service.h"
#include "services/device/api_service.h"
#include "services/prefs/settings_service.h"
#include "utils/debug_print.h"
#include "utils/failures.h"
#include "utils/json_text.h"
#include "utils/service_registry.h"
#include "views/competition/competition_style.h"
#include "views/competition/pilot_assignment_dialog.h"
#include "widgets/app_theme.h"
#include "widgets/buttons.h"
#include "widgets/dialogs.h"
#include "widgets/icons.h"
#include "widgets/plain_label.h"
#include "widgets/progress.h"
#include "widgets/rounded_panel.h"
#include "widgets/text_field.h"
#include "widgets/view_guard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {
constexpr int kColumnMaxWidth = 760;

class Divider : public QWidget {
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), AppTheme::colors().outlineVariant);
    }
};

QLabel *iconLabel(QWidget *parent, const QString &name, const QColor &color, int size)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(size, size);
    label->setPixmap(Icons::pixmap(name, color, size, parent->devicePixelRatioF()));
    return label;
}

void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    w->setPalette(pal);
}

// A trophy in a round badge, tinted like the brand.
class TrophyBadge : public QWidget {
public:
    explicit TrophyBadge(QWidget *parent) : QWidget(parent) { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColors &c = AppTheme::colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(c.indicator);
        p.drawEllipse(rect());
        const QPixmap icon = Icons::pixmap(QStringLiteral("trophy"), c.onIndicator, 22, devicePixelRatioF());
        p.drawPixmap(QRect(9, 9, 22, 22), icon);
    }
};

// One competition of the list; a click or Enter chooses it.
class CompetitionRow : public QWidget {
public:
    CompetitionRow(const Competition &competition, std::function<void()> onChoose, QWidget *parent)
        : QWidget(parent), m_onChoose(std::move(onChoose))
    {
        setObjectName(QStringLiteral("competitionRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 10, 16, 10);
        row->setSpacing(16);
        row->addWidget(new TrophyBadge(this), 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ElidedLabel(competition.name, this);
        name->setObjectName(QStringLiteral("competitionName"));
        name->setMaxLines(2);
        name->setFont(AppTheme::font(15, QFont::Bold));
        texts->addWidget(name);
        auto *place = new PlainLabel(competition.location + QStringLiteral(" - ") + competition.date, this);
        place->setObjectName(QStringLiteral("competitionPlace"));
        place->setFont(AppTheme::font(13));
        setTextColor(place, AppTheme::colors().onSurfaceVariant);
        texts->addWidget(place);
        row->addLayout(texts, 1);
        row->addWidget(iconLabel(this, QStringLiteral("chevron_right"), AppTheme::colors().onSurfaceVariant, 20), 0,
                       Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QColor state = AppTheme::colors().onSurface;
        state.setAlpha(hasFocus() ? 20 : 12);
        QPainter(this).fillRect(rect(), state);
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            auto onChoose = m_onChoose; // choosing rebuilds the list and deletes this row
            onChoose();
            return;
        }
        QWidget::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            auto onChoose = m_onChoose;
            onChoose();
            return;
        }
        QWidget::keyPressEvent(event);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }

private:
    std::function<void()> m_onChoose;
};

// Asks for the competition code: the field has the focus, Enter confirms, a
// click outside or Escape closes it with no code.
class CompetitionCodeDialog : public AppDialog {
public:
    explicit CompetitionCodeDialog(QWidget *anyWidget) : AppDialog(anyWidget)
    {
        const AppLocalizations &t = AppLocalizations::of(anyWidget);
        setObjectName(QStringLiteral("competitionCodeDialog"));
        setMaximumCardWidth(480);
        setTitle(t.scanQrTitle());
        setTitleIcon(QStringLiteral("trophy"), AppTheme::colors().primary);
        m_field = new TextField(t.qrCodeLabel(), card());
        m_field->setObjectName(QStringLiteral("competitionCodeField"));
        contentLayout()->addWidget(m_field);
        connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { done(Accepted); });
        addAction(t.cancel(), Rejected)->setObjectName(QStringLiteral("cancelButton"));
        addAction(t.confirm(), Accepted, AppButton::Variant::filled)->setObjectName(QStringLiteral("confirmButton"));
    }

    QString code() const { return m_field->lineEdit()->text().trimmed(); }

    void open() override
    {
        AppDialog::open();
        m_field->lineEdit()->setFocus(Qt::PopupFocusReason);
    }

private:
    TextField *m_field;
};

QCoro::Task<void> saveDetached(QCoro::Task<void> save)
{
    try {
        co_await std::move(save);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error in updateCompetition: ") + failureText(e));
    }
}
} // namespace

CompetitionView::CompetitionView(ServiceRegistry &registry, std::function<void()> onDone, QWidget *parent)
    : QWidget(parent),
      m_api(registry.get<ApiService>()),
      m_settings(registry.get<SettingsService>()),
      m_cloud(registry.get<NimbraService>()),
      m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("competitionView"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 20);
    outer->addStretch(0);
    auto *columnWidget = new QWidget(this);
    columnWidget->setMaximumWidth(kColumnMaxWidth);
    m_column = new QVBoxLayout(columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    outer->addWidget(columnWidget, 1);
    outer->addStretch(0);

    connect(&m_settings, &Notifier::changed, this, &CompetitionView::rebuild);
    rebuild();
}

bool CompetitionView::showsList() const
{
    return !m_settings.competitionId() || m_isLoading || !m_competitions.isEmpty();
}

void CompetitionView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_firstFrameSeen)
        return;
    m_firstFrameSeen = true;
    // After the first frame has been painted; the timer dies with the view.
    QTimer::singleShot(0, this, [this] {
        if (!m_settings.competitionId())
            loadCompetitions();
    });
}

void CompetitionView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange)
        rebuild();
    QWidget::changeEvent(event);
}

void CompetitionView::rebuild()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    QWidget *parent = m_column->parentWidget();
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto *title = new PlainLabel(t.competitionMode(), parent);
    title->setObjectName(QStringLiteral("competitionTitle"));
    title->setFont(AppTheme::font(24, QFont::Bold));
    setTextColor(title, AppTheme::colors().primary);
    m_column->addWidget(title);
    if (showsList()) {
        m_card = buildListContent(parent);
        m_column->addWidget(m_card, 1);
    } else {
        m_card = buildActiveCard(parent);
        m_column->addWidget(m_card);
        m_column->addStretch(1);
    }
}

QWidget *CompetitionView::buildListContent(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *card = new RoundedPanel(parent);
    card->setObjectName(QStringLiteral("competitionListCard"));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(12);

    const auto retryButton = [this, card] {
        auto *retry = new AppButton(QStringLiteral("Retry"), AppButton::Variant::tonal, card);
        retry->setObjectName(QStringLiteral("retryButton"));
        retry->setIconName(QStringLiteral("refresh"));
        connect(retry, &QAbstractButton::clicked, this, [this] { loadCompetitions(); });
        return retry;
    };
    const auto centred = [column](QWidget *w) { column->addWidget(w, 0, Qt::AlignHCenter); };

    if (m_isLoading) {
        column->addStretch(1);
        auto *spinner = new CircularProgress(card);
        spinner->setObjectName(QStringLiteral("competitionsSpinner"));
        centred(spinner);
        auto *loading = PlainLabel::centred(card, 15);
        loading->setText(t.loading());
        column->addWidget(loading);
        column->addStretch(1);
    } else if (m_error) {
        column->addStretch(1);
        centred(iconLabel(card, QStringLiteral("error"), c.error, 48));
        auto *heading = PlainLabel::centred(card, 17, QFont::DemiBold);
        heading->setText(t.errorLoadingCompetitions());
        column->addWidget(heading);
        auto *detail = PlainLabel::centred(card, 14);
        detail->setObjectName(QStringLiteral("competitionsError"));
        detail->setText(*m_error);
        detail->setContentsMargins(24, 0, 24, 0);
        setTextColor(detail, c.error);
        column->addWidget(detail);
        centred(retryButton());
        column->addStretch(1);
    } else if (!m_competitions.isEmpty()) {
        auto *heading = new PlainLabel(t.selectCompetition(), card);
        heading->setObjectName(QStringLiteral("selectCompetitionHeading"));
        heading->setFont(AppTheme::font(18, QFont::DemiBold));
        heading->setContentsMargins(20, 0, 20, 0);
        column->addWidget(heading);
        column->addWidget(new Divider(card));
        auto *scroll = new QScrollArea(card);
        scroll->setObjectName(QStringLiteral("competitionScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto *list = new QWidget(scroll);
        list->setAutoFillBackground(false);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (int i = 0; i < m_competitions.size(); ++i) {
            if (i > 0)
                rows->addWidget(new Divider(list));
            const Competition competition = m_competitions[i];
            rows->addWidget(new CompetitionRow(competition, [this, competition] { select(competition); }, list));
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        list->setAutoFillBackground(false); // setWidget turned it on
        column->addWidget(scroll, 1);
        column->setContentsMargins(0, 16, 0, 0);
    } else {
        column->addStretch(1);
        centred(iconLabel(card, QStringLiteral("event_busy"), c.onSurfaceVariant, 48));
        auto *none = PlainLabel::centred(card, 16);
        none->setObjectName(QStringLiteral("noCompetitionsLabel"));
        none->setText(t.noCompetitionsFound());
        setTextColor(none, c.onSurfaceVariant);
        column->addWidget(none);
        centred(retryButton());
        column->addStretch(1);
    }
    return card;
}

QWidget *CompetitionView::buildActiveCard(QWidget *parent)
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const AppColors &c = AppTheme::colors();
    auto *card = new RoundedPanel(parent);
    card->setObjectName(QStringLiteral("activeCompetitionCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(12);

    auto *head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(iconLabel(card, QStringLiteral("trophy"), c.primary, 28));
    auto *heading = new PlainLabel(t.activeCompetition(), card);
    heading->setFont(AppTheme::font(18, QFont::DemiBold));
    head->addWidget(heading, 1);
    column->addLayout(head);
    column->addWidget(new Divider(card));

    auto *name = new PlainLabel(m_settings.competitionName().value_or(QStringLiteral("Unknown Name")), card);
    name->setObjectName(QStringLiteral("activeCompetitionName"));
    name->setWordWrap(true);
    name->setFont(AppTheme::font(20, QFont::Bold));
    column->addWidget(name);
    auto *id = new PlainLabel(QStringLiteral("ID: ") + m_settings.competitionId().value_or(QString()), card);
    id->setObjectName(QStringLiteral("activeCompetitionId"));
    id->setFont(AppTheme::font(14));
    setTextColor(id, c.onSurfaceVariant);
    column->addWidget(id);
    column->addSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *change = new AppButton(t.changeCompetition(), AppButton::Variant::outlined, card);
    change->setObjectName(QStringLiteral("changeCompetitionButton"));
    change->setIconName(QStringLiteral("list"));
    change->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(change, 1);
    auto *remove = new AppButton(t.removeCompetition(), AppButton::Variant::outlined, card);
    remove->setObjectName(QStringLiteral("removeCompetitionButton"));
    remove->setIconName(QStringLiteral("delete"));
    remove->setAccent(c.error);
    remove->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(remove, 1);
    column->addLayout(buttons);
    auto *ok = new AppButton(QStringLiteral("OK"), AppButton::Variant::filled, card);
    ok->setObjectName(QStringLiteral("competitionOkButton"));
    ok->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(ok);

    connect(change, &QAbstractButton::clicked, this, [this] { loadCompetitions(); });
    connect(remove, &QAbstractButton::clicked, this, [this] { removeCompetition(); });
    connect(ok, &QAbstractButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });
    return card;
}

QCoro::Task<void> CompetitionView::loadCompetitions()
{
    ViewGuard guard(this);
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    m_isLoading = true;
    m_error.reset();
    rebuild();
    QString failure;
    try {
        const QJsonArray list = co_await cloud.getCompetitions(settings);
        QList<Competition> competitions;
        for (const QJsonValue &item : list) {
            if (!item.isObject())
                throw FormatException(QStringLiteral("Expected a competition object, got: ") + jsonText(item).left(200));
            competitions << Competition::fromJson(item.toObject());
        }
        if (!guard)
            co_return;
        m_competitions = competitions;
        m_isLoading = false;
        rebuild();
        co_return;
    } catch (const std::exception &e) {
        failure = failureText(e);
    }
    if (!guard)
        co_return;
    m_error = failure;
    m_isLoading = false;
    rebuild();
}

QCoro::Task<std::optional<QString>> CompetitionView::getCompetitionCode()
{
    auto *dialog = new CompetitionCodeDialog(this);
    // Taken when the dialog finishes: it is deleted once it has closed.
    auto answer = std::make_shared<std::optional<QString>>();
    connect(dialog, &QDialog::finished, dialog, [dialog, answer](int result) {
        if (result == QDialog::Accepted && !dialog->code().isEmpty())
            *answer = dialog->code();
    });
    co_await openDialog(dialog);
    const std::optional<QString> code = *answer;
    co_return code;
}

QCoro::Task<void> CompetitionView::select(Competition competition)
{
    ViewGuard guard(this);
    ApiService &api = m_api;
    SettingsService &settings = m_settings;
    NimbraService &cloud = m_cloud;
    const AppLocalizations &t = AppLocalizations::of(this);
    // Storing the choice, its pilots and the logger's pilot run to their end
    // even when the tab is left (else the pilot of the previous competition
    // stays); only the tab's own steps need it shown. A later choice wins.
    const quint64 choice = settings.startCompetitionChoice();
    try {
        const std::optional<QString> code = co_await getCompetitionCode();
        if (!settings.isCurrentCompetitionChoice(choice))
            co_return;
        if (guard) {
            if (code)
                CompetitionStyle::snack(this, MessageKind::success, t.qrScannedSuccess());
            else
                CompetitionStyle::snack(this, MessageKind::caution, t.qrScannedCanceled());
        }
        co_await settings.updateCompetition(competition.id, competition.name, competition.folder, code);
        if (!settings.isCurrentCompetitionChoice(choice))
            co_return;
        const std::optional<QString> storedCode = settings.competitionUuid();
        if (storedCode && !storedCode->isEmpty()) {
            try {
                QList<QJsonObject> pilots = co_await cloud.getPilots(settings);
                if (!settings.isCurrentCompetitionChoice(choice))
                    co_return;
                api.setPilotsList(std::move(pilots));
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("Error loading pilots from UUID: ") + failureText(e));
            }
            if (!settings.isCurrentCompetitionChoice(choice))
                co_return;
        }
        const std::optional<QString> serial = api.serialId();
        if (!serial) {
            api.clearPilotInfo();
        } else {
            const bool found = co_await api.updateCurrentPilotInfo(cloud, settings);
            if (!settings.isCurrentCompetitionChoice(choice))
                co_return;
            if (!found && guard)
                co_await PilotAssignmentDialog::show(this, *serial, api, cloud, settings);
        }
        if (!guard || !settings.isCurrentCompetitionChoice(choice))
            co_return;
        m_competitions.clear();
        rebuild();
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Error selecting competition: ") + failureText(e));
    }
}

void CompetitionView::removeCompetition()
{
    // A selection still on its way must not bring its pilots back.
    m_settings.startCompetitionChoice();
    saveDetached(m_settings.updateCompetition(std::nullopt, std::nullopt, std::nullopt));
    m_api.clearPilotInfo();
    loadCompetitions();
}
