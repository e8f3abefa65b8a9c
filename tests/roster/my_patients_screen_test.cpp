// The roster screen as a clinician meets it: loading, the restricted set and
// what the device forgets about those patients, overlapping loads, opening
// charts and the demographics editor, removing an assignment, the banner and
// empty states, and the sort dialog.

#include "app/chart/patient_detail_args.h"
#include "app/chart/patient_detail_notifier.h"
#include "app/identity/app_state_holders.h"
#include "app/patients/patient_demographics_notifier.h"
#include "app/patients/patient_roster_refresh_notifier.h"
#include "app/session/session_guard.h"
#include "app/ui/format_dob.h"
#include "roster_fixture.h"
#include "tests/support/idle_window.h"

#include <QtQml/qqmlextensionplugin.h>

// The modules are linked as static plugins, so these macros have to reference and register them;
// without that the QML engine could not load the screen's types at run time.
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_PatientsPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_RosterPlugin)

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kExpiredText = QStringLiteral("Session expired. Please log in again.");

// The contract's roster in the name order: no name parts first.
const QStringList kByName{"patient-11", "patient-1", "patient-2",  "patient-3", "patient-4",
                          "patient-8",  "patient-9", "patient-10", "patient-12"};

// Adds nothing to the fixture and only gives the tests their suite name. The objects and helpers
// used below without a declaration come from the fixture and support headers.
class MyPatientsScreen : public RosterScreenTest {};

