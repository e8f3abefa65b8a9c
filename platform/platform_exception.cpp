/*
 * Turns a kind and a detail into one message at construction, so what() only hands out a pointer
 * into m_what, valid while the exception lives.
 */
#include "platform/platform_exception.h"

#include <utility>

namespace np {

PlatformException::PlatformException(Kind kind, QString detail, np::SourceLocation site)
    : ThrowSite(site)
    , m_kind(kind)
    , m_detail(std::move(detail))
{
    m_what = QByteArray(kindName(m_kind));
    // Unsupported with "No window." reads "unsupported: No window."; an empty detail adds no
    // colon.
    if (!m_detail.isEmpty())
        m_what += ": " + m_detail.toUtf8();
}

PlatformException::~PlatformException() = default;

const char *PlatformException::what() const noexcept
{
    return m_what.constData();
}

const char *PlatformException::kindName(Kind kind)
{
    switch (kind) {
    case Kind::PlatformError:
        return "platform error";
    case Kind::MissingNativePart:
        return "missing native part";
    case Kind::Unsupported:
        return "unsupported";
    }
    return "platform error";
}

} // namespace np
