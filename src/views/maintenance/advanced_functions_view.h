#pragma once

#include <QWidget>

#include <functional>

class ActionCard;
class PlainLabel;

// The hidden view for technicians: uploads a local firmware or web-UI image,
// bypassing the cloud. The uploads have an action only while the logger's
// serial is known.
class AdvancedFunctionsView : public QWidget {
    Q_OBJECT
public:
    AdvancedFunctionsView(std::function<void()> onBack, std::function<void(bool isUi)> onUpload,
                          QWidget *parent = nullptr);

    void setUploadsActive(bool active);
    ActionCard *firmwareCard() const { return m_firmwareCard; }
    ActionCard *uiCard() const { return m_uiCard; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void refreshColors();

    PlainLabel *m_title;
    PlainLabel *m_bannerText;
    ActionCard *m_firmwareCard;
    ActionCard *m_uiCard;
};
