#pragma once

#include "foundation/throw_site.h"

#include "foundation/source_location.h"
#include <stdexcept>
#include <string>

namespace np {

// A message between host and application could not be encoded or decoded:
// truncated, trailing bytes, an unknown type, a length beyond the message,
// invalid UTF-8, nesting too deep. Channels turn it into an "undecodable" result.
class MessageCodecException : public std::runtime_error, public ThrowSite {
public:
    explicit MessageCodecException(const std::string &what,
                                   np::SourceLocation site = np::SourceLocation::current())
        : std::runtime_error(what)
        , ThrowSite(site)
    {
    }
};

} // namespace np
