/*
 * Reads a page of notes, one entry or a signed snapshot from JSON and refuses with a
 * FormatException whatever does not fit. Each public reader first checks the organization and
 * patient it was given, and every object's keys are checked before its members are looked up. A
 * page passes its scope on to the entry reader, which chooses the keys and the route reader by the
 * entry's kind. Results are built in locals, so a refusal part way leaves the caller with nothing.
 * Beside the readers stand the status names, the text rule and the display order.
 */
#include "app/patient_notes/patient_notes_documents.h"

#include "app/patient_notes/patient_notes_json_rules.h"
#include "foundation/format_exception.h"

#include <algorithm>
#include <string_view>

namespace np {

using namespace patient_notes_json;

namespace {

constexpr std::string_view kPageSchema = "patient-notes-workspace-v1";
constexpr std::string_view kSnapshotSchema = "patient-signed-note-snapshot-v1";
// The length limit isCursor gives to isIdentifier; a page with a longer cursor is refused as a
// whole.
constexpr std::size_t kMaxCursorLength = 1200;

// Marked as not returning so that a function with a result, such as listStatus, may end in a
// refusal without a return statement.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// Joins the two parts as they are, so the suffix brings its own leading space: "mine" and " is
// invalid." become "mine is invalid."
[[noreturn]] void refuse(const char *label, const char *suffix)
{
    throw FormatException(QString::fromLatin1(label) + QLatin1String(suffix));
}

void requireObject(const Json &json, const char *label)
{
    if (!json.is_object())
        refuse(label, " must be an object.");
}

// Must pass before a reader uses json["key"]: on a const object the JSON library requires the key
// to exist and does not report a missing one as an ordinary error.
void requireShape(const Json &json, const char *label, std::initializer_list<std::string_view> keys)
{
    requireObject(json, label);
    if (!hasExactKeys(json, keys))
        refuse(label, " has an unsupported shape.");
}

// The member of an object whose keys were checked; absent reads as null.
const Json &member(const Json &object, std::string_view key)
{
    // Static because the function returns a reference, which has to outlive the call when the key
    // is absent.
    static const Json null;
    const auto found = object.find(key);
    return found == object.end() ? null : *found;
}

QString text(const Json &json, const char *label)
{
    // The check comes before get_ref, which would throw the JSON library's own type error for a
    // number or null instead of a FormatException.
    if (!isTextValue(json))
        refuse(label, " is invalid.");
    return toQString(json.get_ref<const std::string &>());
}

QDateTime instant(const Json &json, const char *label)
{
    auto parsed = instantOf(json);
    if (!parsed)
        refuse(label, " is invalid.");
    return *std::move(parsed);
}

bool boolean(const Json &json, const char *label)
{
    // Nothing is converted: 1 and "true" are both refused.
    if (!json.is_boolean())
        refuse(label, " is invalid.");
    return json.get<bool>();
}

void requireScope(const QString &organizationId, const QString &patientId)
{
    // These ids come from the caller, not from the document. They must meet the same text rule as
    // the ids they are compared with, so an empty patient id is refused before any JSON is read.
    if (!isPatientNotesText(organizationId) || !isPatientNotesText(patientId))
        refuse("Patient notes reader scope is invalid.");
}

PatientNoteListStatus listStatus(const Json &json)
{
    // Names are matched exactly, case included. A value that is not a string is reported as
    // invalid, while an unknown name such as "Signed" is reported as unsupported.
    const std::string *value = stringOf(json);
    if (!value)
        refuse("Patient notes status is invalid.");
    if (*value == "draft")
        return PatientNoteListStatus::draft;
    if (*value == "signed")
        return PatientNoteListStatus::signed_;
    if (*value == "amended")
        return PatientNoteListStatus::amended;
    if (*value == "enteredInError")
        return PatientNoteListStatus::enteredInError;
    refuse("Patient notes status is unsupported.");
}

PatientNoteListItem listItemFromJson(const Json &json)
{
    requireShape(json, "patient notes list item",
                 {"noteId", "authorId", "authorLabel", "title", "documentedAt", "mine", "status"});
    PatientNoteListItem item;
    // The key must be present but may be null, which leaves authorId unset. A value that is there
    // has to meet the text rule.
    if (const Json &authorId = json["authorId"]; !authorId.is_null()) {
        if (!isTextValue(authorId))
            refuse("Patient notes author identity is invalid.");
        item.authorId = toQString(authorId.get_ref<const std::string &>());
    }
    item.noteId = text(json["noteId"], "note id");
    item.authorLabel = text(json["authorLabel"], "author label");
    item.title = text(json["title"], "note title");
    // A null date is allowed and leaves the note undated; newestPatientNotes puts such notes last.
    if (const Json &documentedAt = json["documentedAt"]; !documentedAt.is_null())
        item.documentedAt = instant(documentedAt, "documented at");
    item.mine = boolean(json["mine"], "mine");
    item.status = listStatus(json["status"]);
    return item;
}

PatientSignedNoteLifecycle lifecycleFromJson(const Json &json)
{
    requireShape(json, "lifecycle", {"enteredInError", "superseded"});
    PatientSignedNoteLifecycle lifecycle;
    // Both flags are taken as they stand. Whether enteredInError fits the status is for the
    // callers to test, since the status lies outside this object.
    lifecycle.enteredInError = boolean(json["enteredInError"], "entered in error");
    lifecycle.superseded = boolean(json["superseded"], "superseded");
    return lifecycle;
}

// Checks the form of each value only. The entry reader then compares the ids with the list item
// and the scope.
PatientCanonicalDraftRoute canonicalRouteFromJson(const Json &json)
{
    requireShape(json, "canonical draft route",
                 {"noteId", "patientId", "encounterId", "organizationId", "profileId", "profileVersion",
                  "noteVersion", "revisionId"});
    PatientCanonicalDraftRoute route;
    const auto version = positiveIntegerOf(json["noteVersion"]);
    if (!version)
        refuse("Canonical draft note version is invalid.");
    route.noteVersion = *version;
    route.noteId = text(json["noteId"], "canonical draft note id");
    route.patientId = text(json["patientId"], "canonical draft patient id");
    route.encounterId = text(json["encounterId"], "canonical draft encounter id");
    route.organizationId = text(json["organizationId"], "canonical draft organization id");
    route.profileId = text(json["profileId"], "canonical draft profile id");
    route.profileVersion = text(json["profileVersion"], "canonical draft profile version");
    const std::string *revision = stringOf(json["revisionId"]);
    // Goes through isRevision instead of the text rule, the same test a signed snapshot's revision
    // gets, and fails with the same message.
    if (!revision || !isRevision(*revision))
        refuse("Signed note revision identity is invalid.");
    route.revisionId = toQString(*revision);
    return route;
}

PatientLegacyDraftRoute legacyRouteFromJson(const Json &json)
{
    requireShape(json, "legacy draft route",
                 {"noteId", "patientId", "organizationId", "noteVersion", "captureMode"});
    PatientLegacyDraftRoute route;
    const auto version = positiveIntegerOf(json["noteVersion"]);
    const Json &captureMode = json["captureMode"];
    // A bad version and a bad capture mode share one message. Null is a valid capture mode and
    // leaves the field unset.
    if (!version || !(captureMode.is_null() || isTextValue(captureMode)))
        refuse("Legacy draft route is invalid.");
    route.noteVersion = *version;
    if (!captureMode.is_null())
        route.captureMode = toQString(captureMode.get_ref<const std::string &>());
    route.noteId = text(json["noteId"], "legacy draft note id");
    route.patientId = text(json["patientId"], "legacy draft patient id");
    route.organizationId = text(json["organizationId"], "legacy draft organization id");
    return route;
}

bool isSignedStatus(PatientNoteListStatus status)
{
    // Everything except draft counts as signed, so amended and entered in error do too. A status
    // added to the enum would also count unless it is excluded here.
    return status != PatientNoteListStatus::draft;
}

bool isCursor(const std::string &cursor)
{
    return isIdentifier(cursor, kMaxCursorLength);
}

} // namespace

QString patientNoteListStatusWireName(PatientNoteListStatus status)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point
    // here when a status is added. The names must stay the ones listStatus reads; the empty text
    // after the switch is for values outside the enum.
    switch (status) {
    case PatientNoteListStatus::draft:
        return QStringLiteral("draft");
    case PatientNoteListStatus::signed_:
        return QStringLiteral("signed");
    case PatientNoteListStatus::amended:
        return QStringLiteral("amended");
    case PatientNoteListStatus::enteredInError:
        return QStringLiteral("enteredInError");
    }
    return {};
}

