#pragma once

#include "utils/bin/flight_data_map.h"
#include "widgets/buttons.h"
#include "widgets/message_kind.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

class SaveFileDialog;

// The app-bar button of the chart screens that saves the shown flight as a CSV
// file or an XLSX workbook, asking where through the save dialog. Disabled
// while there is no flight data map.
class FlightExportButton : public IconButton {
    Q_OBJECT
public:
    // Without a dialog the toolkit's file dialog is used.
    explicit FlightExportButton(QWidget *parent = nullptr, std::shared_ptr<SaveFileDialog> dialog = nullptr);

    const std::optional<FlightDataMap> &flightData() const { return m_flightData; }
    void setFlightData(std::optional<FlightDataMap> map);
    // None lets the map's "FLTnum" stand in.
    const std::optional<QString> &flightNumber() const { return m_flightNumber; }
    void setFlightNumber(std::optional<QString> number);

signals:
    // An export ended (written, cancelled or failed).
    void exportFinished();

private:
    QCoro::Task<void> exportFlight();
    QCoro::Task<void> runExport();
    void showSnack(MessageKind kind, const QString &text);
    static QString withExtension(const QString &path, const QString &extension);

    std::shared_ptr<SaveFileDialog> m_dialog;
    std::optional<FlightDataMap> m_flightData;
    std::optional<QString> m_flightNumber;
    bool m_running = false;
};
