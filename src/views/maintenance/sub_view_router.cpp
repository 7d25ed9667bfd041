/*
 * Swaps one of four views in for the list on a stacked layout, driven by flags. Opening a view or
 * going back changes flags and then calls update(), which compares wantedView() with what is shown
 * and, on a difference, drops the old view and puts up the list or a new view inside a
 * back-request scope. Several flags may be set at once: the first in rank shows and the others
 * wait behind it. The callbacks given to the views check a lifetime guard, because a view may
 * finish after the router has gone.
 */
#include "views/maintenance/sub_view_router.h"

#include "services/device/api_service.h"
#include "utils/async/lifetime_guard.h"
#include "utils/service_registry.h"
#include "views/maintenance/advanced_functions_view.h"
#include "widgets/back_request.h"
#include "widgets/keyboard_focus.h"

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QWidget>

namespace {
constexpr int kColumnMaxWidth = 760;

// Holds a view shown in place of the list. A back request inside it (Escape,
// the mouse's back button, also over a text field) closes the view instead of
// leaving the screen, or takes the view's own way out where its state has one;
// while the view's job holds the navigation, it does nothing.
class BackRequestScope : public QWidget {
public:
    BackRequestScope(QWidget *content, std::function<void()> onBackRequest, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("backRequestScope"));
        setFocusPolicy(Qt::StrongFocus);
        // The content, a child of this scope, when it can answer the request itself.
        const QPointer<QObject> answerObject(content);
        // Null when the content does not implement the interface. This bare pointer cannot tell
        // when the content dies, so the QPointer beside it is asked as well.
        BackRequestAnswer *answer = dynamic_cast<BackRequestAnswer *>(content);
        new BackRequestHandler(this, [answerObject, answer, onBackRequest = std::move(onBackRequest)] {
            if (answer && answerObject && answer->answerBackRequest())
                return;
            onBackRequest();
        });
        // In the list's column.
        auto *centering = new QHBoxLayout(this);
        centering->setContentsMargins(20, 12, 20, 16);
        // The content arrives without a parent; from here the scope owns it and deletes it with
        // itself.
        content->setParent(this);
        content->setMaximumWidth(kColumnMaxWidth);
        centering->addWidget(content, 1);
    }
};
} // namespace

SubViewRouter::SubViewRouter(ServiceRegistry &registry, MaintenanceSubViews makers, Hooks hooks,
                             QStackedLayout *stack, QWidget *listPage, QWidget *tab)
    : QObject(tab),
      m_registry(registry),
      m_api(registry.get<ApiService>()),
      m_subViews(std::move(makers)),
      m_hooks(std::move(hooks)),
      m_stack(stack),
      m_listPage(listPage),
      m_tab(tab)
{
}

AdvancedFunctionsView *SubViewRouter::advancedView() const
{
    return m_advancedView;
}

void SubViewRouter::openWifiForm()
{
    m_showWifiForm = true;
    update();
}

void SubViewRouter::openFirmwareUpdate(bool isUi)
{
    m_showFirmwareUpdate = true;
    m_isUiUpdate = isUi;
    update();
}

void SubViewRouter::openFirmwareUpdate(bool isUi, QByteArray bytes, QString fileName)
{
    // Stored before update() runs, since the view gets its request when it is made. The advanced
    // flag must go as well: it outranks the firmware update, which would stay hidden behind it.
    m_directBinBytes = std::move(bytes);
    m_directBinName = std::move(fileName);
    m_showAdvanced = false;
    openFirmwareUpdate(isUi);
}

void SubViewRouter::openAdvanced()
{
    m_showAdvanced = true;
    update();
}

void SubViewRouter::openRepartition()
{
    m_showAdvanced = false;
    m_showRepartition = true;
    update();
}

void SubViewRouter::update()
{
    applyRecoveryRule();
    const Shown wanted = wantedView();
    // An update that wants the view already shown does not rebuild it, so the view keeps its state
    // and the request it was made with; updated() is still emitted.
    if (wanted != m_shown) {
        if (m_subView) {
            // Later: the view may be the one whose callback led here.
            m_stack->removeWidget(m_subView);
            m_subView->hide();
            m_subView->deleteLater();
            m_subView = nullptr;
        }
        // Set before the view is made: an update() set off meanwhile that wants the same view
        // finds nothing to change and does not build it twice.
        m_shown = wanted;
        if (wanted == Shown::list) {
            m_stack->setCurrentWidget(m_listPage);
        } else {
            const LifetimeGuard alive(this);
            auto *scope = new BackRequestScope(makeSubView(wanted), [this, alive] {
                if (alive)
                    closeShownSubView();
            }, m_tab);
            m_subView = scope;
            m_stack->addWidget(scope);
            m_stack->setCurrentWidget(scope);
            takePageFocus(scope);
        }
    }
    emit updated();
}

