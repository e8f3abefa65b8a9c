/*
 * Turns the status and optional code of a failed workspace call into fixed sentences for the
 * screen, and sorts out the statuses that may be tried again and those that end the session. A
 * known code is looked at before the status, because it is more specific. Neither the sentences
 * nor the what() text repeat the code.
 */
#include "app/net/canonical_workspace_exception.h"

namespace np {

// The text is built here so that what() only hands out a pointer and has nothing to allocate.
CanonicalWorkspaceException::CanonicalWorkspaceException(int status, std::optional<QString> code,
                                                         np::SourceLocation site)
    : ThrowSite(site)
    , m_status(status)
    , m_code(std::move(code))
    , m_text("CanonicalWorkspaceException(status: " + std::to_string(status) + ")")
{
}

QString CanonicalWorkspaceException::safeDisplayMessage() const
{
    // With no code, or an unknown one, none of these comparisons holds and the status decides. A
    // 409 with the context code therefore gets the context sentence, not the one about a newer
    // draft.
    if (m_code == QLatin1String(responseTooLargeCode))
        return QStringLiteral(
            "The clinical workspace's response was too large to read. Your unsaved text is still here.");
    if (m_code == QLatin1String("CANONICAL_WORKSPACE_CONTEXT_CHANGED"))
        return QStringLiteral(
            "The note no longer matches this patient and encounter. Open it again from the patient chart.");
    if (m_code == QLatin1String("CANONICAL_REVISION_REQUIRED"))
        return QStringLiteral("This converted draft needs its reviewed content prepared for the workspace.");
    switch (m_status) {
    case 401:
    case 403:
        return QStringLiteral("Your clinical session needs to be restored before continuing.");
    case 404:
        return QStringLiteral("This draft is unavailable in your current clinical workspace.");
    case 409:
        return QStringLiteral(
            "This draft changed elsewhere. Review the latest saved draft before continuing.");
    case 422:
        return QStringLiteral(
            "The clinical workspace could not validate this change. Your unsaved text is still here.");
    // Status 0 and the 5xx faults land here, as does any other status not listed.
    default:
        return QStringLiteral(
            "The draft could not be saved or loaded. Try again when the connection is available.");
    }
}

QString CanonicalWorkspaceException::safeLoadMessage() const
{
    if (m_code == QLatin1String(responseTooLargeCode))
        return QStringLiteral("The note could not be loaded because the response was too large to read.");
    // The sentences named by code, and those of the other statuses, are as
    // true of a load as of a save; the 422 one speaks of a change and of
    // unsaved text, which a load never has.
    if (m_status == 422 && m_code != QLatin1String("CANONICAL_WORKSPACE_CONTEXT_CHANGED")
        && m_code != QLatin1String("CANONICAL_REVISION_REQUIRED"))
        return QStringLiteral("The note could not be loaded.");
    return safeDisplayMessage();
}

const char *CanonicalWorkspaceException::what() const noexcept
{
    // The pointer is valid only as long as this exception object lives.
    return m_text.c_str();
}

bool isTransientWorkspaceStatus(int status)
{
    // For example, 0 and 503 qualify, while 409 and 422 do not.
    return status == 0 || status == 408 || status == 425 || status == 429 || status >= 500;
}

bool endsWorkspaceSession(int status)
{
    // These are the two statuses that safeDisplayMessage answers with the session sentence, unless
    // a known code comes first.
    return status == 401 || status == 403;
}

} // namespace np
