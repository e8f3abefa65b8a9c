/*
 * Checks the recovery journal, a JSON document held as one text, in which an entry's key is scope,
 * kind and record id joined by colons. Reads, writes and acknowledgements go through an
 * AmbientRecoveryJournal made for one encounter and one sign-in, while hasPending and clearAll
 * look at the whole document. The helpers build entries, so that a test can store a full, foreign
 * or damaged document directly and see how the next operation treats it. The scripted tests also
 * make the store fail, count its writes or act right after a write.
 */
#include "app/net/canonical_workspace_superseded.h"
#include "foundation/digest.h"
#include "foundation/iso_instant.h"
#include "tests/ambient/journal_fixture.h"

#include <QByteArray>

#include <chrono>
#include <string>
#include <vector>

namespace np::test {
namespace {

using namespace std::chrono_literals;

// The recording id is null unless given, as in a capture that has no recording id yet;
// acknowledgeSubmitted must not match such a record.
Json captureValue(const char *operationId = "operation-0001", const Json &recordingId = nullptr)
{
    return Json{{"version", 2}, {"operationId", operationId}, {"recordingId", recordingId}};
}

// acknowledgeSubmitted removes a receipt when uploaded is true and the recording id is the
// acknowledged one, so the tests vary these two fields.
Json receipt(const char *recordingId, bool uploaded)
{
    return Json{{"uploaded", uploaded}, {"recordingId", recordingId}};
}

// As long as the SHA-256 hex text of a real owner, so the entry is well formed but belongs to none
// of the sign-ins used here.
QString foreignOwner()
{
    return QString(64, QLatin1Char('e'));
}

// Entries of `scope` up to `count`, named r0, r1, ...
Json receipts(const QString &scope, int count, const std::optional<QString> &owner = std::nullopt,
              int from = 0)
{
    // Starting at from keeps merged sets apart: receipts(scope, 20, owner, 98) makes r98 to r117,
    // which does not overwrite r0 to r97.
    Json entries = Json::object();
    for (int i = from; i < from + count; ++i)
        entries[(scope + QStringLiteral(":upload:r%1").arg(i)).toStdString()] =
            JournalFixture::entry(receipt("rec", false), QStringLiteral("2026-01-01T09:00:00.000Z"), owner);
    return entries;
}

// Pins down the stored form: how scope and owner are derived, and a time that keeps its
// milliseconds. The clock begins at 09:00:00.000, so an advance of 1234 ms must be stored as
// 09:00:01.234.
TEST_F(LiveJournalTest, EntryIsStoredUnderItsScopeWithOwnerAndMillisecondTime)
{
    const AmbientRecoveryJournal encounter = journal();
    clock.advance(1234ms);
    runTask(encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue()));

    // The scope is the SHA-256 of the compact five-string array: stored
    // journals must stay reachable across versions of the application.
    const QByteArray scopeText =
        R"(["ambient-recovery-v1","user-1",")" + binding->key().toUtf8() + R"(","patient-1","enc-1"])";
    ASSERT_EQ(encounter.scope(), sha256Hex(scopeText));
    // The owner is hashed from a label and the binding key, without patient or encounter, so the
    // encounters of one sign-in share an owner.
    const QByteArray ownerText = R"(["ambient-recovery-owner-v1",")" + binding->key().toUtf8() + R"("])";

    const Json expected =
        document({{(encounter.scope() + QStringLiteral(":capture:active")).toStdString(),
                   entry(captureValue(), QStringLiteral("2026-01-01T09:00:01.234Z"), sha256Hex(ownerText))}});
    EXPECT_EQ(storedJournal(), expected);
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))), captureValue());
    // The same id under another kind is another entry. A missing entry gives an empty optional,
    // not an error.
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("active"))), std::nullopt);
}

