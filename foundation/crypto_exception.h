#pragma once

#include "foundation/throw_site.h"

#include "foundation/source_location.h"
#include <stdexcept>

namespace np {

// A cryptographic operation refused its input. AuthenticationFailed means the
// ciphertext, tag, nonce or associated data were altered, or the key is wrong:
// the plaintext must then be treated as lost, never as partially usable.
class CryptoException : public std::runtime_error, public ThrowSite {
public:
    enum class Reason { InvalidKey, InvalidNonce, InvalidTag, AuthenticationFailed, BackendFailure };

    explicit CryptoException(Reason reason, np::SourceLocation site = np::SourceLocation::current());

    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};

} // namespace np
