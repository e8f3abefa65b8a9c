/*
 * Tests the Care Team tab from its models through the visible QML to the requests that the
 * loopback contract records. Most tests open a chart, wait until it is ready, call the tab model
 * and wait again until it is idle, since its work finishes in the event loop. They then compare
 * the model, the items on screen and the recorded mutations. Faults injected into the backend
 * refuse or hold a single request, which lets a test reach retries and answers that come too late.
 * Tests that go through several charts delete one body before they open the next.
 */
#include "app/care_team/patient_care_team_gateway.h"
#include "app/care_team/patient_care_team_tab_model.h"
#include "app/care_team/patient_care_team_workspace_model.h"
#include "app/identity/auth_service.h"
#include "tests/care_team/patient_care_team_screens_fixture.h"

#include <QLocale>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>
#include <ctime>

// Statically linked QML modules need these references: without them the linker may drop the
// plugins, and the types could not be found at run time.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_CareTeamPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientNotesPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

class CareTeamTab : public PatientCareTeamScreensFixture {
protected:
    void SetUp() override
    {
        // Set before anything is built, because the tests compare English dates such as "Mon, May
        // 1, 1972" letter for letter.
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
        PatientCareTeamScreensFixture::SetUp();
    }

    // The names of the operations that the contract received for a chart, in its order. An empty
    // list shows that nothing was sent.
    QStringList mutations(const QString &patientId) const
    {
        QStringList operations;
        for (const Json &entry : careTeam->mutationsReceived(patientId))
            operations << QString::fromStdString(entry["operation"].get<std::string>());
        return operations;
    }
};

// What the overview offers follows the clinician's place on the team.
TEST_F(CareTeamTab, TheOverviewFollowsTheMembership)
{
    const struct {
        const char *patient;
        bool invite;
        bool leave;
        bool rejoin;
        int rosterRows;
        bool departedNotice;
        int received;
        bool practiceSharing;
    } cases[] = {
        {"patient-1", true, true, false, 4, false, 0, true},    // active, with the practice's sharing
        {"patient-3", false, false, true, 1, true, 0, false},   // left, may rejoin: only the own entry
        {"patient-4", false, false, false, 1, false, 0, false}, // a team never joined
        {"patient-2", true, false, false, 0, false, 0, false},  // no team yet: may start one
        {"patient-8", false, false, false, 1, false, 3, false}, // invited, once per link state
    };
    // The same fixture serves all the charts, so a failure in one case is named by its trace and
    // each body is removed at the end of its round.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.patient);
        ASSERT_NO_FATAL_FAILURE(open(QString::fromLatin1(c.patient)));
        ASSERT_TRUE(waitReady()) << workspace->message().toStdString();
        EXPECT_EQ(tab->view(), QStringLiteral("overview"));
        EXPECT_EQ(shown(QStringLiteral("care-team-invite")), c.invite);
        EXPECT_EQ(shown(QStringLiteral("care-team-leave")), c.leave);
        EXPECT_EQ(shown(QStringLiteral("care-team-rejoin")), c.rejoin);
        EXPECT_EQ(tab->roster().size(), c.rosterRows);
        // The notice for an empty team goes with the roster count: patient-2 has no rows and shows
        // it, while patient-3 has its own entry and does not.
        EXPECT_EQ(shown(QStringLiteral("careTeamNoMembers")), c.rosterRows == 0);
        EXPECT_EQ(shown(QStringLiteral("careTeamDepartedNotice")), c.departedNotice);
        EXPECT_EQ(tab->receivedInvitations()->count(), c.received);
        EXPECT_EQ(shown(QStringLiteral("careTeamPracticeToggle")), c.practiceSharing);
        // The texts of single rows are checked on this chart alone. Its four roster rows hold the
        // clinician first, a plain member at index 2 and one who left at index 3.
        if (QLatin1String(c.patient) == QLatin1String("patient-1")) {
            const QVariantMap self = tab->roster().first().toMap();
            EXPECT_EQ(self.value(QStringLiteral("avatar")).toString(), QStringLiteral("You"));
            EXPECT_TRUE(self.value(QStringLiteral("name")).toString().endsWith(QStringLiteral(" (You)")));
            const QVariantMap plain = tab->roster().at(2).toMap(); // no specialty, no organisation
            EXPECT_EQ(plain.value(QStringLiteral("detail")).toString(),
                      QStringLiteral("Individual clinician"));
            EXPECT_EQ(tab->roster().at(3).toMap().value(QStringLiteral("label")).toString(),
                      QStringLiteral("Left team"));
            // Rows count from 0, so 19 is the last of the 20 invitations on the first page.
            EXPECT_EQ(text(QStringLiteral("careTeamSentStatus19")), QStringLiteral("declined"))
                << "a sent invitation that is not pending shows its status instead of Cancel";
            EXPECT_TRUE(shown(QStringLiteral("careTeamSentCancel0")));
            keepInFourThemes(appearance, QStringLiteral("care-team-overview"), [this] { return draw(); });
        }
        if (QLatin1String(c.patient) == QLatin1String("patient-3")) {
            EXPECT_TRUE(
                text(QStringLiteral("careTeamDepartedNoticeText")).startsWith(QStringLiteral("You left")));
            keepInFourThemes(appearance, QStringLiteral("care-team-departed"), [this] { return draw(); });
        }
        // Set to null as well, because TearDown deletes whatever the pointer still holds after the
        // last case.
        delete body;
        body = nullptr;
    }
}

