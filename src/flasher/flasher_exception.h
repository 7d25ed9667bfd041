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

// A general failure of a flasher call: "Exception: " + message. what() is the
// bare message, so that a reader that puts "Exception: " before what() of any
// failure shows the same text.
class FlasherCallError : public FlasherException {
public:
    explicit FlasherCallError(QString message);
    QString typeName() const override { return QStringLiteral("Exception"); }
    const char *what() const noexcept override { return m_bare.c_str(); }

private:
    std::string m_bare;
};

// Thrown out of a request once the worker has been told to stop. It is no
// failure of the chip: the request unwinds, closes its port and answers nothing.
class FlasherStopped : public std::exception {
public:
    const char *what() const noexcept override { return "flasher stopped"; }
};

// The text form of any failure: ours render themselves, others read "Exception: " + what().
QString flasherFailureText(const std::exception &error);
