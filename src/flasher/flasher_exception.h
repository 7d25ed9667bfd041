#pragma once

#include <QString>

#include <exception>
#include <string>

// Base of the flasher's own failures. The text form is the type name, ": " and
// the message; that is what the worker reports and what the log lines show.
class FlasherException : public std::exception {
public:
    explicit FlasherException(QString message) : m_message(std::move(message)) {}

    const QString &message() const { return m_message; }
    virtual QString typeName() const = 0;
    QString toString() const { return typeName() + QStringLiteral(": ") + m_message; }

    const char *what() const noexcept override;

private:
    QString m_message;
    mutable std::string m_what;
};

// The text form of any failure: ours render themselves, others read "Exception: " + what().
QString flasherFailureText(const std::exception &error);
