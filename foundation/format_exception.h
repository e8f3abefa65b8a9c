#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A document or value did not have the shape we require. Raised by the strict
// readers; screens show it as a data-format failure, never with its text.
class FormatException : public std::runtime_error, public ThrowSite {
public:
    explicit FormatException(const QString &message, np::SourceLocation site = np::SourceLocation::current());

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace np
