#include "app/legal/legal_document_exception.h"

namespace np {

LegalDocumentException::LegalDocumentException(const QString &message)
    : std::runtime_error(message.toStdString())
{
}

} // namespace np