// "Load more" appends a page at a time until the last; a page that repeats
// an invitation already listed (here: one sent meanwhile elsewhere moved the
// server's offsets) is refused whole.
TEST_F(CareTeamTab, LoadMoreAppendsPagesAndRefusesOneThatRepeatsAnInvitation)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    // The first page holds 20 invitations. The counts below follow from that: 40 after one more
    // page.
    EXPECT_EQ(tab->sentInvitations()->count(), 20);
    ASSERT_TRUE(shown(QStringLiteral("careTeamMoreSent")));
    tab->loadMore(false);
    // Busy is already true when the call returns, before the event loop has run, so waitIdle
    // cannot mistake the moment before the request for its end.
    EXPECT_TRUE(tab->busy());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tab->sentInvitations()->count(), 40);
    EXPECT_TRUE(tab->errorText().isEmpty());

    // Elsewhere, the same clinician invites someone: the server's list now
    // starts one later.
    const PatientCareTeamTabPresentation &shownTeam = tab->presentation();
    // Built from what the tab shows but sent straight through the gateway, so the tab does not
    // learn of it and its list stays as it was.
    PatientCareTeamInviteRequest elsewhere;
    elsewhere.identity = *shownTeam.identity;
    elsewhere.membership = shownTeam.membership->ref;
    elsewhere.recipient = {QStringLiteral("prac-search-05"), QStringLiteral("Dr. Search Result 05"), {}};
    elsewhere.expiresAt = shownTeam.invitationExpiresAt;
    runTask(gateway()->invite(elsewhere));

    // With 40 entries listed and one new at the front, the entry that was last in the list now
    // stands at the start of the next page. That one repeat is enough to refuse the whole page.
    tab->loadMore(false);
    ASSERT_TRUE(waitIdle());
    // The list keeps its 40 rows and the button stays, so the refusal costs the user nothing
    // already loaded.
    EXPECT_EQ(tab->sentInvitations()->count(), 40) << "nothing of the page is appended";
    EXPECT_EQ(tab->errorText(), QStringLiteral("More invitations could not be loaded. Try again."));
    EXPECT_TRUE(shown(QStringLiteral("careTeamMoreSent")));

    // "Retry" reloads the first pages, which carry the new invitation.
    tab->retry();
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(tab->errorText().isEmpty());
    EXPECT_EQ(tab->sentInvitations()->count(), 20);
    // The new invitation comes first, which is what pushed the others back by one.
    EXPECT_EQ(tab->sentInvitations()->at(0).recipientDisplayName, QStringLiteral("Dr. Search Result 05"));
    // From 20 the first round reaches 40 and the second 46: the last page brings only six, and
    // with it moreSent turns false.
    for (int page = 0; page < 2; ++page) {
        tab->loadMore(false);
        ASSERT_TRUE(waitIdle());
    }
    EXPECT_EQ(tab->sentInvitations()->count(), 46);
    EXPECT_FALSE(tab->moreSent()) << "the last page ends paging";
    EXPECT_FALSE(shown(QStringLiteral("careTeamMoreSent")));
}

