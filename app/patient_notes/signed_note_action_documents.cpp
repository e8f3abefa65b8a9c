/*
 * Checks the JSON answers to the legacy-draft, signed-note export and clinical exchange actions
 * and turns them into typed objects, and builds the export request. A caller first makes the
 * request or exchange snapshot from a signed note, then hands it to the fromJson() that reads the
 * answer, which has to repeat the same identity. An answer that deviates throws, so no partly read
 * object comes out. Exported content passes from base64 through decodeContent() and
 * verifySignedNoteContent() into a SecureBuffer, which the export object owns and dispose()
 * zeroes.
 */
#include "app/patient_notes/signed_note_action_documents.h"

#include "app/patient_notes/patient_notes_json_rules.h"
#include "app/workspace/note_export.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/utf8.h"

#include <openssl/crypto.h>

#include <limits>
#include <stdexcept>
#include <string_view>

namespace np {

using namespace patient_notes_json;

namespace {

// Compared exactly with the answer's schemaVersion, so an answer marked v2 is refused rather than
// read by the rules for v1.
constexpr std::string_view kLegacyViewSchema = "patient-legacy-draft-view-v1";
constexpr std::string_view kExportSchema = "patient-signed-note-export-v1";
constexpr std::string_view kExchangeSchema = "signed-note-exchange-v1";
constexpr std::string_view kRetrySchema = "signed-note-exchange-retry-v1";
constexpr std::string_view kExchangeExportSchema = "signed-note-exchange-export-v1";

// Being [[noreturn]], it lets the code after a failed check rely on the checked value without an
// else branch.
[[noreturn]] void refuse(const char *message)
{
    throw FormatException(QString::fromLatin1(message));
}

// In place and keeping the size, so whoever still holds a view of the bytes
// sees zeros rather than freed memory.
void wipe(SecureBuffer &bytes)
{
    // OPENSSL_cleanse and not memset, because a compiler may drop a memset on memory that is not
    // read again.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
}

// A value that is not a string counts as a mismatch and does not throw, so callers can chain these
// checks and refuse with their own message.
bool isString(const Json &json, std::string_view expected)
{
    const std::string *text = stringOf(json);
    return text && *text == expected;
}

bool isWireText(const Json &json, const QString &expected)
{
    // The temporary std::string lives until the end of the full expression, so the view holds for
    // the call; it must not be stored in a variable first.
    return isString(json, std::string_view(expected.toStdString()));
}

// The action documents' rules, each with its own refusal.
QString actionIdentifier(const Json &json)
{
    // The check comes first because get_ref on a value that is not a string throws the JSON
    // library's own error instead of a FormatException.
    if (!isIdentifierValue(json))
        refuse("Patient notes action identifier is invalid.");
    return toQString(json.get_ref<const std::string &>());
}

QString actionText(const Json &json)
{
    const std::string *text = stringOf(json);
    if (!text || !isPlainText(*text))
        refuse("Patient notes action text is invalid.");
    return toQString(*text);
}

void requireActionObject(const Json &json, std::initializer_list<std::string_view> keys)
{
    // Has to run before the object's fields are read: operator[] on a const JSON object has
    // undefined behaviour when the key is absent.
    if (!hasExactKeys(json, keys))
        refuse("Patient notes action response is invalid.");
}

bool isOneOf(const QString &value, std::initializer_list<const char *> allowed)
{
    for (const char *candidate : allowed) {
        if (value == QLatin1String(candidate))
            return true;
    }
    return false;
}

// Shared by the route and the note of a legacy draft, so both accept the same modes.
const std::initializer_list<const char *> kCaptureModes = {"ambient", "dictation", "transient_conversion"};

// The base64 text of exported content, decoded into one cleansed buffer and
// checked. `ownBase64Refusal`: a text that is not base64 at all keeps the
// decoder's message instead of `refusal`.
SecureBuffer decodeContent(const Json &object, SignedNoteContentKind kind, const QString &refusal,
                           bool ownBase64Refusal)
{
    // get_ref relies on the callers having run isContentText() and isContentDigest() on these two
    // fields.
    const std::string &text = object["contentBase64"].get_ref<const std::string &>();
    bool canonical = false;
    SecureBuffer bytes;
    try {
        bytes = CanonicalNoteExport::decodeBase64(text, canonical);
    } catch (const FormatException &) {
        // The exchange export keeps the decoder's message; the signed-note export replaces it with
        // its own refusal.
        if (ownBase64Refusal)
            throw;
        throw FormatException(refusal);
    }
    // Text that decodes but is not reported as canonical is refused here, not by the decoder. On
    // refusal this call wipes `bytes` before it throws.
    verifySignedNoteContent(bytes, canonical, object["contentSha256"].get_ref<const std::string &>(), kind,
                            refusal);
    return bytes;
}

bool isContentText(const Json &json)
{
    // The length of the encoded text is limited before decoding, so an oversized answer is turned
    // down without allocating its decoded form.
    const std::string *text = stringOf(json);
    return text && qsizetype(text->size()) <= PatientSignedNoteExport::maxContentBase64;
}

bool isContentDigest(const Json &json)
{
    const std::string *text = stringOf(json);
    return text && isFingerprint(*text);
}

} // namespace

// Used both in the request body and to check the answer, so a changed name changes what is sent
// and what is accepted together.
QString patientSignedNoteExportFormatWireName(PatientSignedNoteExportFormat format)
{
    return format == PatientSignedNoteExportFormat::pdf ? QStringLiteral("pdf") : QStringLiteral("txt");
}

QString patientSignedNoteExportFormatMimeType(PatientSignedNoteExportFormat format)
{
    // The answer's type is compared as a whole: "text/plain; charset=utf-8" does not match.
    return format == PatientSignedNoteExportFormat::pdf ? QStringLiteral("application/pdf")
                                                        : QStringLiteral("text/plain");
}

PatientSignedNoteExportFormat exportFormatOf(PatientSignedNoteDownloadFormat format)
{
    // Whatever is not pdf becomes txt, so a further download format would need its own case here.
    return format == PatientSignedNoteDownloadFormat::pdf ? PatientSignedNoteExportFormat::pdf
                                                          : PatientSignedNoteExportFormat::txt;
}

// Reads the answer in two stages: the route must equal the requested one, then the note must agree
// with that route. Only after that are the editor's fields checked against their allowed values.
// The Note is filled along the way but returned only if all of it passes.
PatientLegacyDraftView PatientLegacyDraftView::fromJson(const nlohmann::ordered_json &json,
                                                        const PatientLegacyDraftRoute &requested)
{
    if (!requested.isComplete())
        refuse("Legacy draft route is invalid.");
    requireActionObject(json, {"schemaVersion", "route", "note"});
    if (!isString(json["schemaVersion"], kLegacyViewSchema))
        refuse("Legacy draft schema is unsupported.");

    const Json &routeJson = json["route"];
    requireActionObject(routeJson, {"noteId", "patientId", "organizationId", "noteVersion", "captureMode"});
    PatientLegacyDraftRoute route;
    // Optional in the route type but required in this answer, which is why it can be dereferenced
    // further down.
    route.captureMode = actionText(routeJson["captureMode"]);
    if (!isOneOf(*route.captureMode, kCaptureModes))
        refuse("Legacy draft capture mode is invalid.");
    // The editor's note keeps its version as an int: a larger one could not
    // be saved back as the version the server holds.
    const auto version = positiveIntegerOf(routeJson["noteVersion"]);
    if (!version || *version > std::numeric_limits<int>::max())
        refuse("Legacy draft version is invalid.");
    route.noteVersion = *version;
    route.noteId = actionIdentifier(routeJson["noteId"]);
    route.patientId = actionIdentifier(routeJson["patientId"]);
    route.organizationId = actionIdentifier(routeJson["organizationId"]);
    if (!route.isComplete())
        refuse("Legacy draft route is invalid.");
    // A well-formed route is not enough: it must be the one asked for, or a different draft could
    // open in the editor.
    if (route != requested)
        refuse("Legacy draft route does not match.");

    const Json &noteJson = json["note"];
    requireActionObject(noteJson, {"id", "patientId", "encounterId", "authorUserId", "content", "createdAt",
                                   "status", "setting", "intent", "captureMode", "revisionType", "version"});
    const char *const noteMismatch = "Legacy draft note does not match route.";
    Note note;
    note.id = actionIdentifier(noteJson["id"]);
    note.patientId = actionIdentifier(noteJson["patientId"]);
    // The view opens an empty draft for its editor; text here would be
    // something the editor never shows and could overwrite.
    const auto noteVersion = positiveIntegerOf(noteJson["version"]);
    // noteVersion is an optional, and an empty one is unequal to any number, so a version that is
    // not a positive integer is refused here too.
    if (note.id != route.noteId || note.patientId != route.patientId || !isString(noteJson["content"], "")
        || !isString(noteJson["status"], "draft") || noteVersion != route.noteVersion)
        refuse(noteMismatch);

    // Null is allowed and leaves the note's encounterId at its default; any other value has to be
    // a valid identifier.
    if (const Json &encounterId = noteJson["encounterId"]; !encounterId.is_null())
        note.encounterId = actionIdentifier(encounterId);
    // Called for its check alone: a malformed author id refuses the answer, but the id is not
    // copied into the note.
    if (const Json &author = noteJson["authorUserId"]; !author.is_null())
        actionIdentifier(author);
    const std::string *createdAt = stringOf(noteJson["createdAt"]);
    // Parsed only to prove it is a date; the note keeps the text as it was sent.
    if (!createdAt || !tryParseLenientDateTime(toQString(*createdAt)))
        refuse("Patient notes action date is invalid.");
    note.createdAt = toQString(*createdAt);
    note.setting = actionText(noteJson["setting"]);
    note.intent = actionText(noteJson["intent"]);
    note.captureMode = actionText(noteJson["captureMode"]);
    note.revisionType = actionText(noteJson["revisionType"]);
    // Matched exactly and by case: "H&P" passes, "h&p" does not.
    if (!isOneOf(note.setting, {"inpatient", "outpatient"})
        || !isOneOf(note.intent, {"H&P", "consult", "progress", "discharge", "procedure"})
        || !isOneOf(note.captureMode, kCaptureModes) || !isOneOf(note.revisionType, {"original", "addendum"}))
        refuse("Legacy draft editor fields are invalid.");
    // The answer names the capture mode twice, in route and note; two allowed but different modes
    // are refused.
    if (note.captureMode != *route.captureMode)
        refuse("Legacy draft capture mode does not match.");
    note.status = QStringLiteral("draft");
    // The cast loses nothing because larger versions were refused above. It also has to come
    // before the route is moved out in the return.
    note.version = int(route.noteVersion);
    return {std::move(route), std::move(note)};
}

// Checks nothing itself; fromSnapshot() does the checking and then calls it.
PatientSignedNoteExportRequest::PatientSignedNoteExportRequest(PatientSignedNoteSnapshot snapshot,
                                                               QString organizationId,
                                                               PatientSignedNoteExportFormat format,
                                                               bool includeIdentifiers)
    : m_snapshot(std::move(snapshot))
    , m_organizationId(std::move(organizationId))
    , m_format(format)
    , m_includeIdentifiers(includeIdentifiers)
{
}

PatientSignedNoteExportRequest PatientSignedNoteExportRequest::fromSnapshot(
    PatientSignedNoteExportFormat format, const QString &organizationId,
    const PatientSignedNoteSnapshot &snapshot, bool includeIdentifiers)
{
    // The source patient and organization must be valid identifiers but may differ from the note's
    // patient and the given organization. SignedNoteExchangeSnapshot is stricter and wants them
    // equal.
    if (!snapshot.hasValidImmutableIdentity() || !isValidIdentifier(snapshot.patientId)
        || !isValidIdentifier(organizationId) || !isValidIdentifier(snapshot.source.patientId)
        || !isValidIdentifier(snapshot.source.organizationId) || snapshot.source.noteVersion <= 0
        || snapshot.status == PatientNoteListStatus::draft)
        refuse("Signed export request is invalid.");
    // The flag and the status must agree in both directions: a set flag with another status is
    // refused, and so is the entered-in-error status with the flag unset. Both are sent in the
    // binding, so they could otherwise contradict each other.
    if (snapshot.lifecycle.enteredInError != (snapshot.status == PatientNoteListStatus::enteredInError))
        refuse("Signed export lifecycle is invalid.");
    return PatientSignedNoteExportRequest(snapshot, organizationId, format, includeIdentifiers);
}

// The identity of one exact signed revision. It is sent as the request's snapshot and compared
// with the snapshot in the answer, so a key added or renamed here must be known to the server on
// both sides. SignedNoteExchangeSnapshot keeps the same map.
nlohmann::ordered_json PatientSignedNoteExportRequest::binding() const
{
    nlohmann::ordered_json binding = nlohmann::ordered_json::object();
    binding["noteId"] = m_snapshot.noteId.toStdString();
    binding["patientId"] = m_snapshot.patientId.toStdString();
    binding["organizationId"] = m_organizationId.toStdString();
    binding["revisionId"] = m_snapshot.revisionId.toStdString();
    binding["contentFingerprint"] = m_snapshot.contentFingerprint.toStdString();
    binding["sourcePatientId"] = m_snapshot.source.patientId.toStdString();
    binding["sourceOrganizationId"] = m_snapshot.source.organizationId.toStdString();
    binding["noteVersion"] = m_snapshot.source.noteVersion;
    binding["status"] = patientNoteListStatusWireName(m_snapshot.status).toStdString();
    binding["enteredInError"] = m_snapshot.lifecycle.enteredInError;
    binding["superseded"] = m_snapshot.lifecycle.superseded;
    return binding;
}

nlohmann::ordered_json PatientSignedNoteExportRequest::body() const
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["format"] = patientSignedNoteExportFormatWireName(m_format).toStdString();
    body["snapshot"] = binding();
    // Format and includeIdentifiers stay outside the binding, so
    // PatientSignedNoteExport::fromJson() compares them separately.
    body["includeIdentifiers"] = m_includeIdentifiers;
    return body;
}