// Reading goes by the scope, which contains the binding key and the encounter, so another sign-in
// or encounter finds nothing. hasPending goes by the owner stored in the entry, whatever encounter
// it came from.
TEST_F(LiveJournalTest, AnotherSignInReadsNothingAndOnlyItsOwnOrOwnerlessEntriesBlockASwitch)
{
    runTask(journal().write(QStringLiteral("capture"), QStringLiteral("active"), captureValue()));
    const ClinicalWorkspaceBindingPtr first = binding;
    const ClinicalWorkspaceBindingPtr second = signIn(QStringLiteral("session-2"));
    ASSERT_NE(first->key(), second->key());

    EXPECT_EQ(runTask(journal(QStringLiteral("enc-1"), second)
                          .read(QStringLiteral("capture"), QStringLiteral("active"))),
              std::nullopt);
    EXPECT_EQ(
        runTask(journal(QStringLiteral("enc-2")).read(QStringLiteral("capture"), QStringLiteral("active"))),
        std::nullopt);
    EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(first.get())));
    EXPECT_FALSE(runTask(AmbientRecoveryJournal::hasPending(second.get())));
    // Without a binding, an entry that has an owner does not count as pending.
    EXPECT_FALSE(runTask(AmbientRecoveryJournal::hasPending(nullptr)));

    // An entry written before owners were recorded may be anyone's.
    Json stored = storedJournal();
    // The scope in the key stays as it is, so the first sign-in can still read the entry while
    // hasPending now reports it to the second one and to a caller without a binding.
    for (auto &[key, value] : stored["entries"].items())
        value.erase("owner");
    store(stored);
    EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(second.get())));
    EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(nullptr)));
    EXPECT_EQ(runTask(journal(QStringLiteral("enc-1"), first)
                          .read(QStringLiteral("capture"), QStringLiteral("active"))),
              captureValue());

    runTask(AmbientRecoveryJournal::clearAll());
    // clearAll removes the stored text itself and does not leave an empty document behind.
    EXPECT_EQ(storedText(), std::nullopt);
    EXPECT_FALSE(runTask(AmbientRecoveryJournal::hasPending(first.get())));
}

// The journal holds at most 128 entries. A write that needs room drops the entries recorded for
// other owners; if there are none, it fails with 422 and the stored text stays as it was.
TEST_F(LiveJournalTest, EntriesAreBoundedAndEndedSignInsGiveWayWhenFull)
{
    const AmbientRecoveryJournal encounter = journal();
    const QString scope = encounter.scope();
    const QString mine = AmbientRecoveryJournal::ownerOf(*binding);
    // r0 to r126 take 127 places, r127 is the last that fits, and r128 is refused.
    store(document(receipts(scope, 127, mine)));

    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("r127"), receipt("rec", true)));
    const QString full = storedText().value();
    EXPECT_EQ(
        outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("r128"), receipt("rec", true))),
        "422 AMBIENT_RECOVERY_FULL");
    EXPECT_EQ(storedText(), full);
    // Replacing r5 adds no entry, so it must work in a full journal too.
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("r5"), receipt("rec", true)));
    EXPECT_EQ(storedJournal()["entries"].size(), 128u);

    // Full, but ten entries belong to a sign-in that has ended and twenty
    // were written before owners were kept: only the ended ones go.
    Json entries = receipts(scope, 98, mine);
    // Own entries are r0 to r97, ownerless ones r98 to r117 and foreign ones r118 to r127, 128
    // together. The write drops the 10 foreign entries and adds one: 128 - 10 + 1 = 119.
    entries.update(receipts(scope, 20, std::nullopt, 98));
    entries.update(receipts(scope, 10, foreignOwner(), 118));
    store(document(entries));
    runTask(encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue()));
    const Json kept = storedJournal()["entries"];
    EXPECT_EQ(kept.size(), 119u);
    for (const auto &[key, value] : kept.items())
        EXPECT_NE(value.value("owner", ""), foreignOwner().toStdString()) << key;

    // Without ended sign-ins to drop, a full journal stays as it was.
    entries = receipts(scope, 108, mine);
    // 108 own and 20 ownerless entries also make 128, but ownerless ones may belong to the current
    // user and must not be given up for space.
    entries.update(receipts(scope, 20, std::nullopt, 108));
    store(document(entries));
    EXPECT_EQ(
        outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("new"), receipt("rec", true))),
        "422 AMBIENT_RECOVERY_FULL");
}

