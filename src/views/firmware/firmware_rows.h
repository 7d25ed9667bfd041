#pragma once

#include <QAbstractButton>
#include <QString>

class PlainLabel;
class QLabel;

// One tappable row of the firmware list: an archive (its date, a BETA badge,
// a download sign), the Bluetooth firmware offer or the file browser (both
// highlighted, with a sign in front and a forward arrow).
class FirmwareRow : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { archive, bleOffer, browse };

    FirmwareRow(Kind kind, const QString &title, const QString &subtitle, bool beta, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    QString titleText() const;
    bool hasBetaBadge() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString leadingIcon() const;
    QString trailingIcon() const;

    Kind m_kind;
    PlainLabel *m_title;
    PlainLabel *m_subtitle = nullptr;
    QLabel *m_badge = nullptr;
    bool m_hover = false;
};