bool PatientSignedNoteExportRequest::matchesBinding(const nlohmann::ordered_json &json) const
{
    return matchesMap(binding(), json);
}

// Checks size, then digest, then the form of the content, and returns only if all of them hold.
// The caller's buffer is zeroed on each refusal, so rejected note content does not linger in it.
void verifySignedNoteContent(SecureBuffer &bytes, bool canonicalBase64, std::string_view contentSha256,
                             SignedNoteContentKind kind, const QString &refusal)
{
    const auto refuseWiped = [&bytes](const QString &message) {
        wipe(bytes);
        throw FormatException(message);
    };
    // Zero bytes are refused, while exactly maxContentBytes is still accepted.
    if (bytes.isEmpty() || bytes.size() > PatientSignedNoteExport::maxContentBytes || !canonicalBase64)
        refuseWiped(refusal);
    // Kept in a variable because the string_view below points into it. toHex() writes lowercase,
    // so a digest in uppercase would not match.
    const QByteArray digest = sha256(bytes.view()).toHex();
    if (std::string_view(digest.constData(), std::size_t(digest.size())) != contentSha256)
        refuseWiped(refusal);
    if (kind == SignedNoteContentKind::pdf) {
        // The length is tested first because first(5) requires at least five bytes.
        if (bytes.size() < 5 || bytes.view().first(5) != QByteArrayView("%PDF-"))
            refuseWiped(refusal);
    } else if (!isValidUtf8(bytes.view())) {
        // This case has its own message, whichever refusal the caller passed in.
        refuseWiped(QStringLiteral("Invalid UTF-8 content"));
    }
}

