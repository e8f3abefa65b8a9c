/*
 * Drives the post-sign status card in a real window against the processing contract and checks its
 * texts, its retry buttons and its polling. A test first sets the state of a note in the contract,
 * then opens the card and waits for a view; opening earlier would fetch the state from before.
 * Time moves only through advance(), so polling is checked to the millisecond. Whether the card
 * has fetched again is read from the request log or from a weak pointer to the provider's
 * notifier, which expires when a new fetch replaces it.
 */
#include "note_processing_fixture.h"

#include "app/ui/theme.h"
#include "tests/support/contract_fault.h"
#include "tests/support/four_themes.h"

#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_NotesPlugin)

namespace np::test {
namespace {

using namespace std::chrono_literals;
using View = NoteProcessingStatusCardModel::View;

// The last field says whether the note was dictated, which decides the rows: the signed note has
// three, the dictated one a Coding row ahead of them. The paths below spell out these ids, so both
// must change together.
const NoteProcessingArgs kSigned{QStringLiteral("note-4"), QStringLiteral("enc-old-3"), false};
const NoteProcessingArgs kDictated{QStringLiteral("note-9"), QStringLiteral("enc-9"), true};
const QString kStatusPath = QStringLiteral("/api/v2/notes/note-4/projections/status");
const QString kRerunPath = QStringLiteral("/api/v2/notes/note-4/projections/rerun");
const QString kCodingRetryPath =
    QStringLiteral("/api/v2/encounters/enc-9/dictation/notes/note-9/coding-retry");

// Adds the theme, the two notes and a signed-in user to the processing fixture. Rows are read by
// index, in the order C-CDA, FHIR, search index, each moved down by one when a Coding row leads.
class NoteProcessingCard : public NoteProcessingTest {
protected:
    void SetUp() override
    {
        theme = Theme::install(QStringLiteral(NP_TEST_DATA_DIR), &appearance);
        NoteProcessingTest::SetUp();
        // A skip in the base class returns only from the base's own SetUp, so it has to be checked
        // again here before using the contract, which would not have been installed.
        if (IsSkipped())
            return;
        theme->applyMaterialStyle(&window, &engine);
        window.show();
        processing->addNote(kSigned.noteId, kSigned.encounterId, false);
        processing->addNote(kDictated.noteId, kDictated.encounterId, true);
        signIn();
    }
    void TearDown() override
    {
        NoteProcessingTest::TearDown();
        // The appearance is a member of this fixture and is destroyed with it, so the theme must
        // let go of it first. The pointer is null if set-up never reached the install.
        if (theme)
            theme->setSystemAppearance(nullptr);
    }

    QStringList rowTexts() const
    {
        QStringList texts;
        // Counts up until an index has no item, so the list is as long as the card has rows. Tests
        // read it with value(), which gives an empty text for a missing row instead of failing on
        // the index.
        for (int index = 0; find(QStringLiteral("processingRowText%1").arg(index)); ++index)
            texts << text(QStringLiteral("processingRowText%1").arg(index));
        return texts;
    }
    QStringList rowLabels() const
    {
        QStringList labels;
        for (int index = 0; find(QStringLiteral("processingRowLabel%1").arg(index)); ++index)
            labels << text(QStringLiteral("processingRowLabel%1").arg(index));
        return labels;
    }
    void click(const QString &name)
    {
        QQuickItem *item = find(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // Invokes the signal directly, without a mouse event, so it would fire on a disabled or
        // hidden button as well. Tests for those states therefore ask enabled() or shown()
        // themselves.
        QMetaObject::invokeMethod(item, "clicked");
    }

    ManualSystemAppearance appearance;
    Theme *theme = nullptr;
};

TEST_F(NoteProcessingCard, CompletedWorkShowsCompleteWithoutButtonsOrPolling)
{
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_EQ(text(QStringLiteral("processingTitle")), QStringLiteral("Signed — processing complete"));
    EXPECT_EQ(model()->titleIcon(), QStringLiteral("check_circle"));
    EXPECT_EQ(rowLabels(),
              (QStringList{QStringLiteral("C-CDA"), QStringLiteral("FHIR"), QStringLiteral("Search index")}));
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Complete"), QStringLiteral("Complete"),
                                       QStringLiteral("Complete")}));
    EXPECT_FALSE(shown(QStringLiteral("processingRetryButtons")));
    EXPECT_FALSE(model()->polling());
    // A weak pointer watches the notifier without keeping it alive; a shared one would hold it and
    // never show a replacement.
    const std::weak_ptr<NoteProcessingStatusNotifier> shown =
        container->read(noteProcessingStatusProvider(kSigned));
    // Three polling intervals of five seconds, so a poll that was still running would have
    // replaced the notifier by now.
    advance(15s);
    EXPECT_FALSE(shown.expired()) << "nothing fetched again";
}

