#pragma once

#include "platform/platform_exception.h"

namespace np {

// The credential store could not be used. Token storage treats every one of
// these as the store being unusable and refuses instead of falling back.
class NP_PLATFORM_EXPORT SecureStoreException : public PlatformException {
public:
    SecureStoreException(Kind kind, QString detail, bool timedOut = false);
    ~SecureStoreException() override;

    // The store did not answer within its time-out (kind is PlatformError).
    bool timedOut() const { return m_timedOut; }

private:
    bool m_timedOut;
};

} // namespace np
