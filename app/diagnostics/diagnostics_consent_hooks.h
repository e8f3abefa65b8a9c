#pragma once

#include <functional>

namespace np {

// What recording asks of the consent side. Unset answers mean "no": without
// them nothing is ever recorded.
struct DiagnosticsConsentHooks {
    // The host offers a diagnostics store for this run.
    std::function<bool()> storeExists;
    // Consent is on and the signed-in identity's legal coverage is confirmed.
    std::function<bool()> reportingAllowed;
    // The user turned on limited reporting of sign-in failures before sign-in.
    std::function<bool()> preAuthSignInChoiceActive;
    // Both the consent flag and legal coverage are set; only asked before
    // initialization, when the saved choice may not have been read yet.
    std::function<bool()> consentAndLegalCoverageSet;
    // Re-reads the shared consent without being waited for.
    std::function<void()> startConsentRefresh;
};

} // namespace np
