#pragma once

#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// The carried legal documents are incomplete: the manifest lacks a document
// or a document has no version or hash. A packaging fault, not a user's one;
// screens show it as an unexpected error.
class LegalDocumentException : public std::runtime_error, public ThrowSite {
public:
    explicit LegalDocumentException(const QString &message,
                                    np::SourceLocation site = np::SourceLocation::current());

    QString message() const { return QString::fromUtf8(what()); }
};

} // namespace np