TEST_F(NoteProcessingCard, ScheduledRetryPollsEveryFiveSecondsUntilTheWorkEnds)
{
    // The time is set in UTC but the card shows local time, so the expected text is converted and
    // formatted with the default locale. That keeps the test independent of the machine's zone.
    const QDateTime next = QDateTime(QDate(2026, 1, 5), QTime(10, 15), Qt::UTC);
    processing->setProjection(kSigned.noteId, QStringLiteral("fhir"),
                              NoteProcessingContract::retryWait(QStringLiteral("fhir"), next));
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_EQ(text(QStringLiteral("processingTitle")),
              QStringLiteral("Signed — coding and documents in progress"));
    EXPECT_EQ(rowTexts().value(1), QStringLiteral("Retry scheduled ")
                                       + QLocale().toString(next.toLocalTime().time(), QLocale::ShortFormat));
    EXPECT_TRUE(model()->polling());
    EXPECT_EQ(requestsTo("GET", kStatusPath), 1);

    // Each tick fetches anew: the provider's value is made again.
    const std::weak_ptr<NoteProcessingStatusNotifier> first =
        container->read(noteProcessingStatusProvider(kSigned));
    // Together the two steps make exactly five seconds: at 4999 ms the first notifier must still
    // be there, and one millisecond later it must be gone.
    advance(4999ms);
    EXPECT_FALSE(first.expired()) << "not before five seconds";
    advance(1ms);
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(spinUntil([this] { return requestsTo("GET", kStatusPath) == 2; }));
    // While it fetches again the card keeps the status it shows.
    EXPECT_EQ(model()->view(), View::Status);
    advance(5s);
    EXPECT_TRUE(spinUntil([this] { return requestsTo("GET", kStatusPath) == 3; }));

    // The card does not hear of this change by itself. The next tick fetches it, finds nothing
    // active and ends the polling.
    processing->completeAll(kSigned.noteId);
    advance(5s);
    ASSERT_TRUE(spinUntil([this] { return !model()->polling(); }));
    EXPECT_EQ(text(QStringLiteral("processingTitle")), QStringLiteral("Signed — processing complete"));
    // Taken after polling has stopped, so it watches the final notifier through four further
    // intervals.
    const std::weak_ptr<NoteProcessingStatusNotifier> last =
        container->read(noteProcessingStatusProvider(kSigned));
    advance(20s);
    EXPECT_FALSE(last.expired()) << "polling stops once nothing is active";
}

TEST_F(NoteProcessingCard, RetryFailedDocumentsRerunsExactlyTheFailedKindsThatNameOne)
{
    processing->setProjection(
        kSigned.noteId, QStringLiteral("rag"),
        NoteProcessingContract::permanentlyFailed(QStringLiteral("rag"), QStringLiteral("INDEX_REJECTED")));
    // A failed projection without a kind needs attention but cannot be named.
    Json kindless = NoteProcessingContract::permanentlyFailed(QStringLiteral("ccda"), {});
    // Only the field inside the entry is removed; the entry is still filed under "ccda", so its
    // row appears and counts as failed.
    kindless.erase("kind");
    processing->setProjection(kSigned.noteId, QStringLiteral("ccda"), kindless);
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_EQ(text(QStringLiteral("processingTitle")), QStringLiteral("Signed — processing needs attention"));
    EXPECT_EQ(model()->titleColorRole(), QStringLiteral("error"));
    // The error code is added in brackets only when there is one: the ccda entry has none and
    // reads just "Failed".
    EXPECT_EQ(rowTexts(), (QStringList{QStringLiteral("Failed"), QStringLiteral("Complete"),
                                       QStringLiteral("Failed (INDEX_REJECTED)")}));
    EXPECT_TRUE(shown(QStringLiteral("processingRetryDocuments")));
    EXPECT_FALSE(shown(QStringLiteral("processingRetryCoding")));

    click(QStringLiteral("processingRetryDocuments"));
    ASSERT_TRUE(spinUntil([this] { return rowTexts().value(2) == QStringLiteral("Queued"); }));
    ASSERT_EQ(bodiesTo(kRerunPath).size(), 1);
    // Two projections failed, but only the one whose entry names its kind can be asked for, so the
    // request lists "rag" alone.
    EXPECT_EQ(bodiesTo(kRerunPath)[0].at("projectionKinds"), Json::array({"rag"}));
    EXPECT_FALSE(model()->busy());
    EXPECT_TRUE(model()->polling()) << "the re-run queued work";
}

