/*
 * Opens the care-team gate dialog on a contract backend and checks when it lets a new encounter
 * start. Each test calls show(), which starts the gate's coroutine and finds the model inside the
 * dialog, then waits either for an answer or for the check to end with an offer or message. Faults
 * injected into the backend hold, refuse or rewrite single replies, which lets a test act in the
 * middle of a check or rejoin. An empty answer means the dialog is still undecided, which is
 * different from an answer of false.
 */
#include "app/care_team/new_encounter_care_team_gate_model.h"
#include "app/identity/auth_service.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "foundation/spawn.h"
#include "tests/care_team/patient_care_team_screens_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML plugins have to be imported explicitly, or their types are not registered
// when the dialog is loaded.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The gate as the chart shows it before a new encounter, for one chart of
// the care-team contract.
class EncounterGate : public PatientCareTeamScreensFixture {
protected:
    // Its ASSERT checks return only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void show(const QString &patientId)
    {
        // A new box for each call, so a coroutine left from an earlier show() writes to its own
        // box and not to the one now being watched.
        answer = std::make_shared<std::optional<bool>>();
        const auto args = std::make_shared<const PatientNotesWorkspaceRouteArgs>(
            patientId, CareTeamContract::organizationId(), AuthService::captureIdentityBinding(),
            published());
        // Everything the coroutine needs is passed as a parameter, because parameters are copied
        // into its frame. Captures would live in the temporary lambda, which is destroyed while
        // the coroutine is still suspended.
        spawn([](std::shared_ptr<std::optional<bool>> answer, PatientNotesWorkspaceRouteArgs::Ptr args,
                 std::function<bool()> current) -> QCoro::Task<void> {
            QCoro::Task<bool> asking = NewEncounterCareTeamGateModel::show(args, current);
            *answer = co_await std::move(asking);
        }(answer, args, [this] { return sourceCurrent; }));
        QObject *shownDialog = dialog();
        ASSERT_NE(shownDialog, nullptr);
        gate = shownDialog->findChild<NewEncounterCareTeamGateModel *>(QStringLiteral("careTeamGateModel"));
        ASSERT_NE(gate, nullptr);
    }
    // The result is taken before settling, so false means that ten seconds passed without an
    // answer.
    bool waitAnswered()
    {
        const bool done = spinUntil([this] { return answer->has_value(); }, std::chrono::seconds(10));
        settle();
        return done;
    }
    // True once the check is over, whether it ended in a rejoin offer or just a message. A gate
    // that has been destroyed counts as not offered instead of being dereferenced.
    bool waitOffered()
    {
        return spinUntil([this] { return gate && !gate->busy(); }, std::chrono::seconds(10));
    }
    int rosterRefreshes() { return container().read(patientRosterRefreshProvider)->state(); }
    int careTeamCalls() const { return int(careTeamRequests().size()); }

    // Read through the callback each time the gate asks, so changing it affects a gate that is
    // already open.
    bool sourceCurrent = true;
    std::shared_ptr<std::optional<bool>> answer;
    // Becomes null when the model is destroyed, which the tests use as proof that the dialog has
    // gone.
    QPointer<NewEncounterCareTeamGateModel> gate;
};

