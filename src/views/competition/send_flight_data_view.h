#pragma once

#include <QWidget>

#include <functional>

class AppButton;
class IconButton;
class ServiceRegistry;

// The send-score form of competition mode for the connected logger's last
// flight. The scoring client is not there yet: the form shows what it would
// send and offers only its way back; sending stays off.
class SendFlightDataView : public QWidget {
    Q_OBJECT
public:
    SendFlightDataView(ServiceRegistry &registry, std::function<void()> onSent, std::function<void()> onCancel,
                       QWidget *parent = nullptr);

    IconButton *backButton() const { return m_back; }
    AppButton *cancelButton() const { return m_cancel; }
    AppButton *sendButton() const { return m_send; }

private:
    std::function<void()> m_onSent;
    std::function<void()> m_onCancel;
    IconButton *m_back;
    AppButton *m_cancel;
    AppButton *m_send;
};