// Holds the roster request open so that the loading state can be examined, then releases it and
// checks what one finished load changes: the list, the stored restricted set, the cached data and
// the providers that other screens watch.
TEST_F(MyPatientsScreen, LoadsTheRosterAndForgetsWhatTheDeviceHeldAboutRestrictedPatients)
{
    // What an earlier load stored, and cached data of one restricted and one
    // open patient.
    runTask(OfflineCacheService::setRestrictedPatientIds({QStringLiteral("patient-99")}));
    // One key has to go and the other has to stay, which tells a selective clean-up from one that
    // wipes the whole cache.
    preferences->setString(cacheKeyOf(QStringLiteral("patient-4")), QStringLiteral("kept offline"));
    preferences->setString(cacheKeyOf(QStringLiteral("patient-1")), QStringLiteral("kept offline"));
    // An open chart and the patient state, as other screens hold them.
    const User clinician = *authState().state().user();
    // The patient comes from the contract's own data, so the chart watched here belongs to
    // somebody in the roster that is about to load.
    const PatientDetailArgs chartArgs{
        Patient::fromJson(patients->patient(QStringLiteral("patient-1")).value()), clinician};
    int chartRebuilt = 0;
    // The subscription is held in a local until the test ends, so the provider is still being
    // watched when the load finishes.
    const ProviderSubscription chart =
        container->watch(patientDetailProvider(chartArgs), [&chartRebuilt] { ++chartRebuilt; });
    int editorRebuilt = 0;
    const ProviderSubscription editor =
        container->watch(patientDemographicsProvider(PatientDemographicsFormArgs{chartArgs.patient}),
                         [&editorRebuilt] { ++editorRebuilt; });
    const ProviderSubscription state = container->watch(patientStateProvider);
    // Kept as the baseline: the load has to replace this state, which is checked by inequality
    // near the end.
    const auto stateBefore = container->read(patientStateProvider);
    settle();
    // Building the chart and the editor may itself have called back. Zeroing after settle() leaves
    // only rebuilds caused by the roster load in the counts.
    chartRebuilt = 0;
    editorRebuilt = 0;

    // Has to be in place before the screen opens, because opening it sends the request. once()
    // lets later requests through.
    backend.injectFault("GET", QString::fromLatin1(kRosterPath), ContractFault::hold().once());
    openScreen();
    // Waits until the backend really holds the request; the checks that follow then see a load
    // that cannot finish by itself.
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(shown(QStringLiteral("rosterLoading")));
    EXPECT_EQ(text(QStringLiteral("rosterLoadingText")), QStringLiteral("Loading your patients..."));
    EXPECT_FALSE(shown(QStringLiteral("rosterList")));
    EXPECT_FALSE(shown(QStringLiteral("rosterEmpty")));
    // The spinner turns only while it can be seen: under another page it
    // would keep the window drawing.
    EXPECT_FALSE(IdleWindow::animating(window->contentItem()).isEmpty());
    screen->setVisible(false);
    // Joining the names into one string makes a failure print which items are still animating.
    EXPECT_EQ(IdleWindow::animating(window->contentItem()).join(QLatin1Char('\n')).toStdString(), "");
    screen->setVisible(true);
    EXPECT_FALSE(IdleWindow::animating(window->contentItem()).isEmpty());

    backend.releaseHeld();
    ASSERT_TRUE(loaded());
    // Loaded, nothing is left animating.
    EXPECT_EQ(IdleWindow::animating(window->contentItem()).join(QLatin1Char('\n')).toStdString(), "");
    EXPECT_EQ(shownIds(), kByName);
    EXPECT_TRUE(shown(QStringLiteral("rosterList")));
    EXPECT_FALSE(shown(QStringLiteral("rosterErrorBanner")));
    EXPECT_TRUE(printed.contains(QStringLiteral("MyPatientsScreen fetched 9 patients")));

    // Past-record access and no access at all are both restricted here; the
    // stored set replaces the earlier one.
    EXPECT_EQ(storedRestricted(), scopesOf({QStringLiteral("patient-4"), QStringLiteral("patient-10"),
                                            QStringLiteral("patient-12")}));
    EXPECT_FALSE(preferences->containsKey(cacheKeyOf(QStringLiteral("patient-4"))));
    EXPECT_TRUE(preferences->containsKey(cacheKeyOf(QStringLiteral("patient-1"))));
    // At least one, since the number of rebuilds is not part of the rule; that the chart reacts
    // is.
    EXPECT_GE(chartRebuilt, 1) << "open charts rebuild and meet the restriction";
    EXPECT_GE(editorRebuilt, 1) << "and so do open demographics editors";
    EXPECT_NE(container->read(patientStateProvider), stateBefore);

    // Only the past-record restriction carries the badge.
    EXPECT_TRUE(shown(QStringLiteral("roster-entry-patient-4Badge")));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-4Badge")),
              QStringLiteral("Past records to ") + formatDob(QStringLiteral("2026-01-31T00:00:00.000Z")));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-12Badge")),
              QStringLiteral("Past records to ") + formatDob(QStringLiteral("2025-11-30T12:00:00.000Z")))
        << "the cutoff, when there is no end";
    // patient-10 is in the stored restricted set too, but without a past-record date there is
    // nothing for a badge to say. The entry stays listed.
    EXPECT_FALSE(shown(QStringLiteral("roster-entry-patient-10Badge")));
    EXPECT_TRUE(shown(QStringLiteral("roster-entry-patient-10")));

    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-1Title")), QStringLiteral("Ada Example"));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-1Line0")), QStringLiteral("DOB: 04/12/1961"));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-1Line1")), QStringLiteral("MRN: NP-0001"));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-1Line2")), QStringLiteral("Gender: female"));
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-11Avatar")), QStringLiteral("W"));
    // Nothing is known for these lines, so they are hidden instead of showing a label without a
    // value; patient-1 above shows all three.
    for (const char *line : {"Line0", "Line1", "Line2"})
        EXPECT_FALSE(shown(QStringLiteral("roster-entry-patient-11") + QLatin1String(line)));
}

// The counterpart of the test above: a successful load still writes the stored set when it is
// empty, but the patient state is left alone because nobody lost access.
TEST_F(MyPatientsScreen, ARosterWithNobodyRestrictedStoresAnEmptySetAndReleasesNothing)
{
    // Seeds a set that the answer below no longer supports. If an empty result were skipped when
    // storing, patient-4 would remain in it.
    runTask(OfflineCacheService::setRestrictedPatientIds({QStringLiteral("patient-4")}));
    const ProviderSubscription state = container->watch(patientStateProvider);
    const auto stateBefore = container->read(patientStateProvider);
    backend.injectFault(
        "GET", QString::fromLatin1(kRosterPath),
        ContractFault::answer(rosterOf({{QStringLiteral("patient-1"), QStringLiteral("full")},
                                        {QStringLiteral("patient-2"), QStringLiteral("full")}}))
            .once());
    openLoaded();
    EXPECT_EQ(shownIds(), (QStringList{"patient-1", "patient-2"}));
    EXPECT_EQ(storedRestricted(), QStringList()) << "the earlier set is replaced by an empty one";
    EXPECT_EQ(container->read(patientStateProvider), stateBefore) << "nothing is released";
}