TEST_F(EncounterGate, TheMembershipDecidesWhetherTheEncounterMayStart)
{
    // Rows with an answer close by themselves and leave the text columns unused; for the others
    // the dialog must wait for the user.
    const struct {
        const char *patient;
        std::optional<bool> answer; // none: the dialog stays with an offer or a message
        const char *title;
        const char *firstLabel;
        bool rejoinOffered;
    } cases[] = {
        {"patient-1", true, "", "", false},                           // an active member
        {"patient-2", true, "", "", false},                           // no care team yet: not started here
        {"patient-4", std::nullopt, "New encounter", "Close", false}, // never a member
        {"patient-3", std::nullopt, "Continue treatment and rejoin Care Team?", "Cancel", true}, // left it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patient);
        // The request log keeps growing across the cases, so only the difference belongs to this
        // one.
        const int before = careTeamCalls();
        ASSERT_NO_FATAL_FAILURE(show(QString::fromLatin1(c.patient)));
        EXPECT_EQ(gate->title(), QStringLiteral("New encounter"));
        EXPECT_TRUE(gate->busy()) << "it opens checking";
        if (c.answer) {
            ASSERT_TRUE(waitAnswered());
            EXPECT_EQ(**answer, *c.answer);
            EXPECT_EQ(careTeamCalls() - before, 3) << "the three reads of the care team, nothing else";
            EXPECT_EQ(dialog(), nullptr);
            continue;
        }
        ASSERT_TRUE(waitOffered());
        // The picture once the dialog has opened, the one before it gone.
        ASSERT_TRUE(spinUntil([this] { return dialog() && dialog()->property("opened").toBool(); },
                              std::chrono::seconds(10)));
        settle();
        EXPECT_EQ(gate->title(), QString::fromLatin1(c.title));
        EXPECT_EQ(gate->firstLabel(), QString::fromLatin1(c.firstLabel));
        EXPECT_EQ(gate->rejoinOffered(), c.rejoinOffered);
        // The model's flag is compared with the button as drawn, which also covers the binding
        // between them.
        EXPECT_EQ(findNamed(dialog(), QStringLiteral("careTeamGateRejoin"))->property("visible").toBool(),
                  c.rejoinOffered);
        if (!c.rejoinOffered) {
            EXPECT_EQ(gate->message(),
                      QStringLiteral("This Care Team membership cannot be rejoined here. The new "
                                     "encounter has not been started."));
        }
        keepInFourThemes(appearance, QStringLiteral("encounter-gate-") + QString::fromLatin1(c.patient),
                         [this] { return draw(); });
        clickInDialog(QStringLiteral("careTeamGateCancel"));
        ASSERT_TRUE(waitAnswered());
        EXPECT_EQ(**answer, false);
        // Still three: cancelling sends nothing to the server.
        EXPECT_EQ(careTeamCalls() - before, 3);
        // Objects released with deleteLater() go only when their DeferredDelete event is
        // delivered, so the wait delivers it. The old model must be gone before the next case
        // opens its own dialog.
        ASSERT_TRUE(spinUntil(
            [this] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return gate == nullptr;
            },
            std::chrono::seconds(10)));
    }
}

// A rejoin counts only once the reloaded team shows it: the same identity
// at the same version, the same membership active at a later version.
TEST_F(EncounterGate, ARejoinProceedsOnlyWhenTheServerShowsIt)
{
    // Shifts one version number in a reply and leaves the rest alone. With -1, a reloaded
    // membershipVersion of 6 reads as 5, which hides the step the rejoin made; with +1, an
    // identityVersion of 2 reads as 3, as if the identity had changed meanwhile.
    const auto bend = [](const char *key, int by) {
        return ContractFault::rewritten([key, by](ContractReply &reply) {
            Json body = Json::parse(reply.body.toStdString());
            body["state"][key] = body["state"][key].get<qint64>() + by;
            reply.body = QByteArray::fromStdString(body.dump());
        });
    };
    const struct {
        const char *name;
        std::optional<ContractFault> rejoinFault;
        std::optional<ContractFault> reloadFault;
        bool proceeds;
    } cases[] = {
        {"verified", std::nullopt, std::nullopt, true},
        {"membership version unchanged", std::nullopt, bend("membershipVersion", -1), false},
        {"identity version moved", std::nullopt, bend("identityVersion", 1), false},
        {"rejoin refused", ContractFault::status(409), std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Installed again for each case, since a successful rejoin would leave patient-3 an active
        // member with nothing to offer the next one.
        careTeam = installCareTeamContract(backend);
        const int refreshes = rosterRefreshes();
        ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("patient-3")));
        ASSERT_TRUE(waitOffered());
        if (c.rejoinFault)
            backend.injectFault("POST", pattern(QStringLiteral("/rejoin")), c.rejoinFault->once());
        // Injected only after the offer is up. The opening check also uses GET, and would use up a
        // fault that applies once.
        if (c.reloadFault)
            backend.injectFault("GET", pattern(), c.reloadFault->once());
        clickInDialog(QStringLiteral("careTeamGateRejoin"));
        if (c.proceeds) {
            ASSERT_TRUE(waitAnswered());
            EXPECT_TRUE(**answer);
            EXPECT_EQ(rosterRefreshes(), refreshes + 1) << "exactly one roster refresh";
            continue;
        }
        ASSERT_TRUE(spinUntil([this] { return !gate->message().isEmpty(); }, std::chrono::seconds(10)));
        settle();
        EXPECT_EQ(gate->message(),
                  QStringLiteral("Care Team could not be confirmed. The new encounter has not "
                                 "been started. Close and try again."));
        EXPECT_EQ(gate->title(), QStringLiteral("New encounter"));
        EXPECT_EQ(gate->firstLabel(), QStringLiteral("Close"));
        // A failed confirmation is not yet an answer; the caller keeps waiting until the user
        // closes the dialog.
        EXPECT_FALSE(answer->has_value());
        clickInDialog(QStringLiteral("careTeamGateCancel"));
        ASSERT_TRUE(waitAnswered());
        EXPECT_FALSE(**answer);
        // In the two reload cases the rejoin request itself was not refused, yet without
        // confirmation the roster is left alone.
        EXPECT_EQ(rosterRefreshes(), refreshes);
    }
}

