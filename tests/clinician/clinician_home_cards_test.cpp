/*
 * Checks the cards of the clinician home at two levels. The HomeCards tests feed plain values to
 * the home_summary functions and compare the texts, with no screen involved. The other tests load
 * the real screen through the fixture, press its items as a screen reader would and read the
 * result from the view model, the navigator and the backend's request log. The pending-upload
 * tests also put files on disk and write the stored queue directly; they do that before opening
 * the home, then wait for its count to catch up.
 */
#include "tests/clinician/clinician_home_fixture.h"

#include "app/ambient/recording_storage_service.h"
#include "app/clinician/home_summary.h"
#include "app/clinician/pending_uploads_sheet_model.h"
#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "tests/support/run_task.h"
#include "tests/support/transient_contract.h"
#include "tests/support/upload_contract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;
using home_summary::Load;

// The card tells notes from addenda by the revision type, so nothing else in the draft is filled
// in.
OpenNoteDraft draft(const char *revisionType)
{
    OpenNoteDraft found;
    found.note.revisionType = QString::fromLatin1(revisionType);
    return found;
}

OpenAmbientAttemptsSnapshot snapshot(int attempts, OpenAmbientAttemptsCompleteness completeness)
{
    OpenAmbientAttemptsSnapshot made;
    // Parentheses pick the sized constructor: 1 makes one default attempt. The cases vary the
    // number of attempts and the completeness, not their content.
    made.attempts = QList<OpenAmbientAttempt>(attempts);
    made.completeness = completeness;
    return made;
}

// The demo's three (one active, one converted, one expired) and one that
// is no longer a draft.
QList<TransientNoteSummary> transientNotes()
{
    // One instant both builds the sessions and reads them back, so which of them has expired
    // cannot shift between the two steps.
    const QDateTime now = Clock::current().now().toUTC();
    Json sessions = TransientContract::demoSessions(now);
    // This is a copy, so the new id and status leave the first demo session as it was.
    Json finished = sessions.at(0);
    finished["id"] = "tn-finished";
    finished["status"] = "completed";
    sessions.push_back(finished);
    QList<TransientNoteSummary> notes;
    for (const Json &session : sessions)
        notes.append(TransientNoteSummary::fromJson(session, now, now));
    return notes;
}

