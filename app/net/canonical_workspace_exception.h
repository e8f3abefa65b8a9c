#pragma once

#include "app/net/safe_display_exception.h"
#include "foundation/throw_site.h"

#include <QString>

#include "foundation/source_location.h"
#include <exception>
#include <optional>
#include <string>

namespace np {

// The error of the session-bound clinical gateways. Status 0 means the
// transport failed or timed out.
class CanonicalWorkspaceException : public std::exception, public SafeDisplayException, public ThrowSite {
public:
    explicit CanonicalWorkspaceException(int status, std::optional<QString> code = std::nullopt,
                                         np::SourceLocation site = np::SourceLocation::current());

    // Raised by the client itself when an answer passed the body cap: the
    // server may well have done what was asked, but its answer cannot be read.
    static constexpr const char *responseTooLargeCode = "CANONICAL_WORKSPACE_RESPONSE_TOO_LARGE";

    int status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }

    QString safeDisplayMessage() const override;
    // The sentence for this error when it ended the load of a note: nothing
    // was changed and no text was typed, so a load that got no readable
    // answer says that the note could not be loaded.
    QString safeLoadMessage() const;
    const char *what() const noexcept override;

private:
    int m_status;
    std::optional<QString> m_code;
    std::string m_text;
};

// A status a workspace call may try again: no answer (0), a timeout, a
// throttled or early request, or a server fault.
bool isTransientWorkspaceStatus(int status);
// A status that ends the clinical session of an open workspace.
bool endsWorkspaceSession(int status);

} // namespace np
