#pragma once

#include "foundation/source_location.h"

namespace np {

// Where one of our own errors was thrown. C++ exceptions carry no stack, so
// an exception type that derives from this keeps its throw site (the default
// argument is evaluated at the throw expression), which is enough to tell
// crash reports apart without symbolising anything when the error is caught.
class ThrowSite {
public:
    explicit ThrowSite(np::SourceLocation site = np::SourceLocation::current())
        : m_site(site)
    {
    }

    const np::SourceLocation &throwSite() const { return m_site; }

private:
    np::SourceLocation m_site;
};

} // namespace np