// With the only failed entry unnamed, a re-run would have no kind to list. The title still asks
// for attention, but no button is offered.
TEST_F(NoteProcessingCard, FailedKindlessProjectionOffersNoRetry)
{
    Json kindless = NoteProcessingContract::permanentlyFailed(QStringLiteral("fhir"), QStringLiteral("X"));
    kindless.erase("kind");
    processing->setProjection(kSigned.noteId, QStringLiteral("fhir"), kindless);
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_EQ(text(QStringLiteral("processingTitle")), QStringLiteral("Signed — processing needs attention"));
    EXPECT_FALSE(shown(QStringLiteral("processingRetryButtons")));
}

TEST_F(NoteProcessingCard, CodingRetryFollowsTheBooleanNotTheStatus)
{
    // The two fields contradict each other on purpose: the status says completed while the flag
    // offers a retry, and the button must follow the flag.
    processing->setCoding(kDictated.noteId,
                          NoteProcessingContract::codingStatus(QStringLiteral("completed"), true));
    openCard(kDictated);
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_EQ(rowLabels().value(0), QStringLiteral("Coding"));
    EXPECT_EQ(rowLabels().size(), 4);
    EXPECT_TRUE(shown(QStringLiteral("processingRetryCoding")));
    EXPECT_FALSE(shown(QStringLiteral("processingRetryDocuments")));
    click(QStringLiteral("processingRetryCoding"));
    ASSERT_TRUE(spinUntil([this] { return rowTexts().value(0) == QStringLiteral("Queued"); }));
    // Comparing the whole list checks two things at once: a single request was sent, and its body
    // was an empty object.
    EXPECT_EQ(bodiesTo(kCodingRetryPath), QList<Json>{Json::object()});
    EXPECT_FALSE(shown(QStringLiteral("processingRetryCoding")));

    // "true" as text is not an offer.
    Json textual = NoteProcessingContract::codingStatus(QStringLiteral("permanently_failed"), false);
    // Now the contradiction is reversed: the status is a failure, but the flag is a string, and
    // only a real boolean counts as an offer.
    textual["retryAvailable"] = "true";
    processing->setCoding(kDictated.noteId, textual);
    // The contract was changed behind the card's back and the clock stands still, so the card has
    // to be told to fetch.
    model()->refresh();
    ASSERT_TRUE(spinUntil([this] { return rowTexts().value(0) == QStringLiteral("Failed"); }));
    settle();
    EXPECT_FALSE(shown(QStringLiteral("processingRetryCoding")));
}

TEST_F(NoteProcessingCard, BusyRetryDisablesTheButtonsAndAFailureLeavesTheStatusAsItWas)
{
    processing->setProjection(kSigned.noteId, QStringLiteral("fhir"),
                              NoteProcessingContract::permanentlyFailed(QStringLiteral("fhir"), {}));
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    QSignalSpy failures(model(), &NoteProcessingStatusCardModel::retryFailed);
    // Holding the request keeps the card busy for as long as the checks need; an immediate answer
    // would end that state before it could be seen.
    backend.injectFault("POST", kRerunPath, ContractFault::hold());
    click(QStringLiteral("processingRetryDocuments"));
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_TRUE(model()->busy());
    EXPECT_FALSE(enabled(QStringLiteral("processingRetryDocuments")));
    EXPECT_FALSE(enabled(QStringLiteral("processingRefresh")));
    // Counted while the retry is still open, so that any fetch its failure set off would show up
    // as a difference.
    const int fetched = requestsTo("GET", kStatusPath);

    // Clearing the faults frees later requests only; the one already held keeps waiting until
    // releaseHeld() answers it, here with an error.
    backend.clearFaults();
    backend.releaseHeld(ContractReply::error(503, "UNAVAILABLE", "Internal detail that must not show"));
    ASSERT_TRUE(spinUntil([&] { return !model()->busy(); }));
    settle();
    ASSERT_EQ(failures.size(), 1);
    const QString message = failures[0][0].toString();
    // The user gets a fixed opening followed by a general reason, and the server's own wording
    // must not appear in it.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Retry request failed. "))) << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("Internal detail")));
    EXPECT_EQ(requestsTo("GET", kStatusPath), fetched) << "a failed retry refreshes nothing";
    EXPECT_EQ(rowTexts().value(1), QStringLiteral("Failed"));
    EXPECT_TRUE(enabled(QStringLiteral("processingRetryDocuments")));
}

