#pragma once

#include <QCoro/QCoroTask>

namespace np {

class ProviderContainer;

// Opens the hosted page that adds a passkey in the system browser, where the
// registration itself happens. True when the browser took the page; raises
// when its address could not be made (the sign-in settings failed).
QCoro::Task<bool> openPasskeyEnrollment(ProviderContainer &container);

} // namespace np
