// The patient search field's logic against the patients contract: typing,
// waiting and submitting, answers for outdated queries or identities, and
// the changes of the published binding.

#include "patient_search_fixture.h"

#include <QSignalSpy>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// Drives one search field controller against the fixture's backend and records each snapshot it
// publishes, so tests can check both the latest state and that nothing more was published.
class PatientSearchField : public PatientSearchFixture {
protected:
    void TearDown() override
    {
        // The controller goes first, while the container it was attached to still exists. The
        // recorder also has to outlive it: published is declared after field and would otherwise
        // be destroyed before it.
        field.reset();
        PatientSearchFixture::TearDown();
    }

    PatientSearchFieldController &attachField()
    {
        field = std::make_unique<PatientSearchFieldController>();
        // Connected before attach(), so a snapshot published while attaching is recorded as well.
        QObject::connect(field.get(), &PatientSearchFieldController::snapshotPublished,
                         [this](const PatientSearchSnapshot &snapshot) { published.push_back(snapshot); });
        field->attach(container());
        return *field;
    }

    // Takes the box's complete text after the keystroke, not the character added, so a second call
    // replaces the first.
    void type(const QString &text) { field->edit(text); }

    // Until the running search has answered (or a deadline passed).
    bool searchSettles()
    {
        // The condition also holds when no search has started, so the clock must be advanced or
        // submit() called first. The result is false only when the deadline passes.
        const bool done = spinUntil([this] { return !field->snapshot().isSearching; });
        settle();
        return done;
    }

    static QStringList idsOf(const QList<Patient> &patients)
    {
        QStringList ids;
        for (const Patient &patient : patients)
            ids << patient.id;
        return ids;
    }

    // Needs at least one recorded snapshot; calling back() on an empty vector is undefined. Tests
    // that clear the list must cause a new snapshot before using this.
    const PatientSearchSnapshot &last() const { return published.back(); }

    std::unique_ptr<PatientSearchFieldController> field;
    std::vector<PatientSearchSnapshot> published;
};

TEST_F(PatientSearchField, SearchesThreeHundredMillisecondsAfterTheLastKeystroke)
{
    signInClinician();
    attachField();

    type(QStringLiteral("a"));
    EXPECT_EQ(last().query, QStringLiteral("a"));
    EXPECT_FALSE(last().isSearching);
    EXPECT_FALSE(last().hasSearched);
    advance(1s);
    EXPECT_EQ(searches(), 0) << "one character never searches";

    type(QStringLiteral(" ad"));
    EXPECT_EQ(last().query, QStringLiteral("ad")) << "trimmed";
    // One millisecond short of the delay. The next keystroke starts it again, so 598 ms pass after
    // the second entry without a request, and the final 1 ms completes 300 ms from the last one.
    advance(299ms);
    type(QStringLiteral(" ada "));
    advance(299ms);
    EXPECT_EQ(searches(), 0) << "each keystroke waits anew";
    advance(1ms);
    // The searching state is published when the delay ends, before the server has answered.
    EXPECT_TRUE(last().isSearching);
    EXPECT_TRUE(last().hasSearched);
    EXPECT_EQ(last().query, QStringLiteral("ada"));
    ASSERT_TRUE(searchSettles());
    EXPECT_EQ(searches(), 1);
    EXPECT_EQ(lastRequestTo(kSearchPath)->query.toString(), QStringLiteral("q=ada&limit=25"));
    EXPECT_EQ(idsOf(last().results), QStringList{QStringLiteral("patient-1")});
    EXPECT_TRUE(last().hasSearched);
    EXPECT_EQ(last().error, std::nullopt);
    ASSERT_TRUE(last().binding);
    // Results carry the workspace identity they were fetched under, which lets a consumer tell
    // whether they still belong to the current user.
    EXPECT_TRUE(last().binding->matches(AuthService::clinicalWorkspaceBinding().get()));
    EXPECT_EQ(field->inFlightQuery(), std::nullopt);

    type(QString());
    EXPECT_EQ(last(), PatientSearchSnapshot::empty()) << "an empty box is the empty snapshot";
}

TEST_F(PatientSearchField, SubmittingRightAfterTypingSearchesOnce)
{
    signInClinician();
    attachField();
    // Holding the first answer keeps that search running while the same query is submitted again.
    // The fault applies once, so the later search is answered normally.
    backend.injectFault("GET", kSearchPath, ContractFault::hold().once());

    type(QStringLiteral("le"));
    // Submitting does not wait for the delay. The trailing blank is trimmed, so the next submit
    // counts as the same query.
    field->submit(QStringLiteral("le "));
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(field->inFlightQuery(), QStringLiteral("le"));
    field->submit(QStringLiteral("le"));
    // Well past 300 ms, so a delay left over from typing would have sent a second request by now.
    advance(1s);
    EXPECT_EQ(searches(), 1) << "the timer was cancelled and the same query is already running";

    backend.releaseHeld();
    ASSERT_TRUE(searchSettles());
    EXPECT_EQ(idsOf(last().results), (QStringList{QStringLiteral("patient-1"), QStringLiteral("patient-2"),
                                                  QStringLiteral("patient-3")}));
    field->submit(QStringLiteral("le"));
    ASSERT_TRUE(searchSettles());
    EXPECT_EQ(searches(), 2) << "once the first answered, the same query may run again";
}