TEST_F(NoteProcessingCard, FirstLoadAndErrorViewsStopPollingAndTheErrorOffersARetry)
{
    // The pending projection is active work, so polling is expected as soon as a status is known.
    // That makes its absence during the first load and after the error meaningful.
    processing->setProjection(kSigned.noteId, QStringLiteral("ccda"),
                              NoteProcessingContract::pending(QStringLiteral("ccda")));
    backend.injectFault("GET", kStatusPath, ContractFault::hold());
    openCard(kSigned);
    ASSERT_TRUE(backend.waitForHeld(1));
    EXPECT_EQ(model()->view(), View::FirstLoad);
    EXPECT_TRUE(shown(QStringLiteral("processingFirstLoadTitle")));
    EXPECT_EQ(text(QStringLiteral("processingFirstLoadTitle")),
              QStringLiteral("Checking post-sign processing"));
    // No status has arrived yet, so there is no active work known to poll for.
    EXPECT_FALSE(model()->polling());
    backend.clearFaults();
    backend.releaseHeld();
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_TRUE(model()->polling());

    // The next poll fails: the error view, and no more polling.
    backend.injectFault("GET", kStatusPath, ContractFault::status(500));
    // The clock step triggers the poll that meets the fault, which stays in place until it is
    // cleared further down.
    advance(5s);
    ASSERT_TRUE(waitForView(View::Error));
    EXPECT_EQ(text(QStringLiteral("processingErrorTitle")), QStringLiteral("Processing status unavailable"));
    EXPECT_TRUE(
        text(QStringLiteral("processingErrorText")).startsWith(QStringLiteral("Unable to load status. ")));
    EXPECT_FALSE(model()->polling());
    const std::weak_ptr<NoteProcessingStatusNotifier> failed =
        container->read(noteProcessingStatusProvider(kSigned));
    // Two intervals pass and the failed notifier is still the current one, so recovery is left to
    // the user's retry.
    advance(10s);
    EXPECT_FALSE(failed.expired());

    backend.clearFaults();
    QQuickItem *retry = find(QStringLiteral("processingErrorRetry"));
    ASSERT_NE(retry, nullptr);
    EXPECT_TRUE(retry->isEnabled());
    // This button answers to "activated", not "clicked", so the click() helper does not serve
    // here. The enabled check above is needed because invoking the signal ignores that state.
    QMetaObject::invokeMethod(retry, "activated");
    ASSERT_TRUE(waitForView(View::Status));
    EXPECT_TRUE(model()->polling()) << "active work shows again, so polling resumes";
}

TEST_F(NoteProcessingCard, ACardThatGoesAwayStopsPolling)
{
    processing->setProjection(kSigned.noteId, QStringLiteral("rag"),
                              NoteProcessingContract::pending(QStringLiteral("rag")));
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    ASSERT_TRUE(model()->polling());
    // Counted with the poll timer running, so the card's removal must lower it by exactly one.
    const std::size_t timers = m_clock.activeTimerCount();
    // Deletes the card directly; the guarded pointer then turns null, which keeps the later
    // tear-down from deleting it twice.
    delete card.data();
    settle();
    EXPECT_EQ(m_clock.activeTimerCount(), timers - 1) << "the poll timer goes with the card";
    const int fetched = requestsTo("GET", kStatusPath);
    advance(15s);
    EXPECT_EQ(requestsTo("GET", kStatusPath), fetched);
    EXPECT_FALSE(container->exists(noteProcessingStatusProvider(kSigned))) << "released once unwatched";
}

TEST_F(NoteProcessingCard, StatusTextsAreReadableInEveryTheme)
{
    // One failed, one pending and one untouched projection put three different states into the
    // rows, so their text colours are checked in one pass.
    processing->setProjection(
        kSigned.noteId, QStringLiteral("rag"),
        NoteProcessingContract::permanentlyFailed(QStringLiteral("rag"), QStringLiteral("E1")));
    processing->setProjection(kSigned.noteId, QStringLiteral("fhir"),
                              NoteProcessingContract::pending(QStringLiteral("fhir")));
    openCard(kSigned);
    ASSERT_TRUE(waitForView(View::Status));
    keepInFourThemes(appearance, QStringLiteral("processing-card"), [&] {
        settle();
        for (int index = 0; index < 3; ++index) {
            const QQuickItem *label = find(QStringLiteral("processingRowText%1").arg(index));
            // Both colours are read inside the callback, after settling, so each theme's text is
            // compared with that same theme's card.
            EXPECT_GE(contrastRatio(label->property("color").value<QColor>(), theme->cardColor()),
                      kMinimumTextContrast)
                << index;
        }
        return window.grabWindow();
    });
}

} // namespace
} // namespace np::test