PatientSignedNoteExport::PatientSignedNoteExport(PatientSignedNoteExportFormat format, SecureBuffer bytes)
    : m_format(format)
    , m_bytes(std::move(bytes))
{
}

// The answer must repeat the request's snapshot, format and identifier choice before any content
// is decoded.
PatientSignedNoteExport PatientSignedNoteExport::fromJson(const nlohmann::ordered_json &json,
                                                          const PatientSignedNoteExportRequest &request)
{
    const char *const invalid = "Signed export response is invalid.";
    if (!json.is_object())
        refuse(invalid);
    // "includeIdentifiers" is optional in the key set but required below, so
    // an answer without it fails either way.
    std::size_t known = 0;
    // Each required key is found and counted, so comparing the count with the object's size
    // reveals an unknown key: seven known keys in an object of eight means one too many.
    for (const std::string_view key :
         {"schemaVersion", "snapshot", "format", "mimeType", "contentSha256", "contentBase64"}) {
        if (json.find(key) == json.end())
            refuse(invalid);
        ++known;
    }
    const auto identifiers = json.find("includeIdentifiers");
    if (identifiers != json.end())
        ++known;
    if (json.size() != known)
        refuse(invalid);
    // The type is tested before get<bool>(), which throws on another type. The answer must repeat
    // the choice, so a file with identifiers is not taken for one without them.
    if (identifiers == json.end() || !identifiers->is_boolean()
        || identifiers->get<bool>() != request.includeIdentifiers())
        refuse(invalid);
    const auto format = request.format();
    // The last two checks prove that digest and content are strings, which decodeContent() takes
    // for granted.
    if (!isString(json["schemaVersion"], kExportSchema) || !request.matchesBinding(json["snapshot"])
        || !isWireText(json["format"], patientSignedNoteExportFormatWireName(format))
        || !isWireText(json["mimeType"], patientSignedNoteExportFormatMimeType(format))
        || !isContentDigest(json["contentSha256"]) || !isContentText(json["contentBase64"]))
        refuse(invalid);
    auto bytes = decodeContent(json,
                               format == PatientSignedNoteExportFormat::pdf ? SignedNoteContentKind::pdf
                                                                            : SignedNoteContentKind::utf8,
                               QString::fromLatin1(invalid), false);
    return PatientSignedNoteExport(format, std::move(bytes));
}

