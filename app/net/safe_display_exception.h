#pragma once

#include <QString>

namespace np {

// An error that knows a sentence a user may see. Screens show failures only
// through this or through sanitizeErrorForDisplay, never through what().
class SafeDisplayException {
public:
    virtual ~SafeDisplayException();
    virtual QString safeDisplayMessage() const = 0;
};

} // namespace np
