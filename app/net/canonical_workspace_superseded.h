#pragma once

#include <exception>

namespace np {

// The signed-in identity or the clinical workspace changed while a gateway's
// work ran. Callers stop that work and show nothing.
class CanonicalWorkspaceSuperseded : public std::exception {
public:
    const char *what() const noexcept override;
};

} // namespace np
