/*
 * Runs the providers behind note types, selections, locks and open drafts against the fixture's
 * backend, without any QML. The tests arrange server data or faults, wait for a provider's future
 * and compare its value, often together with the requests that were sent. Most of them sign in
 * first; the drafts test starts signed out on purpose and follows the change of state. A last test
 * checks the plain conversion of keys to words.
 */
#include "note_type_fixture.h"

#include "app/encounters/note_service.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_state_notifier.h"
#include "app/notes/note_type_selection_view_model.h"
#include "app/patients/patient.h"
#include "tests/support/contract_fault.h"

#include <gtest/gtest.h>

namespace np::test {
namespace {

using Kind = ContractFault::Kind;

const QString kEncounter = QStringLiteral("enc-1");
// The selection read and the lock request share this path, so a count of it covers both.
const QString kSelectionPath = QStringLiteral("/api/v2/encounters/enc-1/note-type");
const QString kCatalogPath = QStringLiteral("/api/v2/note-types");
const QString kDraftsPath = QStringLiteral("/api/v2/notes");

QStringList keysOf(const QList<NoteType> &types)
{
    QStringList keys;
    for (const NoteType &type : types)
        keys << type.noteTypeKey;
    return keys;
}

class NoteTypeProviders : public NoteTypeTest {
protected:
    QList<NoteType> catalogue()
    {
        // Without this, a second call could return the list loaded before, and the cases that
        // change the served catalogue would not reach the server.
        container->invalidate(noteTypesProvider);
        const auto watch = container->watch(noteTypesProvider);
        return runTask(container->read(noteTypesProvider)->future());
    }
    std::optional<NoteTypeSelection> selection(const QString &encounterId)
    {
        // The watch stays in scope until the future has finished. Nothing is invalidated here, so
        // the test that uses this asks for each encounter only once.
        const auto watch = container->watch(noteTypeSelectionProvider(encounterId));
        return runTask(container->read(noteTypeSelectionProvider(encounterId))->future());
    }
    bool ensure(const QString &encounterId)
    {
        // Gives true when the encounter ends up locked and false when the server refuses the lock;
        // a selection that cannot be read throws instead.
        return runTask(ensureNoteTypeLockedForEncounter(*container, encounterId));
    }
};

TEST_F(NoteTypeProviders, TheCatalogueIsTheServersKeyedTypesInDisplayOrderElseTheBuiltInList)
{
    signIn();
    const QStringList builtIn = keysOf(buildFallbackNoteTypes());
    // A known, non-empty size keeps the fallback cases below from passing by comparing two empty
    // lists.
    ASSERT_EQ(builtIn.size(), 10);
    const auto type = [](const char *key, const char *display) {
        return Json{{"noteTypeKey", key},
                    {"display", display},
                    {"loinc", {{"system", "http://loinc.org"}, {"code", "1"}, {"display", display}}},
                    {"shape", "DocumentReference"},
                    {"profileUrl", "https://example.test/p"},
                    {"defaultGatingMatrixVersion", "2025.01"}};
    };
    struct Case {
        const char *name;
        Json served;
        std::optional<ContractFault> fault;
        QStringList keys;
    };
    // In the first case the empty key is dropped and "Consultation Note" sorts before "Progress
    // Note", the reverse of the served order. The two fault cases serve a usable type, so getting
    // the built-in list there shows that the fault, not an empty catalogue, led to it.
    const Case cases[] = {
        {"a keyless type is dropped, the rest sorted",
         Json::array({type("progress-note", "Progress Note"), type("", "Nameless"),
                      type("consultation-note", "Consultation Note")}),
         std::nullopt,
         {QStringLiteral("consultation-note"), QStringLiteral("progress-note")}},
        {"an empty list", Json::array(), std::nullopt, builtIn},
        {"only keyless types", Json::array({type("", "Nameless")}), std::nullopt, builtIn},
        {"a server failure", Json::array({type("progress-note", "Progress Note")}),
         ContractFault::answer(ContractReply::json(500, {{"success", false}})), builtIn},
        {"a malformed answer", Json::array({type("progress-note", "Progress Note")}),
         ContractFault::of(Kind::MalformedBody), builtIn},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Faults stay in place until cleared, so one case's failure must not reach the next case's
        // read.
        backend.clearFaults();
        encounters->setCatalogue(test.served);
        if (test.fault)
            backend.injectFault("GET", kCatalogPath, *test.fault);
        EXPECT_EQ(keysOf(catalogue()), test.keys);
    }
}

TEST_F(NoteTypeProviders, TheSelectionIsTheServersOrNoneAndAFailedReadIsItsError)
{
    signIn();
    // An encounter that exists but has no selection gives an absent value; only the unknown
    // encounter further down gives an error.
    EXPECT_EQ(selection(kEncounter), std::nullopt);

    putUnlockedSelection(QStringLiteral("enc-2"), "consultation-note");
    const auto unlocked = selection(QStringLiteral("enc-2"));
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(unlocked->noteTypeKey, QStringLiteral("consultation-note"));
    EXPECT_FALSE(unlocked->locked);

    // The provider is read directly instead of through selection(), because its state is examined
    // after the future has thrown.
    const auto watch = container->watch(noteTypeSelectionProvider(QStringLiteral("enc-missing")));
    const auto missing = container->read(noteTypeSelectionProvider(QStringLiteral("enc-missing")));
    EXPECT_ANY_THROW(runTask(missing->future()));
    EXPECT_TRUE(missing->state().hasError());
}

TEST_F(NoteTypeProviders, ALockReloadsTheEncountersSelectionAndARefusalReloadsNothing)
{
    signIn();
    // This watch spans the whole test, so the selection is being listened to when the lock changes
    // it.
    const auto watch = container->watch(noteTypeSelectionProvider(kEncounter));
    EXPECT_EQ(runTask(container->read(noteTypeSelectionProvider(kEncounter))->future()), std::nullopt);
    const auto locker = container->read(selectNoteTypeControllerProvider);

    const NoteTypeSelection locked = runTask(
        locker->lockNoteTypeSilently(kEncounter, QStringLiteral("2025.01"), QStringLiteral("ed-note")));
    EXPECT_TRUE(locked.locked);
    EXPECT_TRUE(locker->state().hasData() && !*locker->state().value())
        << "the lock leaves its own value absent";
    // The test invalidates nothing itself, so a locked value here can only come from the reload
    // that the lock started.
    const auto reloaded = runTask(container->read(noteTypeSelectionProvider(kEncounter))->future());
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->locked);
    EXPECT_EQ(reloaded->noteTypeKey, QStringLiteral("ed-note"));

