/*
 * Stores the message as UTF-8, which message() decodes again, beside the throw site.
 */
#include "app/legal/legal_document_exception.h"

namespace np {

LegalDocumentException::LegalDocumentException(const QString &message, np::SourceLocation site)
    : std::runtime_error(message.toStdString())
    , ThrowSite(site)
{
}

} // namespace np
