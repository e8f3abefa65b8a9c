/*
 * Carries a credential store failure as a PlatformException, with a flag that marks time-outs.
 */
#include "platform/secure_store_exception.h"

#include <utility>

namespace np {

SecureStoreException::SecureStoreException(Kind kind, QString detail, bool timedOut)
    : PlatformException(kind, std::move(detail))
    , m_timedOut(timedOut)
{
}

SecureStoreException::~SecureStoreException() = default;

} // namespace np
