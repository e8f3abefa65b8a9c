/*
 * Turns a failure reason into a fixed message for the runtime_error base, while the reason itself
 * stays readable for callers that must tell failures apart.
 */
#include "foundation/crypto_exception.h"

namespace np {
namespace {

const char *describe(CryptoException::Reason reason)
{
    switch (reason) {
    case CryptoException::Reason::InvalidKey:
        return "invalid key length";
    case CryptoException::Reason::InvalidNonce:
        return "invalid nonce length";
    case CryptoException::Reason::InvalidTag:
        return "invalid tag length";
    case CryptoException::Reason::AuthenticationFailed:
        return "authentication failed";
    case CryptoException::Reason::BackendFailure:
        break;
    }
    // BackendFailure breaks out to here, so a value outside the enumeration gets this text too.
    return "cipher failure";
}

} // namespace

CryptoException::CryptoException(Reason reason, np::SourceLocation site)
    : std::runtime_error(describe(reason))
    , ThrowSite(site)
    , m_reason(reason)
{
}

} // namespace np