// May be called repeatedly. The buffer keeps its length after zeroing, so m_disposed and not the
// size tells a spent export from a live one.
void PatientSignedNoteExport::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    wipe(m_bytes);
}

SignedNoteExchangeSnapshot::SignedNoteExchangeSnapshot(const QString &organizationId,
                                                       const PatientSignedNoteSnapshot &snapshot)
{
    // Borrowed for its checks and its binding. The format has to be given but is not part of the
    // binding, so txt has no effect on the result.
    const auto request = PatientSignedNoteExportRequest::fromSnapshot(PatientSignedNoteExportFormat::txt,
                                                                      organizationId, snapshot);
    // Exchange documents are made only of a note that stands as signed, from
    // this patient's record in this organization.
    if (snapshot.lifecycle.enteredInError || snapshot.lifecycle.superseded
        || snapshot.source.patientId != snapshot.patientId
        || snapshot.source.organizationId != organizationId)
        refuse("Signed exchange source is unavailable.");
    m_map = request.binding();
}

// This getter and the two below read keys that binding() wrote; their names have to stay the same
// in both places, because the const map does not tolerate an absent key.
QString SignedNoteExchangeSnapshot::noteId() const
{
    return toQString(m_map["noteId"].get_ref<const std::string &>());
}

QString SignedNoteExchangeSnapshot::patientId() const
{
    return toQString(m_map["patientId"].get_ref<const std::string &>());
}