    // Taken after the reload has finished. The refused POST adds one to the same path, so a reload
    // after the refusal would show up as two.
    const int reads = requestsFor(kSelectionPath);
    EXPECT_ANY_THROW(runTask(
        locker->lockNoteTypeSilently(kEncounter, QStringLiteral("2025.01"), QStringLiteral("progress-note"))))
        << "409 NOTE_TYPE_LOCKED";
    // Gives a reload that should not happen the time to reach the backend before the count is
    // compared.
    settle();
    EXPECT_EQ(requestsFor(kSelectionPath), reads + 1) << "only the refused lock itself";
}

TEST_F(NoteTypeProviders, EnsuringTheLockLocksTheBestChoiceAvailable)
{
    signIn();
    struct Case {
        const char *name;
        // Each case has its own encounter, so its lock requests are counted alone and a pending
        // choice set for one does not affect another.
        QString encounterId;
        std::function<void()> arrange;
        bool result;
        std::optional<Json> sent; // the lock's body, none when no lock is sent
    };
    const Case cases[] = {
        {"already locked", QStringLiteral("enc-1"),
         [this] {
             putUnlockedSelection(QStringLiteral("enc-1"), "ed-note");
             // The stored selection is copied and only its flag turned, which leaves lockedAt and
             // selectedBy null: the flag alone is enough to count as locked.
             Json locked = *encounters->selection(QStringLiteral("enc-1"));
             locked["locked"] = true;
             encounters->putSelection(QStringLiteral("enc-1"), locked);
         },
         true, std::nullopt},
        {"the pending choice before the server's", QStringLiteral("enc-2"),
         [this] {
             // The server's key and version both differ from the pending ones, so the expected
             // body shows that both values come from the pending choice.
             putUnlockedSelection(QStringLiteral("enc-2"), "ed-note", "2024.07");
             container->read(pendingNoteTypeSelectionProvider)
                 ->setChoice(QStringLiteral("enc-2"),
                             {QStringLiteral("2025.01"), QStringLiteral("consultation-note")});
         },
         true, Json{{"noteTypeKey", "consultation-note"}, {"gatingMatrixVersion", "2025.01"}}},
        {"the server's unlocked selection with its own version", QStringLiteral("enc-3"),
         [this] { putUnlockedSelection(QStringLiteral("enc-3"), "ed-note", "2024.07"); }, true,
         Json{{"noteTypeKey", "ed-note"}, {"gatingMatrixVersion", "2024.07"}}},
        {"the catalogue's first entry", QStringLiteral("enc-4"), [] {}, true,
         Json{{"noteTypeKey", "consultation-note"}, {"gatingMatrixVersion", "2025.01"}}},
        {"a refused lock", QStringLiteral("enc-5"),
         [this] {
             // enc-5 is made as a copy of enc-4 under a new id. The 409 is tied to the POST path
             // of enc-5 alone, so the other cases still lock normally.
             Json encounter = *encounters->encounter(QStringLiteral("enc-4"));
             encounter["id"] = "enc-5";
             encounters->putEncounter(encounter);
             backend.injectFault("POST", QStringLiteral("/api/v2/encounters/enc-5/note-type"),
                                 ContractFault::answer(ContractReply::json(
                                     409, {{"success", false}, {"errorCode", "NOTE_TYPE_LOCKED"}})));
         },
         false, Json{{"noteTypeKey", "consultation-note"}, {"gatingMatrixVersion", "2025.01"}}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        test.arrange();
        EXPECT_EQ(ensure(test.encounterId), test.result);
        const QList<Json> bodies = lockBodies(test.encounterId);
        if (test.sent) {
            // Exactly one request is expected, and its whole body is compared, so a repeated lock
            // or an additional field fails the case.
            ASSERT_EQ(bodies.size(), 1);
            EXPECT_EQ(bodies[0], *test.sent);
        } else {
            EXPECT_TRUE(bodies.isEmpty());
        }
    }

    // A selection that cannot be read is the caller's failure, with no lock.
    EXPECT_ANY_THROW(ensure(QStringLiteral("enc-missing")));
    EXPECT_TRUE(lockBodies(QStringLiteral("enc-missing")).isEmpty());
}

TEST_F(NoteTypeProviders, OpenDraftsFollowTheSignedInStateAndCarryTheNamesThatCouldBeRead)
{
    // Signed out: empty, with nothing sent.
    {
        // The inner scope ends this watch before the drafts are arranged and the signed-in part
        // begins.
        const auto watch = container->watch(openNoteDraftSummariesProvider);
        EXPECT_TRUE(runTask(container->read(openNoteDraftSummariesProvider)->future()).isEmpty());
        EXPECT_EQ(requestsFor(kDraftsPath), 0);
    }

    // Three drafts, the second of a patient that cannot be read.
    Json unreadable = *encounters->note(QStringLiteral("note-3"));
    // note-3 is overwritten with a patient the server does not have, while note-6 is a copy of
    // note-1 for patient-3. The list therefore holds note-1, note-3 and note-6, with a name that
    // cannot be read in the middle.
    unreadable["patient_id"] = "patient-gone";
    encounters->putNote(unreadable);
    Json third = *encounters->note(QStringLiteral("note-1"));
    third["id"] = "note-6";
    third["patient_id"] = "patient-3";
    encounters->putNote(third);

    // The watch starts before signing in, so the provider has to move from its signed-out state to
    // the drafts by itself.
    const auto watch = container->watch(openNoteDraftsProvider);
    signIn();
    const auto named = [this] { return runTask(container->read(openNoteDraftsProvider)->future()); };
    const QList<OpenNoteDraft> drafts = named();
    ASSERT_EQ(drafts.size(), 3);
    // The names are built from the served patients with the application's own Patient type, so the
    // test does not depend on how a display name is put together.
    const QString expectedNames[] = {
        Patient::fromJson(*patients->patient(QStringLiteral("patient-1"))).displayName(), QString(),
        Patient::fromJson(*patients->patient(QStringLiteral("patient-3"))).displayName()};
    const char *ids[] = {"note-1", "note-3", "note-6"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(drafts[i].note.id, QString::fromLatin1(ids[i]));
        EXPECT_EQ(drafts[i].patientName.value_or(QString()), expectedNames[i]);
        // The line above treats a missing name like an empty one; this one tells them apart, so
        // only the draft at index 1 may have no name.
        EXPECT_EQ(drafts[i].patientName.has_value(), i != 1);
    }
    const auto summaries = runTask(container->read(openNoteDraftSummariesProvider)->future());
    ASSERT_EQ(summaries.size(), 3);
    // The first draft did get its name above, so the names are added by openNoteDraftsProvider and
    // are not part of the summaries.
    EXPECT_FALSE(summaries[0].patientName);

    // Whoever changes drafts invalidates the summaries; the names follow.
    runTask(deleteDraft(*container, QStringLiteral("note-6")));
    container->invalidate(openNoteDraftSummariesProvider);
    // Only the summaries were invalidated, yet the named list goes from three to two, which shows
    // that it depends on them.
    EXPECT_EQ(named().size(), 2);

    // A failing list is the error of both.
    backend.injectFault("GET", kDraftsPath,
                        ContractFault::answer(ContractReply::json(500, {{"success", false}})));
    container->invalidate(openNoteDraftSummariesProvider);
    EXPECT_ANY_THROW(named());
    // With the fault gone, the empty list below is due to signing out and not to a failing read.
    backend.clearFaults();

    // Signing out empties them again.
    authState().logout();
    settle();
    EXPECT_TRUE(named().isEmpty());
}

// Each dash becomes one blank, even beside another: "a--b" has an empty middle part and gives "A
// B" with two blanks. Only the first letter of a part changes, so "mIxed-CASE" becomes "MIxed
// CASE" and capitals further in are kept.
TEST(NoteTypeKeyAsWords, EachDashOrBlankSeparatedPartStartsUpperCase)
{
    const std::pair<const char *, const char *> cases[] = {
        {"history-and-physical", "History And Physical"},
        {"ed-note", "Ed Note"},
        {"soap", "Soap"},
        {"a--b", "A  B"},
        {"-lead", " Lead"},
        {"mIxed-CASE", "MIxed CASE"},
        {"", ""},
    };
    for (const auto &[key, words] : cases)
        EXPECT_EQ(NoteTypeSelectionViewModel::keyAsWords(QString::fromLatin1(key)),
                  QString::fromLatin1(words))
            << key;
}

} // namespace
} // namespace np::test