// Applies the same rule to the length of the text. With 41 entries the count is far below 128, so
// the length has to be what refuses the write.
TEST_F(LiveJournalTest, JournalTextIsBoundedAndEndedSignInsGiveWayWhenTooLong)
{
    const AmbientRecoveryJournal encounter = journal();
    const QString scope = encounter.scope();
    // 41 records of 25,000 characters: about 1,034,000 characters stored.
    const std::string filler(25'000, 'x');
    auto bulky = [&](int count, const std::optional<QString> &owner) {
        Json entries = Json::object();
        for (int i = 0; i < count; ++i)
            entries[(scope + QStringLiteral(":upload:b%1").arg(i)).toStdString()] =
                entry(Json{{"note", filler}}, QStringLiteral("2026-01-01T09:00:00.000Z"), owner);
        return entries;
    };
    // Added to about 1,034,000 stored characters, this gives about 1,066,000, which is too long.
    // As compact JSON the record itself has 32,011 characters, 11 of them for key and punctuation.
    // The one at the end of the test has 32,771 and is refused on its own, with another code.
    const Json big{{"note", std::string(32'000, 'y')}};

    store(document(bulky(41, AmbientRecoveryJournal::ownerOf(*binding))));
    const QString before = storedText().value();
    ASSERT_LT(before.size(), AmbientRecoveryJournal::kMaxJournalLength);
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("big"), big)),
              "422 AMBIENT_RECOVERY_FULL");
    EXPECT_EQ(storedText(), before);

    // All 41 foreign entries go, not just as many as the new record needs, so one entry is left.
    store(document(bulky(41, foreignOwner())));
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("big"), big));
    EXPECT_EQ(storedJournal()["entries"].size(), 1u);

    // One record is bounded on its own, whatever room the journal has.
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("huge"),
                                        Json{{"note", std::string(32'760, 'z')}})),
              "422 AMBIENT_RECOVERY_INVALID");
}

// Exactly 30 days after the write the entry can still be read; at 31 days the read fails with 422.
// The expired entry is not deleted, and hasPending goes on reporting it, so unfinished work does
// not vanish unseen.
TEST_F(LiveJournalTest, EntryExpiresThirtyDaysAfterItsLastWriteAndStays)
{
    const AmbientRecoveryJournal encounter = journal();
    runTask(encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue()));

    clock.advance(std::chrono::days(30));
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))), captureValue());
    clock.advance(std::chrono::days(1));
    EXPECT_EQ(outcomeOf(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))),
              "422 AMBIENT_RECOVERY_EXPIRED");
    EXPECT_EQ(storedJournal()["entries"].size(), 1u);
    EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(binding.get())));

    // Writing it again starts its thirty days anew.
    runTask(
        encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue("operation-0002")));
    // The write goes over the expired entry and stamps it with the current time, which makes it
    // readable again.
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))),
              captureValue("operation-0002"));
}

// The write started last is awaited first, so awaiting in another order than the start must
// neither block nor lose an entry. Two of the writes share a scope and the third has another, yet
// all end up in one document.
TEST_F(LiveJournalTest, OverlappingWritesOfTwoEncountersAreBothKept)
{
    const AmbientRecoveryJournal first = journal(QStringLiteral("enc-1"));
    const AmbientRecoveryJournal second = journal(QStringLiteral("enc-2"));
    // Started together: each write's read of the document would see the
    // other's change missing unless they run one after another.
    auto a = first.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue("operation-000a"));
    auto b =
        second.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue("operation-000b"));
    auto c = first.write(QStringLiteral("upload"), QStringLiteral("u1"), receipt("rec", false));
    runTask(std::move(c));
    runTask(std::move(a));
    runTask(std::move(b));

    EXPECT_EQ(storedJournal()["entries"].size(), 3u);
    EXPECT_EQ(runTask(first.read(QStringLiteral("capture"), QStringLiteral("active"))),
              captureValue("operation-000a"));
    EXPECT_EQ(runTask(second.read(QStringLiteral("capture"), QStringLiteral("active"))),
              captureValue("operation-000b"));
}

// One way for the stored text to be wrong. The text comes from a function because the scope is
// known only once a test has made its journal.
struct DamageCase {
    const char *name;
    std::function<QString(const QString &scope)> text;
};

QString dumped(const Json &json)
{
    return QString::fromStdString(json.dump());
}

// A correct entry with an empty object as its value. Cases with a bad key use it so that the key
// is the one thing wrong.
const Json kValidEntry = JournalFixture::entry(Json::object());

