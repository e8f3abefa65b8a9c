#pragma once

#include "foundation/throw_site.h"

#include "foundation/source_location.h"
#include <exception>

namespace np {

// The signed-in identity or the clinical workspace changed while a gateway's
// work ran. Callers stop that work and show nothing.
class CanonicalWorkspaceSuperseded : public std::exception, public ThrowSite {
public:
    CanonicalWorkspaceSuperseded(np::SourceLocation site = np::SourceLocation::current())
        : ThrowSite(site)
    {
    }
    const char *what() const noexcept override;
};

} // namespace np
