#pragma once

#include "foundation/throw_site.h"

#include <exception>
#include <source_location>

namespace np {

// The signed-in identity or the clinical workspace changed while a gateway's
// work ran. Callers stop that work and show nothing.
class CanonicalWorkspaceSuperseded : public std::exception, public ThrowSite {
public:
    CanonicalWorkspaceSuperseded(std::source_location site = std::source_location::current())
        : ThrowSite(site)
    {
    }
    const char *what() const noexcept override;
};

} // namespace np
