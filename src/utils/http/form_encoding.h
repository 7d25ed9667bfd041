#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

// A web form in the order its fields are sent. A value is a text, a number or
// a list of texts (a list repeats its key once per element).
using FormFields = QList<QPair<QString, QVariant>>;

// application/x-www-form-urlencoded body of the form.
QByteArray encodeForm(const FormFields &fields);

// One form-encoded component: "+" is a space, %XX a byte; a malformed escape
// stays as it is, and bytes that are not UTF-8 become U+FFFD.
QString decodeFormComponent(QStringView text);