TEST_F(PatientSearchField, APatientListedTwiceKeepsItsFirstPlaceAndItsLastRecord)
{
    signInClinician();
    attachField();
    // The reply lists patient-1 first and third with different names. Two rows must remain, with
    // patient-1 still on top but under the later name, Ada New.
    backend.injectFault("GET", kSearchPath,
                        ContractFault::answer(searchReply(Json::array({
                                                  {{"id", "patient-1"}, {"name", "Ada Old"}},
                                                  {{"id", "patient-2"}, {"name", "Ben Sample"}},
                                                  {{"id", "patient-1"}, {"name", "Ada New"}},
                                              })))
                            .once());
    type(QStringLiteral("ad"));
    advance(300ms);
    ASSERT_TRUE(searchSettles());
    ASSERT_EQ(last().results.size(), 2);
    EXPECT_EQ(last().results[0].id, QStringLiteral("patient-1"));
    EXPECT_EQ(last().results[0].name, QStringLiteral("Ada New"));
    EXPECT_EQ(last().results[1].id, QStringLiteral("patient-2"));
}

// Runs once with results and once with a server error, since an outdated failure must stay as
// invisible as outdated results.
TEST_F(PatientSearchField, AnswersForAnEditedQueryAreDropped)
{
    signInClinician();
    attachField();
    struct Case {
        const char *name;
        std::optional<ContractReply> reply; // none: the route's own answer
    };
    const Case cases[] = {
        {"results", std::nullopt},
        {"a failure", ContractReply::error(500, "BOOM", "Internal error")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the box between the cases, so the second does not start from the text of the
        // first.
        type(QString());
        backend.injectFault("GET", kSearchPath, ContractFault::hold().once());
        type(QStringLiteral("ada"));
        advance(300ms);
        ASSERT_TRUE(backend.waitForHeld(1));
        // Edits the text while the search for ada is held. The clock then stands still, so no
        // search for the new text starts and the released answer is the only one that arrives.
        type(QStringLiteral("ad"));
        // Counted after the edit, because the edit publishes a snapshot of its own.
        const std::size_t before = published.size();
        if (c.reply)
            backend.releaseHeld(*c.reply);
        else
            backend.releaseHeld();
        settle();
        EXPECT_EQ(published.size(), before) << "nothing published for the old text";
        EXPECT_EQ(last().query, QStringLiteral("ad"));
        EXPECT_TRUE(last().results.isEmpty());
        EXPECT_EQ(last().error, std::nullopt);
    }
}

TEST_F(PatientSearchField, AFailureOfTheCurrentQueryShowsASafeText)
{
    signInClinician();
    attachField();
    // Every time: the client sends a GET again once when its connection closed.
    backend.injectFault("GET", kSearchPath, ContractFault::dropConnection());
    type(QStringLiteral("ada"));
    advance(300ms);
    ASSERT_TRUE(searchSettles());
    EXPECT_EQ(last().error,
              QStringLiteral("Search failed. Network error. Please check your connection and try again."));
    EXPECT_TRUE(last().results.isEmpty());
    // Stays true after a failure, so the field can tell a search that failed from one never made.
    // There is no binding, as no results belong to anyone.
    EXPECT_TRUE(last().hasSearched);
    EXPECT_FALSE(last().isSearching);
    EXPECT_FALSE(last().binding);
}

// The guard signs the user out before the search hears of the expiry, so
// the sign-out empties the box; no failure text is ever shown for it.
TEST_F(PatientSearchField, ASessionThatExpiresDuringASearchShowsNoError)
{
    signInClinician();
    attachField();
    // A successful search comes first, so the box holds text and three results that the expiry has
    // to clear.
    type(QStringLiteral("le"));
    advance(300ms);
    ASSERT_TRUE(searchSettles());
    ASSERT_EQ(last().results.size(), 3);

    // The server no longer takes the token, and no refresh can be had.
    patients->setTokenHolder([](const QString &) { return std::nullopt; });
    // Only snapshots from the expiring search onward are checked for an error.
    published.clear();
    field->submit(QStringLiteral("le"));
    // Waits for the sign-out rather than for the search to end, since the sign-out is what empties
    // the box.
    ASSERT_TRUE(spinUntil([this] { return !AuthService::isAuthenticated(); }));
    settle();
    for (const PatientSearchSnapshot &snapshot : published)
        EXPECT_EQ(snapshot.error, std::nullopt);
    EXPECT_EQ(last(), PatientSearchSnapshot::empty());
    EXPECT_EQ(field->text(), QString());
}

TEST_F(PatientSearchField, OutsideClinicalModeSearchingEmptiesTheBox)
{
    signInAs(AccountPersona::admin);
    attachField();
    // Attached before typing, so both the typed text and its removal are counted.
    QSignalSpy textChanges(field.get(), &PatientSearchFieldController::textChanged);
    type(QStringLiteral("ada"));
    advance(300ms);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(last(), PatientSearchSnapshot::empty());
    // The administrator's query is stopped on the client; no request reaches the server.
    EXPECT_EQ(searches(), 0);
    EXPECT_EQ(textChanges.size(), 2) << "typed, then emptied";
}

TEST_F(PatientSearchField, ATokenRefreshKeepsTextAndResultsAndEndsTheRunningSearch)
{
    signInClinician();
    attachField();
    type(QStringLiteral("le"));
    advance(300ms);
    ASSERT_TRUE(searchSettles());
    // Kept as a copy to show below that the refresh leaves the very same list in place.
    const QList<Patient> found = last().results;
    ASSERT_EQ(found.size(), 3);

    backend.injectFault("GET", kSearchPath, ContractFault::hold().once());
    // A second search for the same text is running when the token changes, while the results of
    // the first are still on display.
    field->submit(QStringLiteral("le"));
    ASSERT_TRUE(backend.waitForHeld(1));
    ASSERT_TRUE(last().isSearching);
    refreshToken();
    EXPECT_EQ(field->text(), QStringLiteral("le"));
    EXPECT_EQ(last().query, QStringLiteral("le"));
    EXPECT_EQ(last().results, found);
    EXPECT_FALSE(last().isSearching);
    EXPECT_TRUE(last().hasSearched);
    // The kept results move to the new binding, so they still count as the current user's.
    EXPECT_EQ(last().binding, AuthService::clinicalWorkspaceBinding())
        << "now counted under the new generation";
    EXPECT_EQ(field->inFlightQuery(), std::nullopt);

    const std::size_t before = published.size();
    // The late reply names a patient who is in no earlier result, so accepting it would be plain
    // to see.
    backend.releaseHeld(searchReply(Json::array({{{"id", "patient-9"}, {"name", "Late"}}})));
    settle();
    EXPECT_EQ(published.size(), before) << "the answer under the old generation is dropped";
}

// Unlike a token refresh, a change of user or mode keeps nothing: text, results and the running
// search must all go, so one user never sees another's patients.
TEST_F(PatientSearchField, AnotherIdentityEmptiesTheBox)
{
    struct Case {
        const char *name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"sign-out", [this] { signOut(); }},
        {"another clinician",
         [this] {
             signOut();
             signInAs(AccountPersona::hcp, QStringLiteral("other-clinician"));
         }},
        {"administrative mode",
         [this] {
             signOut();
             signInAs(AccountPersona::admin);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInClinician();
        attachField();
        type(QStringLiteral("ada"));
        advance(300ms);
        ASSERT_TRUE(searchSettles());
        ASSERT_EQ(last().results.size(), 1);
        // A held search on top of finished results gives every change both something to clear and
        // a late answer to drop.
        backend.injectFault("GET", kSearchPath, ContractFault::hold().once());
        field->submit(QStringLiteral("ada"));
        ASSERT_TRUE(backend.waitForHeld(1));

        c.change();
        // Checked straight after the change, without settling first.
        EXPECT_EQ(field->text(), QString());
        EXPECT_EQ(last(), PatientSearchSnapshot::empty());
        const std::size_t before = published.size();
        backend.releaseHeld();
        settle();
        EXPECT_EQ(published.size(), before);
        // Each round ends with no controller, no recorded snapshots and nobody signed in, so the
        // next starts from the same state.
        field.reset();
        published.clear();
        signOut();
        settle();
    }
}

TEST_F(PatientSearchField, ADisabledOrDetachedFieldPublishesNothing)
{
    signInClinician();
    attachField();
    type(QStringLiteral("ada"));
    field->setEnabled(false);
    // Disabling keeps the typed text but ends the wait for the search that the text had started.
    EXPECT_EQ(field->snapshot().query, QStringLiteral("ada"));
    EXPECT_FALSE(field->isWaiting());
    const std::size_t before = published.size();
    // While disabled, neither typing nor submitting has any effect, and a full second brings no
    // request.
    type(QStringLiteral("adam"));
    field->submit(QStringLiteral("adam"));
    advance(1s);
    EXPECT_EQ(published.size(), before);
    EXPECT_EQ(searches(), 0);

    field->setEnabled(true);
    type(QStringLiteral("ada"));
    advance(300ms);
    // Makes sure the request has reached the server before detaching, so its answer belongs to a
    // search already under way.
    ASSERT_TRUE(backend.waitForRequests(1));
    field->detach();
    // Counted after detach(), so only what arrives later can fail the test.
    const std::size_t running = published.size();
    settle();
    spinUntil([this] { return backend.heldCount() == 0; }, 200ms);
    settle();
    EXPECT_EQ(published.size(), running) << "a detached field publishes nothing";
}

} // namespace
} // namespace np::test
