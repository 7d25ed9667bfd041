#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QEvent;
class QWidget;

// A view shown in place of a list, whose back request closes it: in a state
// that has a way out of its own (a result's OK) the request takes that way.
class BackRequestAnswer {
public:
    virtual ~BackRequestAnswer() = default;
    // True when the view took the request its own way.
    virtual bool answerBackRequest() = 0;
};

// The platform's request to go back: Escape, the keyboard's Back key or the
// mouse's back button.
bool isBackRequest(const QEvent *event);

// Starts the one router of back requests (once). Besides the screens'
// handlers it answers for every popup (a drop-down's list, a menu): a back
// request on an open popup closes it and chooses nothing, as Escape does.
void routeBackRequests();

// Whether the widget is a screen that answers back requests (it has a
// handler that takes them all).
bool isBackRequestScreen(const QWidget *widget);

// Answers the back requests aimed at a screen (at it or at anything inside it)
// as the screen's own way back does. They are taken on their way in, before a
// control inside can keep them (a text field takes every mouse button), and
// only the innermost shown screen answers: a refused request goes nowhere
// else. While a job holds the window's navigation lock, every way out is held
// alike: the requests aimed at a screen are refused. Lives as long as its screen.
class BackRequestHandler : public QObject {
    Q_OBJECT
public:
    // Which requests the handler takes: a dialog leaves Escape to its own key
    // handling and takes the mouse's back button as the same key.
    enum class Requests { all, mouseButton };

    // accepts (none: always) says whether a request is taken now.
    BackRequestHandler(QWidget *screen, std::function<void()> onBack, std::function<bool()> accepts = {},
                       Requests requests = Requests::all);
    ~BackRequestHandler() override;

    // Does what the arrow does, and nothing while the arrow is disabled.
    static BackRequestHandler *forArrow(QWidget *screen, QAbstractButton *arrow);
    // For a widget that takes Escape itself (a dialog, a sheet): the mouse's
    // back button is the same key, refused where Escape is.
    static BackRequestHandler *mouseBackAsEscape(QWidget *widget);

    QWidget *screen() const { return m_screen; }
    Requests requests() const { return m_requests; }
    // Runs the way back when it is open; false when refused.
    bool request();

private:
    QPointer<QWidget> m_screen;
    std::function<void()> m_onBack;
    std::function<bool()> m_accepts;
    Requests m_requests;
};
