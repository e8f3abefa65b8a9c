/*
 * Keeps the message also as UTF-8 bytes, made after m_message is filled, so what() returns a
 * pointer valid while the exception lives.
 */
#include "app/exports/export_cleanup_exception.h"

#include <utility>

namespace np {

ExportCleanupException::ExportCleanupException(QString message, np::SourceLocation site)
    : ThrowSite(site)
    , m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

ExportCleanupException::~ExportCleanupException() = default;

const char *ExportCleanupException::what() const noexcept
{
    return m_what.constData();
}

} // namespace np