// An older load that finishes after a newer one has nothing left to say:
// neither its list nor its failure reaches the screen or the stored set.
struct StaleCase {
    // Also used as the test name suffix, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *what;
    // Chooses the late answer: true for a 503, false for a readable but outdated list.
    bool fails;
};

class OverlappingLoads : public RosterScreenTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(OverlappingLoads, AnOlderLoadFinishingLastChangesNothing)
{
    // Only the first request is held, so the refresh below overtakes it and finishes first.
    backend.injectFault("GET", QString::fromLatin1(kRosterPath), ContractFault::hold().once());
    openScreen();
    ASSERT_TRUE(backend.waitForHeld(1));

    // The extra assignment makes the two loads distinguishable: the contract's 9 patients become
    // 10, a count only the newer request can bring.
    patients->assign({QStringLiteral("assign-13"), PatientsContract::demoClinicianId(),
                      QStringLiteral("patient-5"), QStringLiteral("full")});
    click(QStringLiteral("refreshPatientsButton"));
    // The first request is still held at this point, so loading() has to follow the newest load
    // and not wait for the older one.
    ASSERT_TRUE(spinUntil([this] { return !roster->loading() && roster->shownCount() == 10; }));
    // Taken after the newer load has stored its set and before the old answer arrives, so any
    // later difference comes from the old answer.
    const std::optional<QStringList> stored = storedRestricted();

    // The first answer, now stale: a roster where patient-1 is restricted,
    // or a failure.
    backend.releaseHeld(GetParam().fails
                            ? ContractReply::error(503, "UNAVAILABLE", "Service unavailable")
                            : rosterOf({{QStringLiteral("patient-1"), QStringLiteral("historical-only")}}));
    // Gives the late answer time to be handled; checking at once could pass simply because it had
    // not arrived yet.
    settle();
    EXPECT_EQ(roster->shownCount(), 10);
    EXPECT_FALSE(roster->loading());
    EXPECT_FALSE(roster->errorShown());
    EXPECT_FALSE(shown(QStringLiteral("rosterErrorBanner")));
    EXPECT_EQ(storedRestricted(), stored);
    // The list lays its entries out on a later frame, which a loaded machine may not have drawn yet.
    EXPECT_TRUE(spinUntil([this] { return shown(QStringLiteral("roster-entry-patient-5")); }));
}

INSTANTIATE_TEST_SUITE_P(Answers, OverlappingLoads,
                         ::testing::Values(StaleCase{"list", false}, StaleCase{"failure", true}),
                         [](const auto &info) { return std::string(info.param.what); });

// Follows three ways back to the roster and counts the requests: returning from a chart reloads,
// returning from the editor does not, and an explicit refresh request does.
TEST_F(MyPatientsScreen, AChartReloadsTheRosterOnReturnTheEditorDoesNot)
{
    openLoaded();
    // Later counts are relative to this one, so it does not matter how many requests opening the
    // screen took.
    const int loads = rosterLoads();

    click(QStringLiteral("roster-entry-patient-2"));
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QString(route::patientDetail); }));
    ASSERT_EQ(opened.size(), 1);
    const QVariantMap chart = opened.last().arguments;
    EXPECT_EQ(chart.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-2"));
    // The route arguments carry the patient and the user but no token; the editor's arguments are
    // held to the same rule below.
    EXPECT_FALSE(chart.contains(QStringLiteral("token")));
    EXPECT_EQ(chart.value(QStringLiteral("user")).value<User>(), *authState().state().user());
    navigator->pop();
    // Waits for the request and for the end of the load, since the count rises before the answer
    // has been shown.
    ASSERT_TRUE(spinUntil([&] { return rosterLoads() == loads + 1 && !roster->loading(); }));

    chooseFromMenu(QStringLiteral("patient-3"), "Edit");
    ASSERT_TRUE(
        spinUntil([this] { return navigator->currentRouteName() == QString(route::patientDemographics); }));
    const QVariantMap editor = opened.last().arguments;
    EXPECT_EQ(editor.value(QStringLiteral("patient")).value<Patient>().id, QStringLiteral("patient-3"));
    EXPECT_FALSE(editor.contains(QStringLiteral("token")));
    EXPECT_EQ(editor.value(QStringLiteral("user")).value<User>().id, authState().state().user()->id);
    // The editor hands back what it saved; the roster takes no notice.
    navigator->pop(QVariant::fromValue(Patient{QStringLiteral("patient-3"), QStringLiteral("Cleo Renamed")}));
    // A reload that should not happen can only be ruled out after giving it time to start.
    settle();
    EXPECT_EQ(rosterLoads(), loads + 1);
    // The editor returned "Cleo Renamed", so the old title shows that its result was not copied
    // into the list either.
    EXPECT_EQ(text(QStringLiteral("roster-entry-patient-3Title")), QStringLiteral("Cleo Tester"));

    // Any flow that changes who may be seen asks for a reload.
    container->read(patientRosterRefreshProvider)->requestRefresh();
    ASSERT_TRUE(spinUntil([&] { return rosterLoads() == loads + 2 && !roster->loading(); }));
}

