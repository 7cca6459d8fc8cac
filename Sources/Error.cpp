/*
 * Builds the error value and turns any exception into text, either the full line or the message
 * alone.
 */
#include "Error.h"

namespace harlune {

// what_ is built once from description(), so what() returns a pointer that lives as long as the
// error. It is initialised after the three fields it reads because it is declared after them.
Error::Error(QString domain, int code, QString localizedDescription)
    : domain_(std::move(domain)), code_(code), localizedDescription_(std::move(localizedDescription)),
      what_(description().toStdString())
{
}

QString Error::description() const
{
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"").arg(domain_).arg(code_).arg(localizedDescription_);
}

QString describe(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error))
        return own->description();
    return QString::fromUtf8(error.what());
}

// Unlike describe, this gives only the message for Harlune errors, e.g. "This microphone's audio
// format is not supported." without the Error Domain prefix.
QString localizedDescriptionOf(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error))
        return own->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace harlune
