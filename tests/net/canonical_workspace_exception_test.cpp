#include "app/net/canonical_workspace_exception.h"
#include "app/net/canonical_workspace_superseded.h"
#include "app/net/sanitize_error_for_display.h"

#include <gtest/gtest.h>

namespace np {
namespace {

struct WorkspaceCase {
    int status;
    const char *code; // nullptr: none
    const char *expected;
    const char *onLoad = nullptr; // nullptr: as `expected`
};

void PrintTo(const WorkspaceCase &c, std::ostream *out)
{
    *out << c.status << " " << (c.code ? c.code : "(no code)");
}

class WorkspaceSafeMessage : public ::testing::TestWithParam<WorkspaceCase> {};

TEST_P(WorkspaceSafeMessage, CodesFirstThenStatusAndALoadSpeaksOfNoChange)
{
    const auto &c = GetParam();
    const CanonicalWorkspaceException error(
        c.status, c.code ? std::optional<QString>(QString::fromUtf8(c.code)) : std::nullopt);
    EXPECT_EQ(error.safeDisplayMessage().toStdString(), c.expected);
    EXPECT_EQ(sanitizeErrorForDisplay(error).toStdString(), c.expected);
    EXPECT_EQ(error.safeLoadMessage().toStdString(), c.onLoad ? c.onLoad : c.expected);
    EXPECT_EQ(std::string(error.what()),
              "CanonicalWorkspaceException(status: " + std::to_string(c.status) + ")");
}

const char *const unavailable =
    "The draft could not be saved or loaded. Try again when the connection is available.";

INSTANTIATE_TEST_SUITE_P(
    Table, WorkspaceSafeMessage,
    ::testing::Values(
        WorkspaceCase{
            409, "CANONICAL_WORKSPACE_CONTEXT_CHANGED",
            "The note no longer matches this patient and encounter. Open it again from the patient chart."},
        WorkspaceCase{409, "CANONICAL_REVISION_REQUIRED",
                      "This converted draft needs its reviewed content prepared for the workspace."},
        WorkspaceCase{401, nullptr, "Your clinical session needs to be restored before continuing."},
        WorkspaceCase{403, "SOMETHING_ELSE", "Your clinical session needs to be restored before continuing."},
        WorkspaceCase{404, nullptr, "This draft is unavailable in your current clinical workspace."},
        WorkspaceCase{409, nullptr,
                      "This draft changed elsewhere. Review the latest saved draft before continuing."},
        WorkspaceCase{
            422, nullptr,
            "The clinical workspace could not validate this change. Your unsaved text is still here.",
            "The note could not be loaded."},
        WorkspaceCase{
            422, "CANONICAL_WORKSPACE_RESPONSE_INVALID",
            "The clinical workspace could not validate this change. Your unsaved text is still here.",
            "The note could not be loaded."},
        WorkspaceCase{
            422, "CANONICAL_WORKSPACE_RESPONSE_TOO_LARGE",
            "The clinical workspace's response was too large to read. Your unsaved text is still here.",
            "The note could not be loaded because the response was too large to read."},
        WorkspaceCase{
            422, "CANONICAL_WORKSPACE_CONTEXT_CHANGED",
            "The note no longer matches this patient and encounter. Open it again from the patient chart."},
        WorkspaceCase{0, nullptr, unavailable}, WorkspaceCase{500, nullptr, unavailable},
        WorkspaceCase{409, "canonical_revision_required",
                      "This draft changed elsewhere. Review the latest saved draft before continuing."}));

TEST(WorkspaceSuperseded, HasAFixedTextAndNoSafeMessage)
{
    const CanonicalWorkspaceSuperseded superseded;
    EXPECT_STREQ(superseded.what(), "CanonicalWorkspaceSuperseded");
    EXPECT_EQ(sanitizeErrorForDisplay(superseded),
              QStringLiteral("An unexpected error occurred. Please try again."));
}

} // namespace
} // namespace np