TEST_F(EncounterGate, WhileARejoinRunsNothingClosesTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("patient-3")));
    ASSERT_TRUE(waitOffered());
    // Set before the click, so the request is caught in flight and the dialog can be examined
    // during the rejoin.
    backend.injectFault("POST", pattern(QStringLiteral("/rejoin")), ContractFault::hold().once());
    clickInDialog(QStringLiteral("careTeamGateRejoin"));
    ASSERT_TRUE(backend.waitForHeld(1));
    settle();
    EXPECT_TRUE(gate->busy());
    EXPECT_FALSE(gate->closable());
    EXPECT_FALSE(findNamed(dialog(), QStringLiteral("careTeamGateCancel"))->property("enabled").toBool());
    EXPECT_FALSE(findNamed(dialog(), QStringLiteral("careTeamGateRejoin"))->property("enabled").toBool());
    EXPECT_FALSE(dialog()->property("dismissible").toBool()) << "Escape is refused";
    // Disabled buttons are not enough, so closing is also tried directly, through the model and
    // through the dialog's own cancel request.
    gate->dismiss();
    QMetaObject::invokeMethod(dialog(), "cancelRequested");
    settle();
    EXPECT_FALSE(answer->has_value());
    EXPECT_NE(dialog(), nullptr);
    keepInFourThemes(appearance, QStringLiteral("encounter-gate-rejoining"), [this] { return draw(); });
    backend.releaseHeld();
    ASSERT_TRUE(waitAnswered());
    // The attempts to close were ignored, not remembered: once released, the same rejoin still
    // ends in yes.
    EXPECT_TRUE(**answer);
}

// "Cancel" while it checks answers at once and drops the load; a sign-out
// or a stale caller ends it without a true answer.
TEST_F(EncounterGate, CancelOrAContextThatMovesOnEndsItWithNo)
{
    // The check begins as the dialog opens, so its first read has to be held before show().
    backend.injectFault("GET", pattern(), ContractFault::hold().once());
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("patient-1")));
    ASSERT_TRUE(backend.waitForHeld(1));
    // Taken while the first read is held, so any later read of the same load would raise the
    // count.
    const int calls = careTeamCalls();
    clickInDialog(QStringLiteral("careTeamGateCancel"));
    ASSERT_TRUE(waitAnswered());
    EXPECT_FALSE(**answer);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(gate, nullptr) << "the dialog is gone with its check";
    backend.releaseHeld();
    settle();
    EXPECT_EQ(careTeamCalls(), calls) << "the load went no further";

    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("patient-3")));
    ASSERT_TRUE(waitOffered());
    // Signing out with the offer on screen must answer the caller without any click.
    signOut();
    ASSERT_TRUE(waitAnswered());
    EXPECT_FALSE(**answer);
    // The next gate needs a signed-in user again, because show() captures the identity binding
    // when it is called.
    signInAs(QStringLiteral("demo-clinician"));

    // The chart the gate was opened from moved on while it checked.
    backend.injectFault("GET", pattern(), ContractFault::hold().once());
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("patient-1")));
    ASSERT_TRUE(backend.waitForHeld(1));
    // Changed while the read is held, so the membership arrives after the chart has moved on. The
    // same patient answers true in the membership test, which leaves the stale caller as the
    // reason for no.
    sourceCurrent = false;
    backend.releaseHeld();
    ASSERT_TRUE(waitAnswered());
    EXPECT_FALSE(**answer) << "an active member, but for a chart no longer shown";
}

} // namespace
} // namespace np::test
