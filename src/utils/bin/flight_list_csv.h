#pragma once

#include <QList>
#include <QMap>
#include <QString>

// One line of the flights list: column name -> cell text.
using FlightListRow = QMap<QString, QString>;

// Reads the logger's flights list ("FLT_records.txt": a header line of names,
// then one ";"-separated line per flight) into rows, in file order. Lines with
// a single cell and rows without "FLTnum" or with "FLTnum" "-1" are left out.
// Never throws: on a failure it logs and returns no rows.
QList<FlightListRow> parseAllFlightsCsv(const QString &text);
