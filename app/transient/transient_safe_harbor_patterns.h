#pragma once

#include <vector>

namespace np {

// The scrubber's regular expressions, as source texts with their flags
// (EcmaPattern::Flag). The scrubber compiles them; the tests and the tool
// that compares them with an ECMAScript engine read the same list, so the
// texts exist once.
struct TransientSafeHarborPatternSource {
    const char *name;
    const char16_t *source;
    unsigned flags;
    const char *detectorCategory; // set for the sixteen detectors, in the order they run
};

const std::vector<TransientSafeHarborPatternSource> &transientSafeHarborPatternSources();

} // namespace np