// Goes through cancelling, confirming and a removal the server refuses, counting DELETE and roster
// requests to show that only a confirmed, successful removal has an effect.
TEST_F(MyPatientsScreen, RemovingAnAssignmentAsksFirstThenReloads)
{
    openLoaded();
    const QString deletePath = QStringLiteral("/api/v2/patient-assignments/assign-2");

    chooseFromMenu(QStringLiteral("patient-2"), "Remove");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Remove assignment"));
    EXPECT_EQ(
        inDialog("removeAssignmentMessage"),
        QStringLiteral("Remove your assignment to Ben Sample? You may be able to self-assign again later."));
    // Cancelling comes first so that the zero count below proves that opening the dialog sends
    // nothing by itself.
    answerDialog("removeAssignmentCancelButton");
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(requestsFor(deletePath), 0);

    const int loads = rosterLoads();
    chooseFromMenu(QStringLiteral("patient-2"), "Remove");
    answerDialog("removeAssignmentConfirmButton");
    // The reload follows the removal, so one more finished roster load also means that the DELETE
    // has been answered.
    ASSERT_TRUE(spinUntil([&] { return rosterLoads() == loads + 1 && !roster->loading(); }));
    settle();
    // Exactly one over both dialogs: the cancelled one added nothing and the confirmed one did not
    // send twice.
    EXPECT_EQ(requestsFor(deletePath), 1);
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Assignment removed"));
    EXPECT_FALSE(shownIds().contains(QStringLiteral("patient-2")));

    // A refused removal leaves the patient listed and says so in safe words.
    backend.injectFault("DELETE", QStringLiteral("/api/v2/patient-assignments/{assignmentId}"),
                        ContractFault::answer(ContractReply::error(500, "BOOM", "stack trace here")).once());
    // The fault names the path by its template, so it applies to this patient's assignment without
    // spelling out the id.
    chooseFromMenu(QStringLiteral("patient-3"), "Remove");
    answerDialog("removeAssignmentConfirmButton");
    ASSERT_TRUE(spinUntil([this] { return navigator->snackBarIsError(); }));
    EXPECT_TRUE(navigator->snackBarText().startsWith(QStringLiteral("Could not remove assignment. ")))
        << navigator->snackBarText().toStdString();
    // The server's own message is kept from the user; the fixed opening words are what the screen
    // adds.
    EXPECT_FALSE(navigator->snackBarText().contains(QStringLiteral("stack trace")));
    // Still the count reached after the successful removal: a refused one does not reload.
    EXPECT_EQ(rosterLoads(), loads + 1);
    EXPECT_TRUE(shownIds().contains(QStringLiteral("patient-3")));
}

// The DELETE path is built from the assignment id, so an entry without one has to stop with a
// message before the confirmation dialog opens.
TEST_F(MyPatientsScreen, AnEntryWithoutAnAssignmentIdAsksNothing)
{
    ContractReply reply = rosterOf({{QStringLiteral("patient-1"), QStringLiteral("full")}});
    // Takes a normal answer and removes the one field, so the rest of the entry stays readable and
    // the patient is still listed.
    Json document = Json::parse(reply.body.toStdString());
    document["data"][0].erase("assignment_id");
    backend.injectFault("GET", QString::fromLatin1(kRosterPath),
                        ContractFault::answer(ContractReply::json(200, document)).once());
    openLoaded();

    chooseFromMenu(QStringLiteral("patient-1"), "Remove");
    EXPECT_EQ(navigator->snackBarText(), QStringLiteral("Cannot remove assignment: missing assignment id."));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(requestsFor(QStringLiteral("/api/v2/patient-assignments/assign-x-patient-1")), 0);
}