// Goes through the invite view from typing to the request body, with one refusal on the way. The
// refused attempt must keep the view open, and the second one must arrive with the chosen
// clinician and the practice notes.
TEST_F(CareTeamTab, SearchChooseAndSendAnInvitation)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    tab->beginInvite();
    settle();
    ASSERT_EQ(tab->view(), QStringLiteral("invite"));
    EXPECT_EQ(text(QStringLiteral("careTeamInviteLine")), QStringLiteral("To Ada Example’s Care Team"));
    // Blanks at the ends do not count: " a  " has four characters but only one that is not a
    // blank, so the search stays disabled, as it does for two letters.
    for (const QString &typed : {QStringLiteral("ab"), QStringLiteral("   "), QStringLiteral(" a  ")}) {
        tab->setSearchText(typed);
        EXPECT_FALSE(tab->searchEnabled()) << typed.toStdString();
    }
    tab->setSearchText(QString(100, u'x'));
    EXPECT_EQ(tab->searchText().size(), 80) << "the field takes no more than 80 characters";

    tab->setSearchText(QStringLiteral("Search"));
    ASSERT_TRUE(tab->searchEnabled());
    tab->search();
    EXPECT_TRUE(tab->searching());
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(tab->searchResults().size(), 20);
    EXPECT_FALSE(tab->canSend()) << "nothing chosen yet";
    // The id is taken from the results and not written out, since it is also part of the name of
    // the row's item and of the request body.
    const QString chosen =
        tab->searchResults().at(6).toMap().value(QStringLiteral("practitionerId")).toString();
    tab->choose(chosen);
    settle();
    EXPECT_TRUE(tab->canSend());
    EXPECT_TRUE(shown(QStringLiteral("care-team-clinician-") + chosen));
    ASSERT_TRUE(shown(QStringLiteral("care-team-practice-notes")));
    tab->setIncludePracticeNotes(true);
    keepInFourThemes(appearance, QStringLiteral("care-team-invite"), [this] { return draw(); });

    // The server refuses it: the invite view stays with its sentence, and
    // "Retry" searches again, which clears the choice.
    backend.injectFault("POST", pattern(QStringLiteral("/invite")), ContractFault::status(409).once());
    // The fault applies once, so this attempt gets the 409 and the one after the retry reaches the
    // contract.
    tab->sendInvitation();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tab->view(), QStringLiteral("invite"));
    EXPECT_EQ(tab->errorText(), QStringLiteral("Care Team could not be updated. Try again."));
    EXPECT_TRUE(shown(QStringLiteral("careTeamInviteError")));
    tab->retry();
    // Checked before waiting: the choice is gone as soon as the new search starts, so nothing can
    // be sent to a clinician from the old results.
    EXPECT_FALSE(tab->canSend());
    ASSERT_TRUE(waitIdle());
    // The same id can be chosen again because the retry repeats the search with the same text.
    tab->choose(chosen);

    tab->sendInvitation();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tab->view(), QStringLiteral("overview"));
    EXPECT_TRUE(tab->errorText().isEmpty());
    const QList<Json> sent = careTeam->mutationsReceived(QStringLiteral("patient-1"));
    ASSERT_FALSE(sent.isEmpty());
    const Json &body = sent.last()["body"];
    EXPECT_EQ(body["recipientPractitionerId"], chosen.toStdString());
    // The box was ticked before the refusal and not again after it, so this also shows that the
    // retry clears the choice of clinician but keeps the tick.
    EXPECT_EQ(body["includePracticeNotes"], true);
    EXPECT_TRUE(body["practiceBasis"].is_object());
    // Index 0 is the new invitation, read from the server's list after the view went back to the
    // overview.
    EXPECT_EQ(tab->sentInvitations()->at(0).ref.version, 1) << "the reloaded first page shows it";
    EXPECT_EQ(membershipChanges(), 0) << "an invitation changes no membership";
}

