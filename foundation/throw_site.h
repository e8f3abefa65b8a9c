#pragma once

#include <source_location>

namespace np {

// Where one of our own errors was thrown. C++ exceptions carry no stack, so
// an exception type that derives from this keeps its throw site (the default
// argument is evaluated at the throw expression), which is enough to tell
// crash reports apart without symbolising anything when the error is caught.
class ThrowSite {
public:
    explicit ThrowSite(std::source_location site = std::source_location::current())
        : m_site(site)
    {
    }

    const std::source_location &throwSite() const { return m_site; }

private:
    std::source_location m_site;
};

} // namespace np
