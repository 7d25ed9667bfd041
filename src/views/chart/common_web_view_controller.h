#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// What the user of a CommonWebView may do with its page.
class CommonWebViewController {
public:
    virtual ~CommonWebViewController() = default;

    // Completes when the script has run; its result is dropped. Does nothing
    // once the web view is gone.
    virtual QCoro::Task<void> runJavaScript(QString script) = 0;
    // Copies the page and its companion files into a new temporary folder and
    // opens the copy. Failures end in one log line, nothing else.
    virtual QCoro::Task<void> loadAsset() = 0;

    // Called on every completed page load.
    std::function<void()> onPageFinished;
    // Called with each notice the page leaves for the app ("drawn": the answer
    // to the last script is on the screen).
    std::function<void(const QString &notice)> onPageNotice;
};
