/*
 * Gives failures and variant values their text form. Each failure type puts its own prefix before
 * the stored message in toString, and both what() and failureText go through that virtual call, so
 * a new type has to supply only its toString. valueText calls itself for nested lists and maps.
 */
#include "utils/failures.h"

#include <QLocale>
#include <QMetaType>
#include <QVariantMap>

// The returned pointer refers to m_what, so it holds until the next call or the end of the object.
// Building the text can throw, which noexcept would turn into termination; hence the fixed
// fallback.
const char *AppFailure::what() const noexcept
{
    try {
        m_what = toString().toStdString();
    } catch (...) {
        return "failure";
    }
    return m_what.c_str();
}

QString GeneralException::toString() const
{
    return QStringLiteral("Exception: ") + message();
}

QString StateError::toString() const
{
    return QStringLiteral("Bad state: ") + message();
}

QString TimeoutException::toString() const
{
    return QStringLiteral("TimeoutException: ") + message();
}

QString FormatException::toString() const
{
    return QStringLiteral("FormatException: ") + message();
}

QString DeviceDisconnectedException::toString() const
{
    return QStringLiteral("DeviceDisconnectedException: ") + message();
}

QString WifiRequiredException::toString() const
{
    return QStringLiteral("WifiRequiredException: ") + message();
}

// The body is inserted last, so a "%1" inside the device's reply is not taken for a placeholder.
FirmwareRejectedException::FirmwareRejectedException(int status, const QString &body)
    : AppFailure(QStringLiteral("Device rejected update (HTTP %1): %2").arg(status).arg(body.trimmed()))
{
}

QString FirmwareRejectedException::toString() const
{
    return QStringLiteral("FirmwareRejectedException: ") + message();
}

// The base is initialised before the member, so the message is made while the list is still full;
// only then is it moved.
PilotModelConflictException::PilotModelConflictException(QVariantList conflictPilots)
    : AppFailure(valueText(conflictPilots)), m_conflictPilots(std::move(conflictPilots))
{
}

QString PilotModelConflictException::toString() const
{
    return QStringLiteral("Serial number already assigned to another pilot: ") + message();
}

QString failureText(const std::exception &error)
{
    if (auto own = dynamic_cast<const AppFailure *>(&error))
        return own->toString();
    return QString::fromUtf8(error.what());
}

// Rethrowing is how the stored exception's type is recovered. A null pointer gives an empty text.
QString failureText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return failureText(e);
    } catch (...) {
        return QStringLiteral("Exception: unknown error");
    }
}

// Removes one prefix, at the start only: "FormatException: x" stays whole.
QString withoutExceptionPrefix(const QString &text)
{
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString valueText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QStringLiteral("null");
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        QString s = QString::number(d, 'g', QLocale::FloatingPointShortest);
        // Keeps whole doubles apart from integers: 3 reads "3.0", while "1e+20" stays as it is.
        if (!s.contains(u'.') && !s.contains(u'e') && !s.contains(u"inf") && !s.contains(u"nan"))
            s += QStringLiteral(".0");
        return s;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &v : value.toList())
            parts << valueText(v);
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in key order, not in order of insertion.
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(": ") + valueText(it.value());
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    default:
        if (value.isNull())
            return QStringLiteral("null");
        return value.toString();
    }
}