// The open-items card for each state of what it summarises.
TEST(HomeCards, TheOpenItemsCardReadsItsProviders)
{
    using C = OpenAmbientAttemptsCompleteness;
    // Two originals and one addendum read as "2 notes · 1 addendum"; with one attempt the title
    // counts 2 + 1 + 1 = 4.
    const QList<OpenNoteDraft> drafts{draft("original"), draft("original"), draft("addendum")};
    // Each input lists the notes' load state and drafts, the attempts' load state and snapshot,
    // then the transient switch, load state and notes. Rows that stop after the snapshot leave the
    // transient part at its defaults, and their expected texts show transient mode off.
    const struct {
        const char *name;
        home_summary::OpenItemsInputs in;
        // The number appears when the total is known and above zero. Limited or unavailable
        // attempts, or a source still loading or failed, leave the plain "Open items", even where
        // the subtitle still counts what was found.
        const char *title;
        const char *subtitle;
        // One loading source is enough for "progress", as the last case shows with its notes and
        // attempts already loaded. A failed source keeps the chevron, so the card still offers its
        // way in.
        const char *trailing;
    } cases[] = {
        {"two notes, an addendum and an attempt",
         {Load::loaded, drafts, Load::loaded, snapshot(1, C::complete)},
         "Open items (4)",
         "2 notes · 1 addendum · 1 Ambient attempt",
         "chevron"},
        {"attempts limited: no count",
         {Load::loaded, drafts, Load::loaded, snapshot(1, C::limited)},
         "Open items",
         "2 notes · 1 addendum · 1 Ambient attempt · Ambient attempts limited",
         "chevron"},
        {"attempts unavailable",
         {Load::loaded, {}, Load::loaded, snapshot(0, C::unavailable)},
         "Open items",
         "Ambient attempts unavailable",
         "chevron"},
        {"everything empty, transient on",
         {Load::loaded, {}, Load::loaded, snapshot(0, C::complete), true, Load::loaded, {}},
         "Open items",
         "No notes, addenda, or transient notes in progress",
         "chevron"},
        {"everything empty, transient off",
         {Load::loaded, {}, Load::loaded, snapshot(0, C::complete)},
         "Open items",
         "No notes or addenda in progress",
         "chevron"},
        {"only the active transient note counts",
         {Load::loaded, {}, Load::loaded, snapshot(0, C::complete), true, Load::loaded, transientNotes()},
         "Open items (1)",
         "1 transient note",
         "chevron"},
        {"transient notes ignored while transient mode is off",
         {Load::loaded, {}, Load::loaded, snapshot(0, C::complete), false, Load::loaded, transientNotes()},
         "Open items",
         "No notes or addenda in progress",
         "chevron"},
        {"everything loading, transient on",
         {Load::loading, {}, Load::loading, {}, true, Load::loading, {}},
         "Open items",
         "Loading regular notes… · Loading Ambient attempts… · Loading transient notes…",
         "progress"},
        {"everything failed, transient on",
         {Load::failed, {}, Load::failed, {}, true, Load::failed, {}},
         "Open items",
         "Regular notes unavailable · Ambient attempts unavailable · Transient notes unavailable",
         "chevron"},
        {"the transient list loading keeps the count unknown",
         {Load::loaded, {draft("original")}, Load::loaded, snapshot(0, C::complete), true, Load::loading, {}},
         "Open items",
         "1 note · Loading transient notes…",
         "progress"},
    };
    for (const auto &c : cases) {
        // Names the case in a failure message, since the loop gives the expectations below the
        // same line numbers for each row.
        SCOPED_TRACE(c.name);
        const home_summary::OpenItemsCard card = home_summary::openItemsCard(c.in);
        // The expected texts hold an ellipsis, which Latin-1 lacks, so they must be read as UTF-8.
        EXPECT_EQ(card.title, QString::fromUtf8(c.title));
        EXPECT_EQ(card.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(card.trailing, QString::fromUtf8(c.trailing));
    }
}

// Covers the plural on both sides of one, and a failed load.
TEST(HomeCards, TheNotificationsCardReadsTheUnreadCount)
{
    const struct {
        int count;
        // A failure outranks the number: a count of 5 with this set gives the error text, not "5
        // unread updates".
        bool failed;
        const char *subtitle;
    } cases[] = {
        {0, false, "No unread updates"},
        {1, false, "1 unread update"},
        {2, false, "2 unread updates"},
        {5, true, "Could not load unread count. Tap to view notifications."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(home_summary::notificationsSubtitle(c.count, c.failed), QString::fromUtf8(c.subtitle))
            << c.count;
}

// One loaded home is walked through its looks, its unread count and its ways out. The steps build
// on each other: each page opened is popped, and the theme and size are put back, before the next
// step relies on them.
TEST_F(ClinicianHome, CardsLeadToTheirScreensAndTheCountIsAskedOncePerTurn)
{
    openHome();
    // The count comes from the notifications contract after the home has loaded, so it has to be
    // waited for.
    ASSERT_TRUE(spinUntil([this] { return model()->notificationsSubtitle() == u"80 unread updates"; }));
    EXPECT_TRUE(model()->hasUnread());
    // Compares the drawn title with the model's own, which checks the binding; the wording is
    // covered by the table above.
    EXPECT_EQ(itemText(findItem(screen, "openItemsCard"), "cardTitle"), model()->openItemsTitle());
    settle();
    keepInFourThemes(QStringLiteral("clinician-home"));
    // Window and screen are sized together, so the layout and the grabbed picture agree on the
    // narrow width.
    window.resize(380, 760);
    screen->setSize(QSizeF(380, 760));
    settle();
    keepScreenshot(draw(), QStringLiteral("clinician-home-narrow-light"));
    appearance.set(true, true);
    settle();
    keepScreenshot(draw(), QStringLiteral("clinician-home-narrow-darkHighContrast"));
    // Back to the light theme and the fixture's own size before the interaction steps.
    appearance.set(false, false);
    window.resize(800, 700);
    screen->setSize(QSizeF(800, 700));

    // The backend's log covers the whole test, so this number is useful as a difference between
    // two moments, not by itself.
    const auto unreadRequests = [this] {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.path.endsWith(QStringLiteral("/unread-count")) ? 1 : 0;
        return count;
    };
    // Lets requests still on their way from loading land in the log before the starting number is
    // taken.
    settle();
    const int before = unreadRequests();
    // Five calls without returning to the event loop must merge into one request: a log that held
    // 1 goes to 2, not 6.
    for (int i = 0; i < 5; ++i)
        model()->requestUnreadCount();
    // First wait for the request to arrive, then settle, so that a surplus one would have time to
    // show up before the exact comparison.
    ASSERT_TRUE(spinUntil([&] { return unreadRequests() > before; }));
    settle();
    EXPECT_EQ(unreadRequests(), before + 1) << "once per turn of the event loop";

    // The calendar is not offered yet; its tile is drawn faded.
    QQuickItem *calendar = findItem(screen, "calendarTile");
    ASSERT_NE(calendar, nullptr);
    EXPECT_FALSE(calendar->isEnabled());
    EXPECT_DOUBLE_EQ(calendar->opacity(), 0.65);

    pressAccessibly(findItem(screen, "openItemsCard"));
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == route::billingReservations; }));
    navigator->pop();
    // Waits for the page to be gone; the offline step below takes one page as proof that nothing
    // opened.
    ASSERT_TRUE(spinUntil([this] { return navigator->pageItems().size() == 1; }));

    // Offline, transient notes stay closed and say why.
    connectivity->results = {ConnectivityResult::none};
    model()->openTransientNotes();
    // The refusal arrives later than the call, so the page count is read once the message is up.
    ASSERT_TRUE(spinUntil([this] { return !navigator->snackBarText().isEmpty(); }));
    EXPECT_EQ(navigator->snackBarText(),
              QStringLiteral("You are offline. Transient Note Mode requires an active connection."));
    EXPECT_EQ(navigator->pageItems().size(), 1);
    // An empty result is checked on the function itself, without going through the home.
    connectivity->results = {};
    EXPECT_TRUE(ConnectivityStatus::isOffline(connectivity->results)) << "no link at all is offline too";
    // One usable link outweighs a "none" beside it, so the same call that was refused above now
    // opens the list.
    connectivity->results = {ConnectivityResult::none, ConnectivityResult::other};
    model()->openTransientNotes();
    ASSERT_TRUE(spinUntil([this] { return navigator->currentRouteName() == route::transientNotes; }));
}

