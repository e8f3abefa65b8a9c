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

    int status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }

    QString safeDisplayMessage() const override;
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