// The cases go from the outside inwards: text that is not a JSON object, a wrong version or
// entries member, a bad key, a bad entry, then too many entries and too long a text. One bad entry
// is enough to have the whole document refused.
std::vector<DamageCase> damageCases()
{
    // Builds a document with a single entry. The cases capture this lambda by value because they
    // run after the function has returned, when a reference to it would dangle.
    auto one = [](std::string key, Json entry) {
        Json entries = Json::object();
        entries[key] = std::move(entry);
        return JournalFixture::document(std::move(entries));
    };
    return {
        {"not JSON", [](const QString &) { return QStringLiteral("{\"version\":1,"); }},
        {"empty text", [](const QString &) { return QString(); }},
        {"an array", [](const QString &) { return QStringLiteral("[]"); }},
        {"version 2", [](const QString &) { return QStringLiteral(R"({"version":2,"entries":{}})"); }},
        {"version as text",
         [](const QString &) { return QStringLiteral(R"({"version":"1","entries":{}})"); }},
        {"entries missing", [](const QString &) { return QStringLiteral(R"({"version":1})"); }},
        {"entries an array", [](const QString &) { return QStringLiteral(R"({"version":1,"entries":[]})"); }},
        {"upper-case scope",
         [one](const QString &scope) {
             return dumped(one((scope.toUpper() + ":upload:a").toStdString(), kValidEntry));
         }},
        {"unknown kind",
         [one](const QString &scope) {
             return dumped(one((scope + ":draft:a").toStdString(), kValidEntry));
         }},
        {"record id with a blank",
         [one](const QString &scope) {
             return dumped(one((scope + ":upload:a b").toStdString(), kValidEntry));
         }},
        {"value not an object",
         [one](const QString &scope) {
             return dumped(one((scope + ":upload:a").toStdString(), JournalFixture::entry(Json::array())));
         }},
        {"updatedAt not a date",
         [one](const QString &scope) {
             return dumped(one((scope + ":upload:a").toStdString(),
                               JournalFixture::entry(Json::object(), "yesterday")));
         }},
        {"129 entries",
         [](const QString &scope) { return dumped(JournalFixture::document(receipts(scope, 129))); }},
        {"longer than 1 MiB",
         [](const QString &scope) {
             // The pad alone has 1,048,576 characters, so the key and the JSON around it take the
             // text past 1 MiB.
             Json entries = Json::object();
             entries[(scope + ":upload:a").toStdString()] =
                 JournalFixture::entry(Json{{"pad", std::string(1'048'576, 'p')}});
             return dumped(JournalFixture::document(entries));
         }},
    };
}

// Reads, writes and acknowledgements fail with the same 422 and store nothing, so the damaged text
// is not replaced by a fresh document. hasPending answers true instead of failing, with and
// without a binding, since what cannot be read may hold someone's unfinished work.
TEST_F(ScriptedJournalTest, DamagedJournalIsRefusedByEveryReadingOperationAndBlocksASwitch)
{
    const AmbientRecoveryJournal encounter = journal();
    for (const DamageCase &c : damageCases()) {
        const QString text = c.text(encounter.scope());
        store(text);
        scripted.writes = 0;
        EXPECT_EQ(outcomeOf(encounter.read(QStringLiteral("upload"), QStringLiteral("a"))),
                  "422 AMBIENT_RECOVERY_INVALID")
            << c.name;
        EXPECT_EQ(
            outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("a"), receipt("r", true))),
            "422 AMBIENT_RECOVERY_INVALID")
            << c.name;
        EXPECT_EQ(
            outcomeOf(encounter.acknowledgeSubmitted(QStringLiteral("operation-0001"), QStringLiteral("r"))),
            "422 AMBIENT_RECOVERY_INVALID")
            << c.name;
        EXPECT_EQ(scripted.writes, 0) << c.name;
        EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(binding.get()))) << c.name;
        EXPECT_TRUE(runTask(AmbientRecoveryJournal::hasPending(nullptr))) << c.name;
    }
    // Keys the journal itself never reads are tolerated.
    Json tolerated = document({{(encounter.scope() + ":upload:a").toStdString(), kValidEntry}});
    tolerated["note"] = "kept by a later version";
    // The first unknown key is at the top level, this one inside the entry. The value read back
    // contains neither.
    tolerated["entries"].begin().value()["extra"] = true;
    store(tolerated);
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("a"))), Json::object());
}

