#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class ElidedLabel;
class IconButton;
class QLabel;

// The title band of the main screen: the app's name at the left, the logger's
// firmware version and the information button at the right.
class MainHeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowTitleSize = 32;
    static constexpr int kWideTitleSize = 40;

    explicit MainHeaderBar(QWidget *parent = nullptr);

    void setWide(bool wide);
    void setFirmwareVersion(const std::optional<QString> &version);

    QLabel *title() const { return m_title; }
    ElidedLabel *firmwareLabel() const { return m_firmware; }
    IconButton *infoButton() const { return m_info; }

signals:
    void infoRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    ElidedLabel *m_firmware;
    IconButton *m_info;
};