void SubViewRouter::applyRecoveryRule()
{
    if (!m_api.isRecovery() || m_recoveryHandled || m_showRepartition)
        return;
    // Marked before the timer runs, so several updates in one frame queue a single opening. It is
    // not reset, so going back from the repartition view opened here leaves the list in place even
    // if the device is still in recovery.
    m_recoveryHandled = true;
    // After the current frame; the home screen's recovery dialog relies on it.
    QTimer::singleShot(0, this, [this] {
        if (!m_tab->isVisible())
            return;
        m_showRepartition = true;
        update();
    });
}

SubViewRouter::Shown SubViewRouter::wantedView() const
{
    // The order of the tests is the rank: with the Wi-Fi form and the firmware update both set,
    // the form shows, and closing it brings up the update.
    if (m_showAdvanced)
        return Shown::advanced;
    if (m_showRepartition)
        return Shown::repartition;
    if (m_showWifiForm)
        return Shown::wifiForm;
    if (m_showFirmwareUpdate)
        return Shown::firmwareUpdate;
    return Shown::list;
}

QWidget *SubViewRouter::makeSubView(Shown kind)
{
    // The callbacks may outlive the tab inside a view that finishes late.
    const LifetimeGuard alive(this);
    const auto goHome = [this, alive] {
        if (alive)
            m_hooks.goHome();
    };
    switch (kind) {
    case Shown::advanced: {
        auto *view = new AdvancedFunctionsView(
            [this, alive] {
                if (!alive)
                    return;
                m_showAdvanced = false;
                update();
            },
            [this, alive](bool isUi) {
                if (alive)
                    m_hooks.uploadBinFile(isUi);
            });
        m_advancedView = view;
        return view;
    }
    case Shown::repartition:
        return m_subViews.repartitionFlow(
            m_registry, m_api.isRecovery(),
            [this, alive] {
                if (!alive)
                    return;
                m_showRepartition = false;
                update();
            },
            goHome, nullptr);
    case Shown::wifiForm:
        return m_subViews.wifiForm(
            m_registry,
            [this, alive] {
                if (!alive)
                    return;
                m_showWifiForm = false;
                update();
            },
            goHome, nullptr);
    case Shown::firmwareUpdate: {
        const auto back = [this, alive] {
            if (!alive)
                return;
            m_showFirmwareUpdate = false;
            // A file kept here would otherwise go into the next update opened without one.
            clearDirectBin();
            update();
        };
        FirmwareFlowRequest request;
        request.isUi = m_isUiUpdate;
        request.bytes = m_directBinBytes;
        request.fileName = m_directBinName;
        request.onBack = back;
        request.onDone = goHome;
        request.onBleUpsell = [this, alive, back] {
            // Closes the firmware view before the repartition starts. The guard is asked again
            // afterwards because back() runs update(), whose signal leads to code outside the
            // router.
            back();
            if (alive)
                m_hooks.startRepartition();
        };
        return m_subViews.firmwareFlow(m_registry, request, nullptr);
    }
    case Shown::list:
        break;
    }
    return new QWidget;
}

// Clears only the flag of the view on screen, so a view waiting behind it shows next. On the list
// there is nothing to close, and updated() is not emitted.
void SubViewRouter::closeShownSubView()
{
    switch (m_shown) {
    case Shown::advanced:
        m_showAdvanced = false;
        break;
    case Shown::repartition:
        m_showRepartition = false;
        break;
    case Shown::wifiForm:
        m_showWifiForm = false;
        break;
    case Shown::firmwareUpdate:
        m_showFirmwareUpdate = false;
        clearDirectBin();
        break;
    case Shown::list:
        return;
    }
    update();
}

void SubViewRouter::clearDirectBin()
{
    m_directBinBytes.reset();
    m_directBinName.reset();
}
