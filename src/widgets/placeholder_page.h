#pragma once

#include <QString>
#include <QWidget>

#include <functional>

// A calm page for a place whose content is not there: a large outline icon in
// a ring and a title below it, centred. The title is read again when the
// language changes.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(QString icon, std::function<QString()> title, QWidget *parent = nullptr);

    QString title() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_icon;
    std::function<QString()> m_title;
};