// A view change hides the control that held the keyboard: the keyboard goes
// on to the view that replaced it, so Tab does not start from nowhere.
TEST_F(CareTeamTab, TheKeyboardFollowsTheView)
{
    // Asks for focus within the item's focus scope, not for active focus, which would also depend
    // on the window being the active one. An item that is missing or hidden does not count.
    const auto holdsKeyboard = [this](QObject *object) {
        auto *item = qobject_cast<QQuickItem *>(object);
        return item != nullptr && item->isVisible() && item->hasFocus();
    };
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    tab->beginInvite();
    settle();
    QObject *search = find(QStringLiteral("care-team-search-input"));
    ASSERT_NE(search, nullptr);
    // The named item is a wrapper. The focus belongs to the text field inside it, which it exposes
    // as a property.
    EXPECT_TRUE(holdsKeyboard(search->property("field").value<QObject *>()))
        << "the invite view's search field";

    // The results are radio buttons that say which one is chosen.
    tab->setSearchText(QStringLiteral("Search"));
    tab->search();
    ASSERT_TRUE(waitIdle());
    const QString chosen =
        tab->searchResults().at(2).toMap().value(QStringLiteral("practitionerId")).toString();
    tab->choose(chosen);
    settle();
    auto *result = qobject_cast<QQuickItem *>(find(QStringLiteral("care-team-clinician-") + chosen));
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->property("checked").toBool());
    // Checked by class name because the C++ class of this control is private to Qt Quick Controls.
    EXPECT_TRUE(result->inherits("QQuickRadioButton"));

    tab->backToOverview();
    settle();
    EXPECT_TRUE(holdsKeyboard(find(QStringLiteral("care-team-invite")))) << "the overview's first control";
}

// Cancel, leave, rejoin and ending practice sharing ask first; only a yes
// sends anything.
TEST_F(CareTeamTab, ChangesAskFirstAndOnlyAYesSendsThem)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    // The call only opens the dialog. The request waits for the answer given there.
    tab->cancelInvitation(0);
    settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Cancel this invitation?"));
    keepInFourThemes(appearance, QStringLiteral("care-team-confirm"), [this] { return draw(); });
    // This is the dialog's "no" button, despite the word in its name: the invitation stays, and
    // the list of mutations stays empty.
    clickInDialog(QStringLiteral("careTeamConfirmCancel"));
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(mutations(QStringLiteral("patient-1")).isEmpty());

    tab->cancelInvitation(0);
    settle();
    clickInDialog(QStringLiteral("careTeamConfirmAccept"));
    ASSERT_TRUE(waitIdle());
    // Exactly one entry: the first round, answered with no, left nothing behind that was sent
    // later.
    EXPECT_EQ(mutations(QStringLiteral("patient-1")), QStringList{QStringLiteral("cancel")});
    EXPECT_EQ(text(QStringLiteral("careTeamSentStatus0")), QStringLiteral("cancelled"));

    tab->leave();
    settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Leave this Care Team?"));
    clickInDialog(QStringLiteral("careTeamConfirmAccept"));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tab->presentation().membership->status, PatientCareTeamMembershipStatus::departed);
    EXPECT_TRUE(shown(QStringLiteral("care-team-rejoin")));
    // One change after two confirmed actions, because cancelling an invitation leaves the
    // membership alone and leaving the team does not.
    EXPECT_EQ(membershipChanges(), 1);
}