// Recordings an older upload left behind, on real files, against the
// legacy upload contract.
class PendingUploads : public ClinicianHome {
public:
    // Adds the recordings directory and a dialog host to the home fixture. The base goes first
    // because it builds the navigator, and a skip there ends the setup before either is touched.
    void SetUp() override
    {
        ClinicianHome::SetUp();
        if (IsSkipped())
            return;
        // The patient and scope are the ones entry() writes, so files and queue entries belong
        // together.
        directory = runTask(RecordingStorageService::ensureEncounterDirectory(QStringLiteral("patient-1"),
                                                                              QStringLiteral("scope-1")));
        navigator->setDialogHost(window.contentItem());
    }
    // Undoes the setup before the base takes down the navigator and the services this still needs.
    // After a skipped setup the navigator is null and the store is left alone, hence the two
    // guards.
    void TearDown() override
    {
        if (navigator)
            navigator->setDialogHost(nullptr);
        if (signedOutAppIsSetUp())
            runTask(services.secureStore->remove(QStringLiteral("pending_upload_queue_v1")));
        ClinicianHome::TearDown();
    }

    QString recording(const QString &name)
    {
        const QString path = directory + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x11'));
        return path;
    }
    // Builds one stored queue entry. Without an encounter id the member is written as null instead
    // of being left out, and both timestamps share one instant.
    Json entry(const QString &path, std::optional<QString> encounterId)
    {
        const QString now = formatInstantWithMillis(Clock::current().now());
        // A braced list whose elements are all pairs starting with a string becomes a JSON object,
        // not an array.
        return {{"filePath", path.toStdString()},
                {"patientId", "patient-1"},
                {"scopeId", "scope-1"},
                {"encounterId", encounterId ? Json(encounterId->toStdString()) : Json(nullptr)},
                {"recordedAt", now.toStdString()},
                {"retryCount", 0},
                {"durationSeconds", 12.5},
                {"updatedAt", now.toStdString()}};
    }
    // Replaces the whole stored queue, bypassing the queue's own methods, and sets its migration
    // flag as well. The refresh at the end tells the container to read the list again.
    void queueEntries(const Json &entries)
    {
        runTask(services.secureStore->write(QStringLiteral("pending_upload_queue_v1"),
                                            QString::fromStdString(entries.dump())));
        runTask(services.secureStore->write(QStringLiteral("pending_upload_queue_secure_migrated_v1"),
                                            QStringLiteral("1")));
        refreshPendingUploads(*container);
    }
    // Asks the queue itself, not the sheet, so a test can tell a changed queue from a changed
    // display.
    QStringList queuedPaths()
    {
        QStringList paths;
        for (const PendingUploadEntry &found : runTask(PendingUploadQueue::getEntries()))
            paths << found.filePath;
        return paths;
    }
    // Counts the uploads that were started, successful or not; zero proves that no recording
    // reached the session route.
    int uploadSessions() const
    {
        int count = 0;
        for (const auto &request : backend.requests())
            count += request.method == "POST" && request.path == UploadContract::sessionRoute ? 1 : 0;
        return count;
    }
    // Searches the open routes on each call, so a closed sheet is not held on to. Routes without
    // an item are passed over, and the result is null while no sheet is open.
    QObject *sheetPopup() const
    {
        for (const Route *route : navigator->routes()) {
            if (route->item() != nullptr
                && route->item()->objectName() == QStringLiteral("pendingUploadsSheet"))
                return route->item();
        }
        return nullptr;
    }
    // Null until the sheet is up, so tests wait for it before they call through it.
    PendingUploadsSheetModel *sheet() const
    {
        QObject *popup = sheetPopup();
        return popup ? popup->findChild<PendingUploadsSheetModel *>() : nullptr;
    }
    QString snack() const { return navigator->snackBarText(); }