// Takes the screen through a failed first load, a good one, a failed reload, closing the banner
// and clearing filters, to show that the banner and the list change independently.
TEST_F(MyPatientsScreen, AFailedLoadShowsTheBannerAboveWhateverWasShown)
{
    // The message carries an internal host address on purpose, so that the check below can show it
    // is not passed on to the screen.
    backend.injectFault(
        "GET", QString::fromLatin1(kRosterPath),
        ContractFault::answer(ContractReply::error(503, "UNAVAILABLE", "db host 10.0.0.7 down")).once());
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("rosterErrorBanner")));
    const QString first = text(QStringLiteral("rosterErrorText"));
    EXPECT_TRUE(first.startsWith(QStringLiteral("Failed to load your patients: "))) << first.toStdString();
    EXPECT_FALSE(first.contains(QStringLiteral("10.0.0.7")));
    // The log line names the exception type and the status only, without the server's message.
    EXPECT_TRUE(printed.contains(
        QStringLiteral("MyPatientsScreen API error fetching patients: ApiException (status 503)")));
    EXPECT_FALSE(shown(QStringLiteral("rosterEmpty"))) << "no roster arrived, so none is called empty";

    // The fault was for one request, so this reload gets the contract's roster.
    click(QStringLiteral("refreshPatientsButton"));
    ASSERT_TRUE(loaded());
    EXPECT_FALSE(shown(QStringLiteral("rosterErrorBanner"))) << "a new load hides the banner";
    ASSERT_EQ(shownIds(), kByName);

    // A later failure keeps the roster under the banner; a connection that
    // keeps dropping is a network failure.
    backend.injectFault("GET", QString::fromLatin1(kRosterPath), ContractFault::dropConnection());
    // Without once() the fault stays in force for repeated attempts too, until clearFaults()
    // removes it.
    click(QStringLiteral("refreshPatientsButton"));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown(QStringLiteral("rosterErrorBanner")));
    EXPECT_TRUE(
        text(QStringLiteral("rosterErrorText")).startsWith(QStringLiteral("Failed to load your patients")));
    EXPECT_EQ(shownIds(), kByName);
    EXPECT_TRUE(shown(QStringLiteral("rosterList")));
    backend.clearFaults();

    click(QStringLiteral("rosterErrorClose"));
    EXPECT_FALSE(shown(QStringLiteral("rosterErrorBanner")));
    // Closing clears the text and does not just hide the banner.
    EXPECT_EQ(roster->errorText(), QString());

    // Filters that leave nobody.
    typeInto("nameFilter", QStringLiteral("zz"));
    EXPECT_TRUE(shown(QStringLiteral("rosterEmpty")));
    EXPECT_EQ(text(QStringLiteral("rosterEmptyTitle")), QStringLiteral("No patients found"));
    EXPECT_EQ(text(QStringLiteral("rosterEmptyText")), QStringLiteral("Try adjusting your filters"));
    // A second filter is filled so that the clear button has to empty both fields, not only the
    // one typed into first.
    typeInto("mrnFilter", QStringLiteral("0"));
    click(QStringLiteral("clearFiltersButton"));
    EXPECT_EQ(text(QStringLiteral("nameFilterField")), QString());
    EXPECT_EQ(text(QStringLiteral("mrnFilterField")), QString());
    // The full list returns in its former order, so filtering had only narrowed what is shown.
    EXPECT_EQ(shownIds(), kByName);
}

// The empty state tells of a roster that was loaded: a failure after an
// empty roster keeps it, under the banner, in the words for that case.
TEST_F(MyPatientsScreen, AnEmptyRosterThatFailsToReloadStaysEmptyUnderTheBanner)
{
    backend.injectFault("GET", QString::fromLatin1(kRosterPath), ContractFault::answer(rosterOf({})).once());
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("rosterEmpty")));
    // Loaded and empty with no error: the same title as for filters that match nobody. It changes
    // below once an error is set.
    EXPECT_EQ(text(QStringLiteral("rosterEmptyTitle")), QStringLiteral("No patients found"));

    backend.injectFault(
        "GET", QString::fromLatin1(kRosterPath),
        ContractFault::answer(ContractReply::error(503, "UNAVAILABLE", "Try again later.")).once());
    click(QStringLiteral("refreshPatientsButton"));
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(shown(QStringLiteral("rosterErrorBanner")));
    EXPECT_TRUE(shown(QStringLiteral("rosterEmpty")));
    // The title differs from the one before the failed reload although the roster is just as
    // empty; the error is what has changed. A failure with no earlier roster shows no empty state
    // at all, as the test above checks.
    EXPECT_EQ(text(QStringLiteral("rosterEmptyTitle")), QStringLiteral("No patients assigned to you yet"));
    EXPECT_EQ(text(QStringLiteral("rosterEmptyText")),
              QStringLiteral("Contact your administrator to get patient assignments"));
}

