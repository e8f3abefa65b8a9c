/*
 * Pins down how an exported note version is identified: a snapshot is built from JSON or from a
 * draft workspace, reports whether the note is signed, and decides whether an echoed copy names
 * the same version. The echo cases alter a default document and compare it with a snapshot of the
 * unaltered one. Further tests cover the names and labels of the export formats and the
 * cancellation token, whose copies share one state, so a cancel through one copy resumes a
 * coroutine that waits on another.
 */
#include "app/workspace/draft_workspace.h"
#include "app/workspace/export_cancellation.h"
#include "app/workspace/export_snapshot.h"
#include "tests/support/draft_documents.h"
#include "tests/workspace/export_snapshots.h"

#include <gtest/gtest.h>

#include <functional>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using test::exportWorkspaceJson;
using test::snapshotOf;

TEST(ExportSnapshot, SendsItsTenValuesInOrder)
{
    const auto snapshot = snapshotOf(exportWorkspaceJson("draft"));
    // An ordered_json dump follows insertion order, so equal text proves the order of the members
    // as well as their values.
    EXPECT_EQ(snapshot.workspace().dump(), exportWorkspaceJson("draft").dump());
    EXPECT_EQ(snapshot.noteId(), QStringLiteral("note_2b9c"));
    EXPECT_TRUE(snapshot.workspace()["noteVersion"].is_number_integer());
    EXPECT_EQ(snapshot.toString(), QStringLiteral("CanonicalExportSnapshot"));
}

// The snapshot of a draft names that saved version and no other: the next
// version of the same note, once signed, is a different note state.
TEST(ExportSnapshot, IsMadeFromADraftAndMatchesOnlyThatVersion)
{
    const Json document = test::draftWorkspaceDocument();
    const auto draft = CanonicalDraftWorkspace::fromJson(document);
    const auto snapshot = CanonicalExportSnapshot::fromWorkspace(draft);
    const auto &workspace = snapshot.workspace();
    EXPECT_EQ(workspace["noteId"], document["noteId"]);
    EXPECT_EQ(workspace["noteVersion"], document["noteVersion"]);
    // The draft document nests the revision id under "revision", while the snapshot holds it flat
    // beside the note id.
    EXPECT_EQ(workspace["revisionId"], document["revision"]["revisionId"]);
    EXPECT_EQ(workspace["profileId"].get<std::string>(), draft.profile().noteTypeKey().toStdString());
    EXPECT_EQ(workspace["profileVersion"].get<std::string>(), draft.profile().profileVersion().toStdString());
    EXPECT_TRUE(snapshot.matches(draft));
    EXPECT_FALSE(snapshot.isSigned());

    // The signed note is derived from the same document, so the mismatch below comes from signing
    // and not from another note.
    const auto signedNote = CanonicalDraftWorkspace::fromJson(test::signedDraftDocument(document));
    EXPECT_FALSE(snapshot.matches(signedNote));
    EXPECT_TRUE(CanonicalExportSnapshot::fromWorkspace(signedNote).isSigned());
}

TEST(ExportSnapshot, OnlyFinalAndAmendedNotesAreSigned)
{
    for (const char *status : {"final", "amended"})
        EXPECT_TRUE(snapshotOf(exportWorkspaceJson(status)).isSigned()) << status;
    // The comparison is exact: "Final" with a capital and an empty status both count as unsigned.
    for (const char *status : {"draft", "in-progress", "preliminary", "Final", ""})
        EXPECT_FALSE(snapshotOf(exportWorkspaceJson(status)).isSigned()) << status;
}

struct EchoCase {
    // Becomes the test name suffix, so it must be unique in the suite and use only letters and
    // digits.
    const char *name;
    // Edits the echo in place and may replace the whole document, as the array and null cases do.
    std::function<void(Json &)> change;
    bool matches;
};

class ExportSnapshotEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(ExportSnapshotEcho, MatchesOnlyAnUnchangedEcho)
{
    Json echo = exportWorkspaceJson();
    GetParam().change(echo);
    EXPECT_EQ(snapshotOf(exportWorkspaceJson()).matchesJson(echo), GetParam().matches);
}

