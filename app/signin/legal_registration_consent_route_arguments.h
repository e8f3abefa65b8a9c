#pragma once

#include <QMetaType>

namespace np {

// Pushed with "/legal-consent" by a caller that waits for the outcome: the
// screen then returns true to it after a recorded acceptance instead of
// going on to the home screen.
struct LegalRegistrationConsentRouteArguments {
    bool returnsResult = true;
};

} // namespace np

Q_DECLARE_METATYPE(np::LegalRegistrationConsentRouteArguments)
