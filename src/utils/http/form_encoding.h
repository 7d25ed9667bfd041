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
