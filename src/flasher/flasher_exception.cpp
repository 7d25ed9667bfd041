/*
 * Renders failures of the flasher, and foreign exceptions, as text.
 */
#include "flasher/flasher_exception.h"

const char *FlasherException::what() const noexcept
{
    // Built on first use: typeName() is pure virtual, so the base constructor could not call it.
    if (m_what.empty())
        m_what = toString().toStdString();
    return m_what.c_str();
}

QString flasherFailureText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const FlasherException *>(&error))
        return own->toString();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

// Reads message() back because the parameter has already been moved from.
FlasherCallError::FlasherCallError(QString message)
    : FlasherException(std::move(message)), m_bare(this->message().toStdString())
{
}