    QString directory;
};

// Neither entry can succeed, for different reasons: one has a file but no encounter, the other an
// encounter but no file. The first stays queued with its retry count raised from 0 to 1, the
// second is dropped, and the report still counts both as unsuccessful.
TEST_F(PendingUploads, RetryAllWithoutASuccessStillReportsAndTheSheetReloads)
{
    const QString noEncounter = recording(QStringLiteral("recording_1.wav"));
    // Just a path; the file is deliberately not created.
    const QString gone = directory + QStringLiteral("/recording_2.wav");
    queueEntries(Json::array({entry(noEncounter, std::nullopt), entry(gone, QStringLiteral("enc-1"))}));
    openHome();
    ASSERT_TRUE(spinUntil([this] { return model()->pendingUploadCount() == 2; }));
    QQuickItem *banner = findItem(screen, "pendingUploadsBanner");
    ASSERT_TRUE(banner && banner->isVisible());
    EXPECT_EQ(itemText(banner, "cardSubtitle"),
              QStringLiteral("2 recording(s) saved locally awaiting upload."));

    pressAccessibly(banner);
    // A popup reports "opened" once its opening transition has ended, so the pictures below do not
    // catch it halfway.
    ASSERT_TRUE(
        spinUntil([this] { return sheet() != nullptr && sheetPopup()->property("opened").toBool(); }));
    EXPECT_EQ(sheet()->count(), 2);
    settle();
    keepInFourThemes(QStringLiteral("clinician-home-pending-uploads"));

    sheet()->retryAll();
    ASSERT_TRUE(spinUntil([this] { return !sheet()->retryingAll(); }));
    EXPECT_EQ(snack(), QStringLiteral("Retried 0 upload(s). 2 still need attention."));
    EXPECT_EQ(uploadSessions(), 0) << "a patient id is never sent as the encounter";
    EXPECT_EQ(queuedPaths(), QStringList{noEncounter}) << "the missing file's entry is removed";
    ASSERT_EQ(sheet()->count(), 1) << "the sheet reads the list again";
    const QVariantMap row = sheet()->entries().front().toMap();
    EXPECT_EQ(row.value(QStringLiteral("retryLine")).toString(), QStringLiteral("Retry 1"));
    EXPECT_EQ(row.value(QStringLiteral("lastError")).toString(),
              QStringLiteral("Upload could not be completed."));
    // The recording could not be uploaded, so its file must survive the failed retry.
    EXPECT_TRUE(QFileInfo::exists(noEncounter));
    // The home's own count follows the sheet's retry without the home being opened again.
    ASSERT_TRUE(spinUntil([this] { return model()->pendingUploadCount() == 1; }));
}

