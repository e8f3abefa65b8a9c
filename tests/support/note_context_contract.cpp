/*
 * Serves a patient's earlier notes in pages from fixtures held in memory. The constructor fills a
 * map from encounter id to context, install() binds the GET route to answer(), and answer() checks
 * the token and the encounter before page() checks the cursor and cuts the slice. Requests read
 * the map as it stands, so a context put after install() shows in the next answer. listNotes()
 * instead copies the notes into the encounters fake when it is called, so contexts put later need
 * another call.
 */
#include "tests/support/note_context_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/encounters_contract.h"

#include <QDateTime>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const char *const kOrganization = "org-demo";
const char *const kCursorPrefix = "after-";

// Sent whole, in this order, as "historyCategories" on each page, whether or not a listed note has
// an entry for them.
const char *const kCategories[] = {
    "past_medical_history", "past_surgical_history", "medications",           "allergies",
    "family_history",       "social_history",        "mental_health_history", "reproductive_history",
    "hospitalizations",     "immunizations",
};

// Entry n is the text for kCategories[n]. demoNotes() indexes both arrays modulo a literal 10, so
// a category added or dropped needs the same change here and in that literal.
const char *const kHistoryTexts[] = {
    "Hypertension since 2015, controlled.",
    "Appendectomy in 2004.",
    "Lisinopril 10 mg daily.",
    "Penicillin: rash.",
    "Father with type 2 diabetes.",
    "Non-smoker; walks daily.",
    "Mild anxiety, no current treatment.",
    "Two pregnancies, two live births.",
    "Admitted for pneumonia in 2021.",
    "Influenza vaccine this season.",
};

const char *const kTitles[] = {"Progress note", "Follow-up visit", "Annual physical"};

// `count` notes of earlier encounters, one day apart, the newest the day
// before the snapshot; every third one the demo clinician's own.
QList<Json> demoNotes(const QString &prefix, int count)
{
    // The snapshot time ends in Z, so it parses as UTC and the stamps written from it end in Z
    // again. The newest note falls on 2026-01-04 at 08:30, and the last of eighteen, 17 days
    // earlier, on 2025-12-18.
    const QDateTime newest =
        QDateTime::fromString(NoteContextContract::asOf(), Qt::ISODateWithMs).addDays(-1);
    QList<Json> notes;
    for (int i = 0; i < count; ++i) {
        const QDateTime documented = newest.addDays(-i);
        const QString stamp = documented.toString(Qt::ISODateWithMs);
        // Signing comes 45 minutes after documenting, so a note of 08:30 is signed at 09:15.
        const QString signedAt = documented.addSecs(45 * 60).toString(Qt::ISODateWithMs);
        const int first = i % 10;
        // A step of 3 modulo 10 never lands on `first`, so the two entries of a note differ in
        // category: i = 8 gives 8 and 1.
        const int second = (i + 3) % 10;
        // Note numbers start at 1 and are padded to two digits, as in "note-p1-01". i / 2 + 1 puts
        // two neighbouring notes in one encounter, so eighteen notes span "enc-old-p1-1" to
        // "enc-old-p1-9".
        Json note = NoteContextContract::note(
            QStringLiteral("note-%1-%2").arg(prefix).arg(i + 1, 2, 10, QLatin1Char('0')),
            QStringLiteral("enc-old-%1-%2").arg(prefix).arg(i / 2 + 1), stamp, signedAt, i % 3 == 0,
            {{kCategories[first], kHistoryTexts[first]}, {kCategories[second], kHistoryTexts[second]}});
        // note() gives each note the same title, so it is replaced here to make the demo notes
        // differ.
        note["title"] = kTitles[i % 3];
        notes.append(std::move(note));
    }
    return notes;
}

ContractReply refusal(int status, const char *code, const char *message)
{
    return ContractReply::error(status, code, message);
}

} // namespace

QString NoteContextContract::path(const QString &encounterId)
{
    return QStringLiteral("/api/v2/encounters/%1/note-context").arg(encounterId);
}

QString NoteContextContract::asOf()
{
    return QStringLiteral("2026-01-05T08:30:00.000Z");
}

QString NoteContextContract::cursorAfter(int notesBefore)
{
    return QString::fromLatin1(kCursorPrefix) + QString::number(notesBefore);
}

Json NoteContextContract::note(const QString &noteId, const QString &encounterId, const QString &documentedAt,
                               const QString &signedAt, bool mine,
                               const QList<std::pair<const char *, const char *>> &history)
{
    // Starting from an explicit array makes a note without history carry [] and not null.
    Json fields = Json::array();
    for (const auto &[category, text] : history)
        fields.push_back({{"category", category}, {"text", text}});
    return {{"noteId", noteId.toStdString()},
            {"encounterId", encounterId.toStdString()},
            {"documentedAt", documentedAt.toStdString()},
            {"signedAt", signedAt.toStdString()},
            {"title", "Progress note"},
            {"text", "Seen for follow-up. Blood pressure at goal; continue current plan."},
            {"authorship", mine ? "mine" : "care_team"},
            {"history", std::move(fields)}};
}

