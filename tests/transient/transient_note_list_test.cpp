// The clinician's transient notes as the home and the open items read them:
// which notes still count as work in progress, judged by the server's clock,
// and the list read through the session guard from the contract on loopback.

#include "app/session/authorized_client.h"
#include "app/transient/transient_note_labels.h"
#include "app/transient/transient_note_list.h"
#include "foundation/format_exception.h"
#include "tests/session/session_manager_fixture.h"
#include "tests/support/run_task.h"
#include "tests/support/transient_contract.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// Takes its argument by value and sets the limit on that copy. With `times` at 1, the 503 injected
// first in the failure test is meant for one request, leaving the second refresh of the same path
// to meet the 403.
ContractFault once(ContractFault fault)
{
    fault.times = 1;
    return fault;
}

// A fixed noon in UTC, so the deadlines spelled out in the tables can be compared with it by eye
// and no result depends on when the tests run.
const QDateTime kDeviceNow(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);

struct ExpiryCase {
    // Shown by SCOPED_TRACE when the row fails.
    const char *name;
    Json item;
    // The list's clock, when the item has none of its own.
    std::optional<QDateTime> listServerNow;
    // Expected answer when the summary is both read and asked at kDeviceNow.
    bool expired;
};

// Each row is read and asked at the same device instant, so no time has to be carried forward and
// the outcome depends on which clock is chosen: the item's own serverNow first, then the list's,
// then the device's.
TEST(TransientNoteSummaryTest, ExpiresByTheServersClockCarriedForward)
{
    // 11:50 by the server while the device says 12:00. A deadline of 11:55 lies between the two,
    // so the answer reveals which clock was used.
    const QDateTime serverBehind = kDeviceNow.addSecs(-600);
    // The deadline itself already counts as expired: with the clock at 12:00:00, a deadline of
    // 12:00:00 is over and one of 12:00:01 is not. A status of "expired" settles it without any
    // deadline.
    const ExpiryCase table[] = {
        {"no deadline", {{"id", "a"}, {"status", "draft"}}, std::nullopt, false},
        {"marked expired", {{"id", "a"}, {"status", "expired"}}, std::nullopt, true},
        {"deadline ahead", {{"id", "a"}, {"expiresAt", "2026-05-01T12:00:01Z"}}, std::nullopt, false},
        {"deadline equal to the clock",
         {{"id", "a"}, {"expiresAt", "2026-05-01T12:00:00Z"}},
         std::nullopt,
         true},
        {"the effective deadline wins",
         {{"id", "a"}, {"expiresAt", "2026-05-01T11:00:00Z"}, {"effectiveExpiresAt", "2026-05-01T13:00:00Z"}},
         std::nullopt,
         false},
        {"a server ten minutes behind keeps it open",
         {{"id", "a"}, {"expiresAt", "2026-05-01T11:55:00Z"}},
         serverBehind,
         false},
        {"the item's own clock wins over the list's",
         {{"id", "a"}, {"expiresAt", "2026-05-01T11:55:00Z"}, {"serverNow", "2026-05-01T12:00:00Z"}},
         serverBehind,
         true},
    };
    for (const ExpiryCase &row : table) {
        SCOPED_TRACE(row.name);
        const TransientNoteSummary summary =
            TransientNoteSummary::fromJson(row.item, row.listServerNow, kDeviceNow);
        EXPECT_EQ(summary.isExpiredAt(kDeviceNow), row.expired);
    }
    // Time passing on the device moves the server's clock with it.
    const TransientNoteSummary later = TransientNoteSummary::fromJson(
        {{"id", "a"}, {"expiresAt", "2026-05-01T11:55:00Z"}}, serverBehind, kDeviceNow);
    // The server stood at 11:50 when the note was read; 300 seconds later on the device it stands
    // at 11:55, which equals the deadline and therefore expires the note.
    EXPECT_TRUE(later.isExpiredAt(kDeviceNow.addSecs(300)));
}