QString SignedNoteExchangeSnapshot::organizationId() const
{
    return toQString(m_map["organizationId"].get_ref<const std::string &>());
}

bool SignedNoteExchangeSnapshot::matches(const nlohmann::ordered_json &json) const
{
    return matchesMap(m_map, json);
}

SignedNoteExchangeStatus::SignedNoteExchangeStatus(
    std::map<SignedNoteExchangeFormat, SignedNoteExchangeChannel> channels)
    : m_channels(std::move(channels))
{
}

SignedNoteExchangeStatus SignedNoteExchangeStatus::fromJson(const nlohmann::ordered_json &json,
                                                            const SignedNoteExchangeSnapshot &identity)
{
    const Json &object =
        signed_note_exchange::requireStrictObject(json, {"schemaVersion", "snapshot", "channels"});
    // The snapshot is compared before the channels are read, so the state of another note or
    // revision is not shown for this one.
    if (!isString(object["schemaVersion"], kExchangeSchema) || !identity.matches(object["snapshot"]))
        refuse("Signed exchange response is invalid.");
    const Json &channels = signed_note_exchange::requireStrictObject(object["channels"], {"fhir", "ccda"});
    std::map<SignedNoteExchangeFormat, SignedNoteExchangeChannel> read;
    // Both channels are read, and if either is refused no status is made. That is why channel()
    // can use at(), which throws for a missing key, for fhir and ccda.
    read.emplace(SignedNoteExchangeFormat::fhir,
                 SignedNoteExchangeChannel::fromJson(channels["fhir"], SignedNoteExchangeFormat::fhir));
    read.emplace(SignedNoteExchangeFormat::ccda,
                 SignedNoteExchangeChannel::fromJson(channels["ccda"], SignedNoteExchangeFormat::ccda));
    return SignedNoteExchangeStatus(std::move(read));
}