// A write holds a record to the rules of reading before it stores it. Without that, one bad record
// would make the shared document unreadable for other encounters too, as the damage cases show.
TEST_F(ScriptedJournalTest, RecordTheReaderWouldRefuseIsNeverStored)
{
    const AmbientRecoveryJournal encounter = journal();
    Json deep = Json::object();
    // Each round wraps one more object around the last, so 70 rounds give 71 nested objects, which
    // is refused. The 60 rounds further down give 61, which is accepted.
    for (int i = 0; i < 70; ++i)
        deep = Json{{"inner", std::move(deep)}};
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("deep"), deep)),
              "422 AMBIENT_RECOVERY_INVALID");
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("upload"), QStringLiteral("list"), Json::array())),
              "422 AMBIENT_RECOVERY_INVALID");
    EXPECT_EQ(scripted.writes, 0);

    // A record just inside the bound is stored and read back.
    Json nested = Json::object();
    for (int i = 0; i < 60; ++i)
        nested = Json{{"inner", std::move(nested)}};
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("deep"), nested));
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("deep"))), nested);
}

// One receipt matches the acknowledged recording, and three differ from it in one respect: not
// uploaded, another recording, another encounter. The matching one goes together with the capture
// record, and the three stay.
TEST_F(ScriptedJournalTest, AcknowledgeRemovesTheCaptureRecordAndOnlyItsFinishedReceipts)
{
    const AmbientRecoveryJournal encounter = journal();
    const AmbientRecoveryJournal other = journal(QStringLiteral("enc-2"));
    runTask(encounter.write(QStringLiteral("capture"), QStringLiteral("active"),
                            captureValue("operation-0001", "rec-1")));
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("done"), receipt("rec-1", true)));
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("unsent"), receipt("rec-1", false)));
    runTask(encounter.write(QStringLiteral("upload"), QStringLiteral("elsewhere"), receipt("rec-2", true)));
    runTask(other.write(QStringLiteral("upload"), QStringLiteral("done"), receipt("rec-1", true)));

    // A capture record of another operation or recording stays, and so does everything else.
    const QString before = storedText().value();
    // In both pairs one id is right and the other wrong, so operation and recording must both
    // match. The text is compared afterwards to show that no receipt was removed before the
    // refusal.
    for (const auto &[operation, recording] :
         {std::pair{"operation-0002", "rec-1"}, std::pair{"operation-0001", "rec-2"}}) {
        EXPECT_EQ(outcomeOf(encounter.acknowledgeSubmitted(operation, recording)),
                  "409 AMBIENT_RECOVERY_CHANGED")
            << operation << " " << recording;
    }
    EXPECT_EQ(storedText(), before);

    runTask(encounter.acknowledgeSubmitted(QStringLiteral("operation-0001"), QStringLiteral("rec-1")));
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))), std::nullopt);
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("done"))), std::nullopt);
    EXPECT_TRUE(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("unsent"))));
    EXPECT_TRUE(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("elsewhere"))));
    EXPECT_TRUE(runTask(other.read(QStringLiteral("upload"), QStringLiteral("done"))));

    // Already acknowledged: nothing to do, nothing written.
    scripted.writes = 0;
    // With no capture record left the call succeeds without a write, so a caller that is unsure
    // whether it got through may repeat it.
    runTask(encounter.acknowledgeSubmitted(QStringLiteral("operation-0001"), QStringLiteral("rec-1")));
    EXPECT_EQ(scripted.writes, 0);

    // A capture record still waiting for its recording id is not the acknowledged one.
    runTask(
        encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue("operation-0001")));
    // The operation matches but the stored recording id is null, so the answer is 409 and not the
    // quiet success of an absent record.
    EXPECT_EQ(
        outcomeOf(encounter.acknowledgeSubmitted(QStringLiteral("operation-0001"), QStringLiteral("rec-1"))),
        "409 AMBIENT_RECOVERY_CHANGED");
}

// An encounter that is not current is refused before anything is stored, and the check is made
// again after the write. Superseded therefore does not mean that nothing was stored: in the second
// half the entry is in the journal and stays there.
TEST_F(ScriptedJournalTest, EncounterNoLongerCurrentIsSupersededEvenAfterItsWriteLanded)
{
    const AmbientRecoveryJournal encounter = journal();
    current = false;
    EXPECT_EQ(outcomeOf(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))), "superseded");
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue())),
              "superseded");
    EXPECT_EQ(
        outcomeOf(encounter.acknowledgeSubmitted(QStringLiteral("operation-0001"), QStringLiteral("r"))),
        "superseded");
    EXPECT_EQ(scripted.writes, 0);

    current = true;
    // Changes the flag right after the store's write, so the first check passes and a later one
    // fails.
    scripted.afterWrite = [this] { current = false; };
    EXPECT_EQ(outcomeOf(encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue())),
              "superseded");
    EXPECT_EQ(scripted.writes, 1);
    EXPECT_EQ(storedJournal()["entries"].size(), 1u);
}