QString patientNoteListStatusLabel(PatientNoteListStatus status)
{
    // Text for people, kept apart from the wire names: the last status is "Entered in error" here
    // and "enteredInError" in JSON.
    switch (status) {
    case PatientNoteListStatus::draft:
        return QStringLiteral("Draft");
    case PatientNoteListStatus::signed_:
        return QStringLiteral("Signed");
    case PatientNoteListStatus::amended:
        return QStringLiteral("Amended");
    case PatientNoteListStatus::enteredInError:
        return QStringLiteral("Entered in error");
    }
    return {};
}

bool isPatientNotesText(QStringView value)
{
    // The shared rule works on UTF-8 bytes, so the text is converted first. The view is given its
    // size explicitly, so an embedded zero character does not cut the text short before the rule
    // sees it.
    const QByteArray utf8 = value.toUtf8();
    return isText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

bool PatientCanonicalDraftRoute::isComplete() const
{
    // Here revisionId only has to be a one-line text; its exact form is tested when the route is
    // read from JSON. A route filled in by other code is not held to that form by this check.
    return isPatientNotesText(noteId) && isPatientNotesText(patientId) && isPatientNotesText(encounterId)
           && isPatientNotesText(organizationId) && isPatientNotesText(profileId)
           && isPatientNotesText(profileVersion) && isPatientNotesText(revisionId) && noteVersion > 0;
}

bool PatientLegacyDraftRoute::isComplete() const
{
    return isPatientNotesText(noteId) && isPatientNotesText(patientId) && isPatientNotesText(organizationId)
           && noteVersion > 0;
}

PatientNotesWorkspaceEntry PatientNotesWorkspaceEntry::fromJson(const nlohmann::ordered_json &json,
                                                                const QString &organizationId,
                                                                const QString &patientId)
{
    requireScope(organizationId, patientId);
    requireObject(json, "patient notes entry");
    // The kind is read before the shape because it decides which keys are allowed. An entry
    // without it reads as null here and fails as "entry kind is invalid."
    const Json &kindJson = member(json, "kind");
    if (!isTextValue(kindJson))
        refuse("entry kind", " is invalid.");
    const std::string &kind = kindJson.get_ref<const std::string &>();

    PatientNotesWorkspaceEntry entry;
    if (kind == "signed") {
        // A signed entry must still carry the canonicalDraft key, but with null as its value;
        // leaving the key out fails the shape check.
        requireShape(json, "patient notes entry", {"kind", "listItem", "canonicalDraft", "lifecycle"});
        entry.kind = PatientNoteWorkspaceEntryKind::signed_;
        entry.listItem = listItemFromJson(json["listItem"]);
        if (!json["canonicalDraft"].is_null())
            refuse("Signed entry cannot include a draft route.");
        const auto lifecycle = lifecycleFromJson(json["lifecycle"]);
        const auto status = entry.listItem.status;
        // Status and lifecycle must agree in both directions: "amended" with enteredInError true
        // is refused, and so is "enteredInError" with it false. The superseded flag may have
        // either value. The lifecycle serves only this check and is not kept in the entry.
        if (!isSignedStatus(status)
            || lifecycle.enteredInError != (status == PatientNoteListStatus::enteredInError))
            refuse("Signed entry lifecycle is invalid.");
        return entry;
    }
    if (kind == "canonicalDraft") {
        requireShape(json, "patient notes entry", {"kind", "listItem", "canonicalDraft"});
        entry.kind = PatientNoteWorkspaceEntryKind::canonicalDraft;
        entry.listItem = listItemFromJson(json["listItem"]);
        if (entry.listItem.status != PatientNoteListStatus::draft)
            refuse("Canonical draft status is invalid.");
        auto route = canonicalRouteFromJson(json["canonicalDraft"]);
        // The route must name the same note as its row and the scope that was asked for. A row for
        // note A whose route names note B is refused, so choosing a row cannot reopen a different
        // note or one of another patient.
        if (route.noteId != entry.listItem.noteId || route.patientId != patientId
            || route.organizationId != organizationId || !route.isComplete())
            refuse("Canonical draft identity does not match scope.");
        entry.canonicalDraft = std::move(route);
        return entry;
    }
    if (kind == "legacyDraft") {
        requireShape(json, "patient notes entry", {"kind", "listItem", "legacyDraft"});
        entry.kind = PatientNoteWorkspaceEntryKind::legacyDraft;
        entry.listItem = listItemFromJson(json["listItem"]);
        if (entry.listItem.status != PatientNoteListStatus::draft)
            refuse("Legacy draft status is invalid.");
        auto route = legacyRouteFromJson(json["legacyDraft"]);
        // The same identities are compared as for a canonical draft. This route has no encounter
        // or revision, so neither plays a part.
        if (route.noteId != entry.listItem.noteId || route.patientId != patientId
            || route.organizationId != organizationId || !route.isComplete())
            refuse("Legacy draft identity does not match scope.");
        entry.legacyDraft = std::move(route);
        return entry;
    }
    // Reached by a kind that is valid text but none of the three above, for example "Signed" with
    // a capital.
    refuse("Patient notes entry kind is unsupported.");
}

PatientNotesWorkspacePage PatientNotesWorkspacePage::fromJson(const nlohmann::ordered_json &json,
                                                              const QString &organizationId,
                                                              const QString &patientId)
{
    requireScope(organizationId, patientId);
    // All six keys are required, so the last page also carries nextCursor, with null as its value.
    requireShape(json, "patient notes workspace page",
                 {"schemaVersion", "patientId", "organizationId", "asOf", "entries", "nextCursor"});
    const char *const invalidPage = "Patient notes workspace page is invalid.";
    const std::string *schema = stringOf(json["schemaVersion"]);
    if (!schema || *schema != kPageSchema)
        refuse(invalidPage);
    // The page must repeat the scope it was asked for. An id that breaks the text rule fails with
    // its own message, while a well-formed id of someone else gets the shared page message.
    if (text(json["patientId"], "page patient id") != patientId)
        refuse(invalidPage);
    if (text(json["organizationId"], "page organization id") != organizationId)
        refuse(invalidPage);
    const Json &entries = json["entries"];
    if (!entries.is_array())
        refuse(invalidPage);

    PatientNotesWorkspacePage page;
    page.patientId = patientId;
    // Null means there is no further page and leaves nextCursor unset. An empty optional therefore
    // tells the caller to stop, and a malformed cursor is refused instead of being taken for the
    // end.
    if (const Json &cursor = json["nextCursor"]; !cursor.is_null()) {
        const std::string *value = stringOf(cursor);
        if (!value || !isCursor(*value))
            refuse("Patient notes workspace cursor is invalid.");
        page.nextCursor = toQString(*value);
    }
    // Called only for its check: the value must be a valid instant, but the page does not keep it.
    instant(json["asOf"], "page as-of");

    page.entries.reserve(qsizetype(entries.size()));
    // A single refused entry throws out of the loop and fails the whole page, so the caller never
    // sees a list with rows left out. An empty array gives a page without entries.
    for (const auto &entry : entries)
        page.entries.append(PatientNotesWorkspaceEntry::fromJson(entry, organizationId, patientId));
    return page;
}

PatientSignedNoteSnapshot PatientSignedNoteSnapshot::fromJson(const nlohmann::ordered_json &json,
                                                              const QString &organizationId,
                                                              const QString &patientId)
{
    requireScope(organizationId, patientId);
    const char *const label = "signed note snapshot";
    requireObject(json, label);
    // The frozen signature (with its image) does not count against the
    // limit; everything else the server froze does.
    if (compactJsonBytes(json, "signatureAppearance") > std::size_t(maxEncodedBytes))
        refuse("Signed note snapshot is too large.");

    const bool hasFormat = json.contains("narrativeFormat");
    const bool hasAppearance = json.contains("signatureAppearance");
    // Eleven keys are required and two are optional. With only narrativeFormat present the count
    // is 11 + 1 = 12. Once the loop has found all the required keys, any other size means an
    // unlisted key. A key added to the document needs both the list and this number changed.
    const std::size_t expectedKeys = 11 + (hasFormat ? 1 : 0) + (hasAppearance ? 1 : 0);
    for (const std::string_view key :
         {"schemaVersion", "noteId", "patientId", "organizationId", "revisionId", "contentFingerprint",
          "content", "signedAt", "source", "status", "lifecycle"}) {
        if (json.find(key) == json.end())
            refuse(label, " has an unsupported shape.");
    }
    if (json.size() != expectedKeys)
        refuse(label, " has an unsupported shape.");

    const std::string *schema = stringOf(json["schemaVersion"]);
    if (!schema || *schema != kSnapshotSchema)
        refuse("Signed note snapshot schema is unsupported.");

    PatientSignedNoteSnapshot snapshot;
    snapshot.noteId = text(json["noteId"], "snapshot note id");
    snapshot.patientId = text(json["patientId"], "snapshot patient id");
    // Only the snapshot's own ids are held to the scope. Those inside "source" are read further
    // down without this comparison.
    if (snapshot.patientId != patientId)
        refuse("Signed note snapshot scope does not match.");
    if (text(json["organizationId"], "snapshot organization id") != organizationId)
        refuse("Signed note snapshot scope does not match.");

    const std::string *revision = stringOf(json["revisionId"]);
    if (!revision || !isRevision(*revision))
        refuse("Signed note revision identity is invalid.");
    snapshot.revisionId = toQString(*revision);
    const std::string *fingerprint = stringOf(json["contentFingerprint"]);
    // Tests the form alone; this reader does not compare the fingerprint with the content.
    if (!fingerprint || !isFingerprint(*fingerprint))
        refuse("Signed note content fingerprint is invalid.");
    snapshot.contentFingerprint = toQString(*fingerprint);
    // Read with stringOf and not with text(), because a note's content may be empty or run over
    // several lines, which the one-line rule would refuse.
    const std::string *content = stringOf(json["content"]);
    if (!content)
        refuse("Signed note snapshot content is invalid.");
    snapshot.content = toQString(*content);

    // The key may be left out, but when present it must be one of the two names, so null is
    // refused. The format is checked and then dropped; the snapshot has no field for it.
    if (hasFormat) {
        const std::string *format = stringOf(json["narrativeFormat"]);
        if (!format || (*format != "plain" && *format != "markdown"))
            refuse("Signed note narrative format is unsupported.");
    }
    // Checked like a page's "asOf" and likewise not kept.
    instant(json["signedAt"], "snapshot signed at");

    const Json &source = json["source"];
    requireShape(source, "signed note source", {"patientId", "organizationId", "captureMode", "noteVersion"});
    // Null or a valid text is accepted, and the value is not stored in the source.
    if (const Json &captureMode = source["captureMode"]; !captureMode.is_null() && !isTextValue(captureMode))
        refuse("Signed note source capture mode is invalid.");
    const auto sourceVersion = positiveIntegerOf(source["noteVersion"]);
    if (!sourceVersion)
        refuse("Signed note source version is invalid.");
    snapshot.source.noteVersion = *sourceVersion;
    snapshot.source.patientId = text(source["patientId"], "signed note source patient id");
    snapshot.source.organizationId = text(source["organizationId"], "signed note source organization id");

    snapshot.status = listStatus(json["status"]);
    // Keeps the promise that a snapshot's status is never draft, even though listStatus accepts
    // that name.
    if (!isSignedStatus(snapshot.status))
        refuse("Signed note snapshot status is invalid.");
    snapshot.lifecycle = lifecycleFromJson(json["lifecycle"]);
    // The same two-way agreement as for a signed entry, but here the lifecycle stays in the
    // result.
    if (snapshot.lifecycle.enteredInError != (snapshot.status == PatientNoteListStatus::enteredInError))
        refuse("Signed note snapshot lifecycle is invalid.");

    if (hasAppearance) {
        // A null appearance reads the same as a missing one: the field stays unset. The key still
        // counts towards the expected number of keys.
        if (const Json &appearance = json["signatureAppearance"]; !appearance.is_null())
            snapshot.signatureAppearance = SignedSignatureAppearance::fromJson(appearance);
    }
    return snapshot;
}

bool PatientSignedNoteSnapshot::hasValidImmutableIdentity() const
{
    // The byte arrays need names of their own because a string_view does not own its bytes; both
    // have to live until the checks are done. The tests are the ones fromJson applies, repeated
    // for a snapshot whose fields were set some other way.
    const QByteArray revision = revisionId.toUtf8();
    const QByteArray fingerprint = contentFingerprint.toUtf8();
    return isRevision(std::string_view(revision.constData(), std::size_t(revision.size())))
           && isFingerprint(std::string_view(fingerprint.constData(), std::size_t(fingerprint.size())));
}

QList<PatientNoteListItem> newestPatientNotes(const QList<PatientNoteListItem> &items)
{
    // The copy shares its data until the non-const begin() below detaches it, so sorting leaves
    // the caller's list as it was.
    QList<PatientNoteListItem> ordered = items;
    std::sort(ordered.begin(), ordered.end(), [](const PatientNoteListItem &a, const PatientNoteListItem &b) {
        // When just one of the two has a date, that one comes first. Past this test both are dated
        // or both undated, which is why the next one may read b's date after looking only at a's.
        if (a.documentedAt.has_value() != b.documentedAt.has_value())
            return a.documentedAt.has_value();
        if (a.documentedAt && *a.documentedAt != *b.documentedAt)
            return *a.documentedAt > *b.documentedAt;
        // std::sort does not keep the order of equal items, so the note id settles ties and makes
        // the result repeatable. For example c at 10:00, b undated, a at 10:00 and d at 12:00 come
        // out as d, a, c, b.
        return a.noteId < b.noteId;
    });
    return ordered;
}

} // namespace np