// Takes one recording out of the queue by uploading it and the other by discarding it, checking
// each time that the other path is not affected.
TEST_F(PendingUploads, ARetryUploadsAndADiscardAsksFirst)
{
    const QString kept = recording(QStringLiteral("recording_3.wav"));
    const QString discarded = recording(QStringLiteral("recording_4.wav"));
    // The first encounter id has spaces around it, and its upload is still expected to succeed.
    queueEntries(
        Json::array({entry(kept, QStringLiteral(" enc-1 ")), entry(discarded, QStringLiteral("enc-2"))}));
    openHome();
    ASSERT_TRUE(spinUntil([this] { return model()->pendingUploadCount() == 2; }));
    pressAccessibly(findItem(screen, "pendingUploadsBanner"));
    ASSERT_TRUE(spinUntil([this] { return sheet() != nullptr; }));

    sheet()->retry(kept);
    ASSERT_TRUE(spinUntil([this] { return sheet()->count() == 1; }));
    EXPECT_EQ(snack(), QStringLiteral("Upload succeeded and the pending entry was cleared."));
    EXPECT_EQ(uploadSessions(), 1);
    // The other entry must still be queued: retry acts on the one path it is given.
    EXPECT_EQ(queuedPaths(), QStringList{discarded});

    // Asking just notes the path and opens the confirmation; file and entry stay.
    sheet()->askDiscard(discarded);
    EXPECT_EQ(sheet()->discardPending(), discarded);
    // The confirmation lives inside the sheet's popup, so it is looked up there and not among the
    // navigator's routes.
    QObject *confirmation = findNamed(sheetPopup(), QStringLiteral("pendingUploadDiscardDialog"));
    ASSERT_NE(confirmation, nullptr);
    ASSERT_TRUE(spinUntil([&] { return confirmation->property("opened").toBool(); }));
    EXPECT_EQ(confirmation->property("title").toString(), QStringLiteral("Discard this recording?"));
    settle();
    keepScreenshot(draw(), QStringLiteral("clinician-home-discard-light"));
    sheet()->cancelDiscard();
    EXPECT_TRUE(QFileInfo::exists(discarded)) << "nothing is deleted without the confirmation";
    // The cancel ended the first question, so the path is asked about again before confirming.
    sheet()->askDiscard(discarded);
    sheet()->confirmDiscard();
    ASSERT_TRUE(spinUntil([this] { return sheet()->count() == 0; }));
    EXPECT_EQ(snack(), QStringLiteral("Pending upload removed from this device."));
    // A confirmed discard removes both the file and its queue entry.
    EXPECT_FALSE(QFileInfo::exists(discarded));
    EXPECT_TRUE(queuedPaths().isEmpty());
    ASSERT_TRUE(spinUntil([this] { return model()->pendingUploadCount() == 0; }));
    // With the count at zero the banner is hidden but still part of the screen, so it can be found
    // and asked.
    EXPECT_FALSE(findItem(screen, "pendingUploadsBanner")->isVisible());
}

} // namespace
} // namespace np::test