// Plain JSON equality would not give these results: two ordered_json objects with another key
// order compare unequal, and the integer 4 equals 4.0. The match must ignore key order yet tell
// number types apart, so 4u is accepted while 4.0 and "4" are refused.
INSTANTIATE_TEST_SUITE_P(
    Echoes, ExportSnapshotEcho,
    ::testing::Values(EchoCase{"Unchanged", [](Json &) {}, true},
                      EchoCase{"OtherKeyOrder",
                               [](Json &echo) {
                                   Json reordered = Json::object();
                                   // The reversed copy is built in a separate object, because
                                   // inserting into the echo would disturb the iteration over it.
                                   for (auto it = echo.rbegin(); it != echo.rend(); ++it)
                                       reordered[it.key()] = it.value();
                                   echo = reordered;
                               },
                               true},
                      EchoCase{"UnsignedIntegerVersion", [](Json &echo) { echo["noteVersion"] = 4u; }, true},
                      EchoCase{"OneExtraMember", [](Json &echo) { echo["extra"] = "x"; }, false},
                      EchoCase{"AnotherNoteVersion", [](Json &echo) { echo["noteVersion"] = 5; }, false},
                      EchoCase{"VersionWithAFraction", [](Json &echo) { echo["noteVersion"] = 4.0; }, false},
                      EchoCase{"VersionAsText", [](Json &echo) { echo["noteVersion"] = "4"; }, false},
                      EchoCase{"AnotherRevision", [](Json &echo) { echo["revisionId"] = "rev_0005"; }, false},
                      EchoCase{"AKeyReplacedByAnother",
                               [](Json &echo) {
                                   // One key goes and one comes, so the member count stays right
                                   // and only a check of the exact key finds the difference.
                                   echo.erase("profileVersion");
                                   echo["profileversion"] = "2026.1";
                               },
                               false},
                      EchoCase{"AMemberMissing", [](Json &echo) { echo.erase("status"); }, false},
                      EchoCase{"NullForAText", [](Json &echo) { echo["status"] = nullptr; }, false},
                      EchoCase{"NotAnObject", [](Json &echo) { echo = Json::array({echo}); }, false},
                      EchoCase{"Null", [](Json &echo) { echo = nullptr; }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExportFormat, IsSentByNameAndShownByLabel)
{
    struct Row {
        CanonicalExportFormat format;
        const char *name;
        const char *label;
        bool exchange;
    };
    for (const Row &row : {Row{CanonicalExportFormat::pdf, "pdf", "PDF", false},
                           Row{CanonicalExportFormat::txt, "txt", "TXT", false},
                           Row{CanonicalExportFormat::fhir, "fhir", "FHIR", true},
                           Row{CanonicalExportFormat::ccda, "ccda", "C-CDA", true},
                           Row{CanonicalExportFormat::preview, "preview", "PREVIEW", false}}) {
        EXPECT_EQ(exportFormatName(row.format), QString::fromLatin1(row.name));
        EXPECT_EQ(exportFormatLabel(row.format), QString::fromLatin1(row.label));
        EXPECT_EQ(isExchangeFormat(row.format), row.exchange) << row.name;
        EXPECT_EQ(exportFormatNamed(QString::fromLatin1(row.name)), row.format);
    }
    // Lookup takes the lower-case name only; the label "PDF" yields no format.
    EXPECT_FALSE(exportFormatNamed(u"PDF").has_value());
}

TEST(ExportCancellation, CancellingTwiceCompletesOnce)
{
    CanonicalExportCancellation cancellation;
    const CanonicalExportCancellation sharedCopy = cancellation;
    int woken = 0;
    // The token is passed by value, so each coroutine keeps its own copy. The lambda must outlive
    // the coroutines because they reach the counter through its captures.
    const auto waitForCancel = [&](CanonicalExportCancellation token) -> QCoro::Task<void> {
        co_await token.cancelled();
        ++woken;
    };
    // A QCoro task starts running at once and suspends at the await, so it is already waiting when
    // the cancel comes.
    auto waiting = waitForCancel(sharedCopy);
    EXPECT_FALSE(cancellation.isCancelled());
    EXPECT_EQ(woken, 0);

    cancellation.cancel();
    cancellation.cancel();
    EXPECT_TRUE(sharedCopy.isCancelled());
    // No event loop runs in between, so the waiter was resumed inside cancel(), and the second
    // call did not resume it again.
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(waiting.isReady());

    // A request that starts waiting after the cancel is stopped at once.
    auto late = waitForCancel(cancellation);
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(cancellation.trigger().isComplete());
}

} // namespace
} // namespace np