// Each entry of the actions record reaches the server; only accept, leave,
// rejoin and starting a membership tell the page, and each once.
TEST_F(CareTeamTab, OnlyMembershipChangesTellThePage)
{
    using Actions = PatientCareTeamActions;
    using Team = PatientCareTeamTabPresentation;
    // Each case builds its request from the loaded presentation, so its chart must hold what it
    // reads: patient-1 has a membership, practice sharing and a sent invitation, and patient-3 a
    // membership that can be taken up again. Accepting is not in this table; the test of received
    // invitations counts it.
    const struct {
        const char *name;
        const char *patient;
        std::function<QCoro::Task<>(const Actions &, const Team &)> run;
        int changes;
    } cases[] = {
        {"startMembership", "patient-2", [](const Actions &a, const Team &) { return a.startMembership(); },
         1},
        {"withdrawPractice", "patient-1",
         [](const Actions &a, const Team &t) {
             return a.withdrawPractice({*t.identity, t.practiceSharing->permission});
         },
         0},
        {"cancel", "patient-1",
         [](const Actions &a, const Team &t) {
             return a.cancel({*t.identity, t.membership->ref, t.sentPage.entries.first().ref});
         },
         0},
        {"leave", "patient-1",
         [](const Actions &a, const Team &t) {
             return a.leave({*t.identity, t.membership->ref});
         },
         1},
        {"rejoin", "patient-3",
         [](const Actions &a, const Team &t) {
             return a.rejoin({*t.identity, t.membership->ref});
         },
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The count lives in the page's map, which outlasts the bodies, so without this the
        // changes of earlier cases would add up.
        page->insert(QStringLiteral("changes"), 0);
        ASSERT_NO_FATAL_FAILURE(open(QString::fromLatin1(c.patient)));
        ASSERT_TRUE(waitReady());
        const PatientCareTeamActions actions = workspace->actions();
        // Calls the actions record directly, past the tab and its confirmation dialogs, so the
        // count depends on the action alone.
        runTask(c.run(actions, tab->presentation()));
        EXPECT_EQ(membershipChanges(), c.changes);
        delete body;
        body = nullptr;
    }
}

// The received invitation per link state: what accepting needs, what the
// accept button says and what it sends.
TEST_F(CareTeamTab, AReceivedInvitationShowsWhatAcceptingNeeds)
{
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-8")));
    ASSERT_TRUE(waitReady());
    ASSERT_EQ(tab->receivedInvitations()->count(), 3);
    // One row for each link state. The first can be accepted at once, the second only after the
    // tick, and the third not at all.
    const struct {
        int row;
        const char *linkState;
        const char *acceptLabel;
        bool acceptable; // before any tick
        bool tickNeeded;
    } cases[] = {
        {0, "verifiedLinked", "Accept and share my notes", true, false},
        {1, "currentChartNeedsConfirmation", "Confirm and join", false, true},
        {2, "conflict", "Accept and share my notes", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.linkState);
        tab->openReceived(c.row);
        ASSERT_TRUE(waitIdle());
        ASSERT_EQ(tab->view(), QStringLiteral("received"));
        EXPECT_EQ(tab->linkState(), QString::fromLatin1(c.linkState));
        EXPECT_EQ(tab->acceptLabel(), QString::fromLatin1(c.acceptLabel));
        EXPECT_EQ(tab->canAccept(), c.acceptable);
        EXPECT_TRUE(text(QStringLiteral("careTeamDecline")).size() > 0);
        // Declining stays possible in all three states, even in the conflict, where accepting is
        // not.
        EXPECT_TRUE(find(QStringLiteral("careTeamDecline"))->property("enabled").toBool());
        EXPECT_EQ(text(QStringLiteral("careTeamReceivedBorn")), QStringLiteral("Born Mon, May 1, 1972"));
        EXPECT_EQ(text(QStringLiteral("careTeamInvitedBy")), QStringLiteral("Invited by Dr. Rosa Alvarez"));
        EXPECT_EQ(shown(QStringLiteral("careTeamConflictNotice")), QLatin1String(c.linkState) == "conflict");
        if (c.tickNeeded) {
            EXPECT_EQ(text(QStringLiteral("careTeamCurrentChart")),
                      QStringLiteral("Hana Okoye · Born Mon, May 1, 1972"));
            keepInFourThemes(appearance, QStringLiteral("care-team-received"), [this] { return draw(); });
            // Turns the false from the table into true: for this state the missing tick was the
            // one thing in the way.
            tab->setConfirmCurrentChart(true);
            EXPECT_TRUE(tab->canAccept());
        }
        tab->backToOverview();
    }

    // Opens the second invitation again, as the loop ended on the overview, and this time really
    // accepts it.
    tab->openReceived(1);
    ASSERT_TRUE(waitIdle());
    tab->setConfirmCurrentChart(true);
    tab->accept();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(tab->view(), QStringLiteral("overview"));
    const QList<Json> sent = careTeam->mutationsReceived(QStringLiteral("patient-8"));
    // A single mutation also shows that opening, ticking and going back in the loop above sent
    // nothing.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first()["operation"], "accept");
    EXPECT_EQ(sent.first()["body"]["confirmCurrentChart"], true);
    EXPECT_EQ(tab->presentation().membership->status, PatientCareTeamMembershipStatus::active);
    EXPECT_EQ(membershipChanges(), 1);
}

// A birth date is a calendar date: no local zone moves it, and it carries
// its year, which a clinician checks the patient against.
TEST_F(CareTeamTab, BirthDatesShowTheDayAndYearInEveryLocalZone)
{
    // Kept so that the zone can be put back at the end: the variable belongs to the whole process,
    // and later tests run in it too.
    const QByteArray before = qgetenv("TZ");
    // Kiritimati is 14 hours ahead of UTC and Pago Pago 11 behind. A date turned into midnight UTC
    // and then shown in local time would slip to the day before in Los Angeles: March 6 in place
    // of March 7.
    for (const char *zone :
         {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "America/Los_Angeles", "Asia/Kolkata"}) {
        SCOPED_TRACE(zone);
        qputenv("TZ", zone);
        // The C library keeps the zone it has read, so a changed variable takes effect reliably
        // only after this call.
        tzset();
        EXPECT_EQ(PatientCareTeamTabModel::bornText(QDate(1952, 3, 7)),
                  QStringLiteral("Born Fri, Mar 7, 1952"));
        EXPECT_EQ(PatientCareTeamTabModel::bornText(QDate(2000, 1, 1)),
                  QStringLiteral("Born Sat, Jan 1, 2000"));
        EXPECT_EQ(PatientCareTeamTabModel::bornText(std::nullopt),
                  QStringLiteral("Date of birth not recorded"));
    }
    // qgetenv gives an empty result for a variable that is not set, so the variable is removed
    // then and not set to an empty text, which would itself choose a zone.
    if (before.isEmpty())
        qunsetenv("TZ");
    else
        qputenv("TZ", before);
    tzset();
}

// Takes five openings of the same chart to an end: historical access, a page already gone, a
// change of clinician, a change of organisation, and a page that goes during an action. The order
// counts, since the flag and the sign-in are restored between them and the read counter runs on.
TEST_F(CareTeamTab, TheWorkspaceClosesForGoodWhenItsPageOrIdentityMovesOn)
{
    // A chart seen for its history loads nothing.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1"), true));
    // Settles without waitReady, which would report a failure, because this body is not meant to
    // become ready.
    settle();
    EXPECT_EQ(text(QStringLiteral("careTeamMessage")),
              QStringLiteral("Care Team is unavailable for historical chart access."));
    EXPECT_EQ(stateReads(), 0);
    delete body;

    // A page already gone.
    live.set(false);
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    settle();
    EXPECT_EQ(text(QStringLiteral("careTeamMessage")), QStringLiteral("Care Team is no longer available."));
    // The counter covers both openings so far, so zero means that neither of them asked the
    // server.
    EXPECT_EQ(stateReads(), 0);
    delete body;
    live.set(true);

    // Another clinician signs in while the care team loads: the answer is
    // dropped and the gateway closed.
    backend.injectFault("GET", pattern(), ContractFault::hold().once());
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    // Makes sure that the request has reached the server before the sign-out. Otherwise the test
    // might only show a load that had not started.
    ASSERT_TRUE(backend.waitForHeld(1));
    signOut();
    settle();
    // The answer is let go only after the sign-out has been processed, so it meets a workspace
    // that is already closed.
    backend.releaseHeld();
    settle();
    EXPECT_EQ(workspace->state(), QStringLiteral("closed"));
    EXPECT_EQ(workspace->gateway(), nullptr);
    EXPECT_EQ(text(QStringLiteral("careTeamMessage")), QStringLiteral("Care Team is no longer available."));
    delete body;
    // The next openings need the demo clinician again, and SetUp does not run between them.
    signInAs(QStringLiteral("demo-clinician"));

    // The page hands it another organisation: closed, not reloaded.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    // Earlier openings have added to the counter, so the check after the change compares with this
    // value and not with zero.
    const int reads = stateReads();
    // Changes the property on the living body, the way a binding in the page would.
    body->setProperty("organizationId", QStringLiteral("org-other"));
    settle();
    EXPECT_EQ(workspace->state(), QStringLiteral("closed"));
    EXPECT_EQ(stateReads(), reads);
    EXPECT_TRUE(tab->closed());
    delete body;

    // The page falls while an action runs: no failure text, the tab closed.
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitReady());
    backend.injectFault("POST", pattern(QStringLiteral("/withdraw-practice")), ContractFault::hold().once());
    tab->withdrawPractice();
    settle();
    clickInDialog(QStringLiteral("careTeamConfirmAccept"));
    ASSERT_TRUE(backend.waitForHeld(1));
    // The flag falls while the answer is still held back, so the action finishes for a page that
    // is gone. Released the other way round, it would be an ordinary success.
    live.set(false);
    backend.releaseHeld();
    settle();
    EXPECT_TRUE(tab->errorText().isEmpty());
    EXPECT_FALSE(tab->available());
    EXPECT_EQ(workspace->state(), QStringLiteral("closed"));
    body = nullptr; // the next test's fixture deletes nothing twice
}

// The first load is refused once with a 409, which must end in the failed state with a retry
// button. The loads that follow meet no fault.
TEST_F(CareTeamTab, AFailedLoadOffersOneRetryAtATime)
{
    backend.injectFault("GET", pattern(), ContractFault::status(409).once());
    ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("patient-1")));
    ASSERT_TRUE(waitSettled());
    EXPECT_EQ(workspace->state(), QStringLiteral("failed"));
    EXPECT_EQ(text(QStringLiteral("careTeamMessage")),
              QStringLiteral("Care Team is unavailable. Try again."));
    ASSERT_TRUE(shown(QStringLiteral("careTeamLoadRetry")));
    keepInFourThemes(appearance, QStringLiteral("care-team-unavailable"), [this] { return draw(); });
    const int reads = stateReads();
    // Two calls in a row, as from a double click. The second must not start a load of its own, so
    // the counter below rises by one and not by two.
    workspace->load();
    workspace->load();
    ASSERT_TRUE(waitReady());
    EXPECT_EQ(stateReads(), reads + 1);
}

} // namespace
} // namespace np::test