const SignedNoteExchangeChannel &SignedNoteExchangeStatus::channel(SignedNoteExchangeFormat format) const
{
    return m_channels.at(format);
}

// True as soon as one channel is preparing, even if the other has finished.
bool SignedNoteExchangeStatus::preparing() const
{
    for (const auto &[format, channel] : m_channels) {
        if (channel.state == SignedNoteExchangeState::preparing)
            return true;
    }
    return false;
}

// The receipt takes over no values from the answer; that it exists means the server queued the
// preparation for this note and format.
SignedNoteExchangeRetryReceipt
SignedNoteExchangeRetryReceipt::fromJson(const nlohmann::ordered_json &json,
                                         const SignedNoteExchangeSnapshot &identity,
                                         SignedNoteExchangeFormat format)
{
    const Json &object = signed_note_exchange::requireStrictObject(
        json, {"schemaVersion", "snapshot", "kind", "queued", "replayed"});
    const Json &queued = object["queued"];
    // `queued` must be true, so an answer of false is refused like a malformed one. `replayed`
    // only has to be a boolean, and either value is accepted.
    if (!isString(object["schemaVersion"], kRetrySchema) || !identity.matches(object["snapshot"])
        || !isWireText(object["kind"], signedNoteExchangeFormatWireName(format)) || !queued.is_boolean()
        || !queued.get<bool>() || !object["replayed"].is_boolean())
        refuse("Signed exchange preparation is invalid.");
    return SignedNoteExchangeRetryReceipt();
}

SignedNoteExchangeExport::SignedNoteExchangeExport(SignedNoteExchangeFormat format, SecureBuffer bytes)
    : m_format(format)
    , m_bytes(std::move(bytes))
{
}

// Beyond the note's identity, the answer must name the artifact the caller asked for, so the
// content of a different artifact is refused.
SignedNoteExchangeExport SignedNoteExchangeExport::fromJson(const nlohmann::ordered_json &json,
                                                            const SignedNoteExchangeArtifact &artifact,
                                                            const SignedNoteExchangeSnapshot &identity,
                                                            SignedNoteExchangeFormat format)
{
    const Json &object =
        signed_note_exchange::requireStrictObject(json, {"schemaVersion", "snapshot", "format", "mimeType",
                                                         "artifact", "contentSha256", "contentBase64"});
    const char *const invalid = "Signed exchange export is invalid.";
    if (!isString(object["schemaVersion"], kExchangeExportSchema) || !identity.matches(object["snapshot"])
        || !isWireText(object["format"], signedNoteExchangeFormatWireName(format))
        || !isWireText(object["mimeType"], signedNoteExchangeFormatMimeType(format))
        || !artifact.matches(object["artifact"]) || !isContentDigest(object["contentSha256"])
        || !isContentText(object["contentBase64"]))
        refuse(invalid);
    // Both exchange formats are read as UTF-8 text, which previewText() relies on when it converts
    // the bytes.
    auto bytes = decodeContent(object, SignedNoteContentKind::utf8, QString::fromLatin1(invalid), true);
    return SignedNoteExchangeExport(format, std::move(bytes));
}

QString SignedNoteExchangeExport::previewText() const
{
    // After dispose() the buffer still has its length but holds zeros, so converting it would give
    // a string of null characters instead of failing.
    if (m_disposed)
        throw std::logic_error("Signed exchange preview is unavailable.");
    // The QString is a copy of its own: it stays readable after dispose(), which zeroes only
    // m_bytes.
    return QString::fromUtf8(m_bytes.view());
}

void SignedNoteExchangeExport::dispose()
{
    if (m_disposed)
        return;
    // Set before wiping, so from here on previewText() throws and a second call returns at once.
    m_disposed = true;
    wipe(m_bytes);
}

} // namespace np