NoteContextContract::NoteContextContract()
{
    putContext(QStringLiteral("enc-1"), {QStringLiteral("patient-1"), kOrganization, demoNotes("p1", 18)});
    putContext(QStringLiteral("enc-2"), {QStringLiteral("patient-2"), kOrganization, demoNotes("p2", 3)});
    // A context without notes is still a known encounter: it answers 200 with an empty list, not
    // 404.
    putContext(QStringLiteral("enc-3"), {QStringLiteral("patient-3"), kOrganization, {}});
    putContext(QStringLiteral("enc-4"), {QStringLiteral("patient-4"), kOrganization, demoNotes("p4", 2)});
}

void NoteContextContract::install(ContractBackend &backend)
{
    // The contract must already be owned by a shared_ptr, or this throws std::bad_weak_ptr. The
    // handler's copy then keeps the contract alive as long as the handler exists.
    const auto self = shared_from_this();
    backend.route("GET", QStringLiteral("/api/v2/encounters/{encounterId}/note-context"),
                  [self](const ContractRequest &request) { return self->answer(request); });
}

void NoteContextContract::putContext(const QString &encounterId, Context context)
{
    m_contexts.insert(encounterId, std::move(context));
}

std::optional<NoteContextContract::Context> NoteContextContract::context(const QString &encounterId) const
{
    const auto found = m_contexts.constFind(encounterId);
    if (found == m_contexts.constEnd())
        return std::nullopt;
    return *found;
}

// None stands for an unknown encounter as well as a bad cursor, so a caller that must tell them
// apart checks the encounter first, as answer() does.
std::optional<Json> NoteContextContract::page(const QString &encounterId,
                                              const std::optional<QString> &cursor) const
{
    const auto found = m_contexts.constFind(encounterId);
    if (found == m_contexts.constEnd())
        return std::nullopt;
    const QList<Json> &notes = found->notes;
    int offset = 0;
    if (cursor) {
        bool number = false;
        offset = cursor->startsWith(QLatin1String(kCursorPrefix))
                     ? cursor->mid(int(qstrlen(kCursorPrefix))).toInt(&number)
                     : 0;
        // A cursor must name the start of a later page that has notes. With eighteen notes only
        // "after-12" passes: "after-0" is refused because the first page takes no cursor, and
        // "after-24" lies past the end. The comparison with cursorAfter() refuses other spellings
        // that toInt() reads as 12, such as "after-012".
        if (!number || offset <= 0 || offset % pageSize != 0 || offset >= notes.size()
            || *cursor != cursorAfter(offset))
            return std::nullopt;
    }
    Json listed = Json::array();
    for (qsizetype i = offset; i < notes.size() && i < offset + pageSize; ++i)
        listed.push_back(notes[i]);
    Json categories = Json::array();
    for (const char *category : kCategories)
        categories.push_back(category);
    // With eighteen notes, 0 + 12 < 18 offers "after-12" and 12 + 12 < 18 fails, so the second
    // page has a null cursor. Exactly twelve notes offer no empty second page.
    const bool more = offset + pageSize < notes.size();
    return Json{{"schemaVersion", "clinical-note-context-v1"},
                {"encounterId", encounterId.toStdString()},
                {"patientId", found->patientId.toStdString()},
                {"organizationId", found->organizationId.toStdString()},
                {"asOf", asOf().toStdString()},
                {"historyCategories", std::move(categories)},
                {"notes", std::move(listed)},
                {"nextCursor", more ? Json(cursorAfter(offset + pageSize).toStdString()) : Json()}};
}

ContractReply NoteContextContract::answer(const ContractRequest &request) const
{
    if (!request.bearerToken())
        return refusal(401, "UNAUTHORIZED", "Sign in to continue.");
    const QString encounterId = request.pathParameter("encounterId");
    // Once this has passed, an empty result from page() can only mean a bad cursor, hence the 400
    // below.
    if (!m_contexts.contains(encounterId))
        return refusal(404, "ENCOUNTER_NOT_FOUND", "Encounter not found.");
    const std::optional<QString> cursor = request.queryValue("cursor");
    const std::optional<Json> answer = page(encounterId, cursor);
    if (!answer)
        return refusal(400, "INVALID_CURSOR", "The page cursor is not valid.");
    return ContractReply::json(200, *answer);
}

void NoteContextContract::listNotes(EncountersContract &encounters) const
{
    for (const Context &context : m_contexts) {
        // at() throws on a missing key, so notes put in by a test need "noteId", "encounterId",
        // "documentedAt", "signedAt" and "text".
        for (const Json &note : context.notes) {
            const Json sections = {{"assessment", note.at("text")}};
            encounters.putNote({{"id", note.at("noteId")},
                                {"encounter_id", note.at("encounterId")},
                                {"patient_id", context.patientId.toStdString()},
                                {"created_at", note.at("documentedAt")},
                                {"status", "final"},
                                {"setting", "outpatient"},
                                {"intent", "progress"},
                                {"capture_mode", "ambient"},
                                {"revision_type", "original"},
                                {"version", 2},
                                {"structured_data", sections},
                                {"raw_text", note.at("text")},
                                {"updated_at", note.at("signedAt")}});
        }
    }
}

std::shared_ptr<NoteContextContract> installNoteContextContract(ContractBackend &backend,
                                                                EncountersContract *encounters)
{
    // Shared ownership has to exist before install(). The `encounters` pointer is used during this
    // call only and is not kept.
    auto contract = std::make_shared<NoteContextContract>();
    contract->install(backend);
    if (encounters)
        contract->listNotes(*encounters);
    return contract;
}

} // namespace np::test