// Operations on the journal run one after another. A failed one must hand its exception to its own
// caller and still let the next begin, or one failed read would hold up the writes behind it.
TEST_F(ScriptedJournalTest, StoreFailureReachesItsCallerAndTheChainGoesOn)
{
    const AmbientRecoveryJournal encounter = journal();
    scripted.failNextRead = true;
    // Both writes are started before either is awaited, so the second is already waiting when the
    // first fails.
    auto failing = encounter.write(QStringLiteral("capture"), QStringLiteral("active"), captureValue());
    auto next = encounter.write(QStringLiteral("upload"), QStringLiteral("u1"), receipt("rec", false));
    EXPECT_TRUE(failedWith<SecureStoreException>(failureOf(std::move(failing))));
    runTask(std::move(next));
    EXPECT_EQ(runTask(encounter.read(QStringLiteral("capture"), QStringLiteral("active"))), std::nullopt);
    EXPECT_TRUE(runTask(encounter.read(QStringLiteral("upload"), QStringLiteral("u1"))));

    // A store that cannot be read differs from a damaged journal: hasPending throws here, where
    // damage made it answer true.
    scripted.failNextRead = true;
    EXPECT_TRUE(
        failedWith<SecureStoreException>(failureOf(AmbientRecoveryJournal::hasPending(binding.get()))));
}

// There are two stages of checking: the constructor refuses an unfit encounter, and read and write
// refuse an unknown kind or a malformed id with a message of their own.
TEST_F(ScriptedJournalTest, EncounterAndRecordMustBeSupported)
{
    const ClinicalWorkspaceBindingPtr patientPersona =
        signIn(QStringLiteral("session-p"), QStringLiteral("patient"));
    ASSERT_TRUE(patientPersona);
    const std::string encounterRequired = "An accepted clinical encounter is required";
    // Returns the message of the std::invalid_argument that make throws, or an empty string when
    // nothing is thrown, which then fails the comparison with the expected text.
    auto refusal = [](auto make) -> std::string {
        try {
            make();
        } catch (const std::invalid_argument &error) {
            return error.what();
        }
        return {};
    };
    // Answers true, so the refusals below cannot come from an encounter that is no longer current.
    auto always = [] { return true; };
    EXPECT_EQ(refusal([&] {
                  AmbientRecoveryJournal(QStringLiteral("e"), always, patientPersona, QStringLiteral("p"));
              }),
              encounterRequired);
    EXPECT_EQ(
        refusal([&] { AmbientRecoveryJournal(QStringLiteral("e"), always, nullptr, QStringLiteral("p")); }),
        encounterRequired);
    EXPECT_EQ(refusal([&] { AmbientRecoveryJournal(QString(), always, binding, QStringLiteral("p")); }),
              encounterRequired);
    EXPECT_EQ(refusal([&] { AmbientRecoveryJournal(QStringLiteral("e"), always, binding, QString()); }),
              encounterRequired);

    const AmbientRecoveryJournal encounter = journal();
    const std::string recordRequired = "A supported recovery record is required";
    // Kinds are matched with their case, so Capture is not capture. A colon separates the parts of
    // an entry's key, so an id such as a:b would make that key ambiguous.
    for (const auto &[kind, id] :
         {std::pair{"draft", "active"}, std::pair{"Capture", "active"}, std::pair{"upload", ""},
          std::pair{"upload", "a:b"}, std::pair{"upload", "a b"}}) {
        EXPECT_EQ(outcomeOf(encounter.read(kind, id)), recordRequired) << kind << " " << id;
        EXPECT_EQ(outcomeOf(encounter.write(kind, id, Json::object())), recordRequired) << kind << " " << id;
    }
    EXPECT_EQ(
        outcomeOf(encounter.write(QStringLiteral("upload"), QString(101, QLatin1Char('a')), Json::object())),
        recordRequired);
    // 100 characters is the longest id accepted, 101 the first length refused. The single write
    // counted afterwards is this one, so the refused records did not reach the store.
    runTask(encounter.write(QStringLiteral("upload"), QString(100, QLatin1Char('a')), Json::object()));
    EXPECT_EQ(scripted.writes, 1);
}

} // namespace
} // namespace np::test
