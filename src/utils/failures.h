#pragma once

#include <QString>
#include <QVariantList>

#include <exception>
#include <string>

// Base of every failure the app raises. The text form is what users and logs see.
class AppFailure : public std::exception {
public:
    explicit AppFailure(QString message = {}) : m_message(std::move(message)) {}

    const QString &message() const { return m_message; }
    virtual QString toString() const = 0;
    // Time-outs of any layer answer true (the transfer screens treat them alike).
    virtual bool isTimeout() const { return false; }

    const char *what() const noexcept override;

private:
    QString m_message;
    mutable std::string m_what;
};

// A general failure: "Exception: " + message.
class GeneralException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override;
};

// The operation does not fit the present state: "Bad state: " + message.
class StateError : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override;
};

class TimeoutException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override;
    bool isTimeout() const override { return true; }
};

// A reply or file is not of the expected form.
class FormatException : public AppFailure {
public:
    using AppFailure::AppFailure;
    QString toString() const override;
};

class DeviceDisconnectedException : public AppFailure {
public:
    DeviceDisconnectedException() : AppFailure(QStringLiteral("no WiFi IP and no BLE link")) {}
    QString toString() const override;
};

class WifiRequiredException : public AppFailure {
public:
    WifiRequiredException() : AppFailure(QStringLiteral("downloadFlash requires WiFi")) {}
    QString toString() const override;
};

class FirmwareRejectedException : public AppFailure {
public:
    FirmwareRejectedException(int status, const QString &body);
    explicit FirmwareRejectedException(QString message) : AppFailure(std::move(message)) {}
    QString toString() const override;
};

class PilotModelConflictException : public AppFailure {
public:
    explicit PilotModelConflictException(QVariantList conflictPilots);
    const QVariantList &conflictPilots() const { return m_conflictPilots; }
    QString toString() const override;

private:
    QVariantList m_conflictPilots;
};

// Text form of any failure: our own types render themselves, others give what().
QString failureText(const std::exception &error);
QString failureText(const std::exception_ptr &error);

// Screens show a service failure without its leading "Exception: ".
QString withoutExceptionPrefix(const QString &text);

// Renders a value as the logger's and cloud's list texts read: {a: 1, b: [x, y]}.
QString valueText(const QVariant &value);