TEST(TransientNoteSummaryTest, ReadsDefaultsTemplatesAndRefusesAMissingId)
{
    // A numeric id is accepted and kept as its text; the absent fields take their defaults.
    const TransientNoteSummary bare = TransientNoteSummary::fromJson({{"id", 42}}, std::nullopt, kDeviceNow);
    EXPECT_EQ(bare.id, QStringLiteral("42"));
    EXPECT_EQ(bare.status, QStringLiteral("unknown"));
    EXPECT_EQ(bare.generationStatus, QStringLiteral("not_started"));
    EXPECT_FALSE(bare.noteTemplate.has_value());
    // An id of blanks is treated like a missing one, because nothing is left of it after trimming.
    EXPECT_THROW(TransientNoteSummary::fromJson({{"id", "  "}}, std::nullopt, kDeviceNow), FormatException);
    EXPECT_THROW(TransientNoteSummary::fromJson({{"status", "draft"}}, std::nullopt, kDeviceNow),
                 FormatException);

    // Letter case in the wire value does not matter, several values share one label, and an
    // unrecognised one such as "other" falls back to the general label.
    const std::pair<const char *, const char *> labels[] = {
        {"SOAP", "Progress Note"},           {"hp", "History & Physical"},
        {"Admission", "History & Physical"}, {"consult", "Consultation Note"},
        {"discharge", "Discharge Summary"},  {"other", "Transient Note"},
    };
    for (const auto &[wire, label] : labels) {
        const TransientNoteSummary read =
            TransientNoteSummary::fromJson({{"id", "a"}, {"noteTemplate", wire}}, std::nullopt, kDeviceNow);
        EXPECT_EQ(transientNoteTemplateLabel(read.noteTemplate), QString::fromLatin1(label)) << wire;
    }
    EXPECT_EQ(transientNoteTemplateLabel(std::nullopt), QStringLiteral("Transient Note"));
}

// Adds the transient note routes to the loopback backend that the session fixture provides.
class TransientNoteListRequests : public SessionManagerTest {
protected:
    void SetUp() override
    {
        SessionManagerTest::SetUp();
        // A skip in the base SetUp returns here normally, so this override has to stop by itself
        // before it touches the backend.
        if (IsSkipped())
            return;
        transient = installTransientContract(backend);
        transient->installControlRoutes(backend);
    }

    // Kept so that a test can change what the contract serves after its routes are installed.
    std::shared_ptr<TransientContract> transient;
};

TEST_F(TransientNoteListRequests, OnlyTheDraftInProgressIsActiveAndARefreshReadsAgain)
{
    signIn();
    // Held in a local until the test ends, so the provider stays watched across both refreshes.
    const ProviderSubscription watched = container->watch(transientNoteListProvider);
    const auto list = container->read(transientNoteListProvider);
    runTask(list->refresh());
    // Fatal, because the value is dereferenced next.
    ASSERT_TRUE(list->state().hasData());
    const QList<TransientNoteSummary> &notes = *list->state().value();
    // The expired demo note is never listed.
    ASSERT_EQ(notes.size(), 2);
    QStringList active;
    for (const TransientNoteSummary &note : notes) {
        if (note.isActive())
            active << note.id;
    }
    // Compares the whole list, so a second active note would fail here as well as a missing one.
    EXPECT_EQ(active, QStringList{QStringLiteral("tn-draft-1")});
    EXPECT_EQ(notes.first().noteTemplate, QStringLiteral("progress"));

    // The first refresh left two notes in the state. Emptying the contract shows that a second
    // refresh replaces them with the new reply.
    transient->setSessions(Json::array());
    runTask(list->refresh());
    ASSERT_TRUE(list->state().hasData());
    EXPECT_TRUE(list->state().value()->isEmpty());
}

TEST_F(TransientNoteListRequests, AFailureIsTheFailedStateAndARefusalAnEmptyList)
{
    signIn();
    const ProviderSubscription watched = container->watch(transientNoteListProvider);
    const auto list = container->read(transientNoteListProvider);
    const QString path = QStringLiteral("/api/v2/transient-notes");
    backend.injectFault("GET", path, once(ContractFault::status(503)));
    runTask(list->refresh());
    EXPECT_TRUE(list->state().hasError());

    // A 403 gives data with no notes, and it also clears the error that the 503 left in the state.
    backend.injectFault("GET", path, once(ContractFault::status(403)));
    runTask(list->refresh());
    ASSERT_TRUE(list->state().hasData());
    EXPECT_TRUE(list->state().value()->isEmpty());
}

} // namespace
} // namespace np::test
