#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <variant>

// A cell of an exported table: none, an integer, a real number or a text.
using ExportCell = std::variant<std::monostate, qint64, double, QString>;
using ExportRow = QList<ExportCell>;
// The first row of every table is its header.
using ExportTable = QList<ExportRow>;

// A number as both writers print it: integers in plain decimal; real numbers in
// the shortest decimal that reads back as the same value, in fixed notation
// (never an exponent, which some readers take for text), with ".0" when
// integral; "0" for a real that is not finite.
QByteArray exportNumberText(qint64 value);
QByteArray exportNumberText(double value);
// The same, appended to the buffer.
void appendNumber(QByteArray &out, qint64 value);
void appendNumber(QByteArray &out, double value);