// A roster the screen cannot read is a failure with its retry, never an
// empty roster.
TEST_F(MyPatientsScreen, AnUnreadableRosterIsAFailureWithItsRetryNeverAnEmptyRoster)
{
    using Bend = ContractFault::ListBend;
    const QString format =
        QStringLiteral("Failed to load your patients. Invalid data format. Please try again.");
    // One answer has a list with unusable members and the other has no list at all; both have to
    // end in the same message.
    const struct {
        const char *name;
        ContractFault fault;
    } cases[] = {
        {"patients of the wrong type", ContractFault::bentList("/data", Bend::WrongMembers)},
        {"patients not a list", ContractFault::bentList("/data", Bend::NotAList)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without faults left from the one before.
        backend.clearFaults();
        backend.injectFault("GET", QString::fromLatin1(kRosterPath), c.fault.once());
        openLoaded();
        EXPECT_TRUE(roster->errorShown());
        EXPECT_EQ(roster->errorText(), format);
        // The state is checked on the roster object and again on the visible items, so a wrong
        // binding between the two is noticed as well.
        EXPECT_FALSE(roster->emptyShown());
        EXPECT_EQ(roster->shownCount(), 0);
        EXPECT_TRUE(shown(QStringLiteral("rosterErrorBanner")));
        EXPECT_EQ(text(QStringLiteral("rosterErrorText")), format);
        EXPECT_FALSE(shown(QStringLiteral("rosterEmpty")));
        EXPECT_TRUE(shown(QStringLiteral("refreshPatientsButton")));
        // Both cases show the same message, so pictures of the first are enough.
        if (&c == &cases[0])
            keepInFourThemes(appearance, QStringLiteral("roster-unreadable"), [this] { return draw(); });

        // The fault was used up by the first load, so the retry succeeds and the banner has to go.
        click(QStringLiteral("refreshPatientsButton"));
        ASSERT_TRUE(loaded());
        EXPECT_FALSE(roster->errorShown());
        EXPECT_FALSE(shown(QStringLiteral("rosterErrorBanner")));
        EXPECT_EQ(shownIds(), kByName);
        // Leaves the screen so that the next case opens it anew, with no roster from this one.
        navigator->pop();
        settle();
    }
}

// Separates the sort setting from the drawn order: a choice in the dialog is stored at once, but
// the list is reordered only by Apply or by the next filter change.
TEST_F(MyPatientsScreen, TheSortDialogChangesTheSettingsAtOnceButOnlyApplyRedraws)
{
    openLoaded();
    ASSERT_EQ(shownIds(), kByName);

    click(QStringLiteral("sortButton"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->property("title").toString(), QStringLiteral("Sort Patients"));
    EXPECT_TRUE(findNamed(dialog(), QStringLiteral("sortBy-name"))->property("selected").toBool());
    // Triggers the option by its method name instead of a simulated press. invokeMethod returns
    // false when there is no such method, so a rename fails here.
    ASSERT_TRUE(QMetaObject::invokeMethod(findNamed(dialog(), QStringLiteral("sortBy-mrn")), "clicked"));
    EXPECT_EQ(roster->sortField(), QStringLiteral("mrn"));
    // Cancel closes the dialog without taking the choice back; the filter step below relies on mrn
    // still being set.
    answerDialog("sortCancelButton");
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_EQ(shownIds(), kByName) << "Cancel redraws nothing";

    // The next change of a filter sorts by the chosen field (every name key
    // holds a blank, so nobody is left out).
    typeInto("nameFilter", QStringLiteral(" "));
    // Upper case sorts before lower case: R (82) comes before r (114), so MRN precedes Mrn, and M
    // (77) before m (109) puts Mrn ahead of mrn.
    EXPECT_EQ(shownIds(), (QStringList{"patient-11", "patient-1", "patient-2", "patient-3", "patient-4",
                                       "patient-10", "patient-12", "patient-9", "patient-8"}))
        << "by character code: MRN before Mrn before mrn";

    click(QStringLiteral("sortPatientsButton"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    ASSERT_TRUE(QMetaObject::invokeMethod(findNamed(dialog(), QStringLiteral("sortBy-dob")), "clicked"));
    // The direction starts as ascending, so one toggle makes it descending.
    ASSERT_TRUE(
        QMetaObject::invokeMethod(findNamed(dialog(), QStringLiteral("sortAscending")), "userToggle"));
    EXPECT_FALSE(roster->ascending());
    answerDialog("sortApplyButton");
    // Descending by date of birth. patient-11, whose entry shows no date, moves to the end, while
    // ascending order by name and by MRN had it first.
    EXPECT_EQ(shownIds(), (QStringList{"patient-3", "patient-12", "patient-2", "patient-9", "patient-8",
                                       "patient-10", "patient-1", "patient-4", "patient-11"}));
}

// Ends the session under an open, loaded roster, then asks for a load to show that the earlier
// patients are dropped and not kept under the error.
TEST_F(MyPatientsScreen, SignedOutItOnlyAsksToSignInAndALoadFindsTheSessionExpired)
{
    openLoaded();
    EXPECT_TRUE(shown(QStringLiteral("myPatientsScaffold")));
    EXPECT_FALSE(shown(QStringLiteral("myPatientsSignedOut")));

    // The binding is captured right here, so the call concerns the identity that is signed in at
    // this moment.
    SessionGuard::handleExpiredSession(*container, AuthService::captureIdentityBinding());
    settle();
    EXPECT_FALSE(shown(QStringLiteral("myPatientsScaffold")));
    EXPECT_TRUE(shown(QStringLiteral("myPatientsSignedOut")));
    EXPECT_EQ(text(QStringLiteral("myPatientsSignInText")),
              QStringLiteral("Please log in to view your patients"));

    // A load without a clinical identity empties the roster.
    roster->refresh();
    settle();
    EXPECT_EQ(roster->errorText(), kExpiredText);
    EXPECT_TRUE(roster->errorShown());
    EXPECT_FALSE(roster->loading());
    // Unlike a failed request, which keeps the list under the banner, a load without an identity
    // removes it along with its owner.
    EXPECT_EQ(roster->shownCount(), 0);
    EXPECT_EQ(roster->rosterOwner(), nullptr);
    EXPECT_EQ(roster->emptyTitle(), QStringLiteral("No patients assigned to you yet"));
}

// Every text of the screen and its dialogs reads in each theme, and the
// screen fits a narrow window.
TEST_F(MyPatientsScreen, EveryTextReadsInEveryThemeAndFitsTheWindow)
{
    // A good load comes before the failing one so that entries and error banner are on screen
    // together and can be measured in one pass.
    openLoaded();
    backend.injectFault(
        "GET", QString::fromLatin1(kRosterPath),
        ContractFault::answer(ContractReply::error(502, "BAD_GATEWAY", "Upstream down")).once());
    click(QStringLiteral("refreshPatientsButton"));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(shown(QStringLiteral("rosterErrorBanner")));
    for (const ThemeVariant &variant : kFourThemes) {
        appearance.set(variant.dark, variant.highContrast);
        for (const int width : {360, 1280}) {
            SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
            resize(width, 1400);
            keepScreenshot(draw(), QStringLiteral("roster-%1-%2").arg(variant.name).arg(width));
            // Read anew on each turn, because the colours belong to the theme that was just set.
            const QColor page = theme->scaffoldBackground();
            const QColor card = theme->cardColor();
            // Pairs a text item with the colour it is drawn on. The contrast is computed against
            // this colour and not against the picture, so a text moved to another surface needs
            // its pair changed here.
            const std::pair<QString, QColor> texts[] = {
                {QStringLiteral("myPatientsTitle"), theme->surface()},
                {QStringLiteral("nameFilterLabel"), page},
                {QStringLiteral("rosterErrorText"), theme->errorContainer()},
                {QStringLiteral("roster-entry-patient-1Title"), card},
                {QStringLiteral("roster-entry-patient-1Line0"), card},
                {QStringLiteral("roster-entry-patient-1Avatar"), theme->primaryContainer()},
                {QStringLiteral("roster-entry-patient-4Badge"), theme->tertiaryContainer()},
            };
            for (const auto &[name, behind] : texts) {
                SCOPED_TRACE(name.toStdString());
                QQuickItem *shownText = item(name);
                // Stops the test for a missing item, which the lines below would dereference.
                ASSERT_NE(shownText, nullptr);
                ASSERT_TRUE(shownText->isVisible());
                // Converted to scene coordinates, where the window starts at 0. An item at 300
                // that is 80 wide ends at 380: too far for the width of 360, fine for 1280.
                const QRectF area =
                    shownText->mapRectToScene(QRectF(0, 0, shownText->width(), shownText->height()));
                EXPECT_GE(area.left(), 0);
                EXPECT_LE(area.right(), width) << "runs out of the window";
                EXPECT_GE(contrastRatio(shownText->property("color").value<QColor>(), behind),
                          kMinimumTextContrast);
            }
        }
    }
    // Back to the light theme with normal contrast and a middle width, so the pictures that follow
    // do not depend on the last turn of the loop.
    appearance.set(false, false);
    resize(900, 1400);

    click(QStringLiteral("rosterErrorClose"));
    typeInto("nameFilter", QStringLiteral("zz"));
    keepInFourThemes(appearance, QStringLiteral("roster-empty"), [this] { return draw(); });
    // Brings the entries back; the removal dialog further down is opened from the menu of
    // patient-1.
    click(QStringLiteral("clearFiltersButton"));

    click(QStringLiteral("sortButton"));
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    keepInFourThemes(appearance, QStringLiteral("roster-sort-dialog"), [this] { return draw(); });
    answerDialog("sortCancelButton");

    chooseFromMenu(QStringLiteral("patient-1"), "Remove");
    ASSERT_TRUE(spinUntil([this] { return dialog() != nullptr; }));
    keepInFourThemes(appearance, QStringLiteral("roster-remove-dialog"), [this] { return draw(); });
    answerDialog("removeAssignmentCancelButton");

    // Comes last because ending the session hides the roster that the earlier pictures need.
    SessionGuard::handleExpiredSession(*container, AuthService::captureIdentityBinding());
    settle();
    keepInFourThemes(appearance, QStringLiteral("roster-signed-out"), [this] { return draw(); });
}

// Walks the focus chain with Tab from the first filter and compares the names it meets with the
// expected order, then checks that an entry also acts on a key.
TEST_F(MyPatientsScreen, TheKeyboardReachesTheFiltersTheButtonsAndEveryEntry)
{
    openLoaded();
    // Keyboard focus within a Qt window is tied to the window being active, so this comes before
    // focus is forced.
    window->requestActivate();
    item(QStringLiteral("nameFilterField"))->forceActiveFocus(Qt::TabFocusReason);
    QStringList reached;
    // 14 steps for 10 expected names leave room for focused items without a name, which are not
    // recorded. Named items after the tenth are not compared.
    for (int step = 0; step < 14; ++step) {
        // Recorded before Tab is sent, so the field focused above is the first name in the list.
        QQuickItem *focused = window->activeFocusItem();
        if (focused != nullptr && !focused->objectName().isEmpty())
            reached << focused->objectName();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // sendEvent returns only after the event has been handled, so the next turn already sees
        // the new focus.
        QCoreApplication::sendEvent(window.get(), &tab);
    }
    const QStringList expected{"nameFilterField",         "dobFilterField",
                               "mrnFilterField",          "clearFiltersButton",
                               "searchPatientsButton",    "sortButton",
                               "roster-entry-patient-11", "roster-entry-patient-11Menu",
                               "roster-entry-patient-1",  "roster-entry-patient-1Menu"};
    // The full list is printed on failure, which shows where an unexpected item entered the chain.
    EXPECT_EQ(reached.mid(0, expected.size()), expected) << reached.join(u' ').toStdString();

    // Return on an entry opens its chart.
    item(QStringLiteral("roster-entry-patient-1"))->forceActiveFocus(Qt::TabFocusReason);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    // Opening the chart takes further turns of the event loop, hence the wait instead of a direct
    // check.
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == QString(route::patientDetail); }));
}

} // namespace
} // namespace np::test
