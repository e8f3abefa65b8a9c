// The reader of "canonical-draft-workspace-v1". The steps run in a fixed
// order and the first rule that fails decides the message, so the server and
// the client agree on why a document was refused.

#include "app/workspace/draft_workspace.h"

#include "app/workspace/draft_document_values.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr char16_t kUnsupportedRelationship[] = u"Unsupported note relationship";
constexpr char16_t kUnsupportedAddendum[] = u"Unsupported addendum relationship";
constexpr char16_t kUnsupportedResponse[] = u"Unsupported clinical workspace response";
constexpr char16_t kUnsupportedWarnings[] = u"Clinical review warnings are unsupported";
constexpr char16_t kUnsupportedContract[] = u"Clinical workspace contract is unsupported";
constexpr char16_t kUnsupportedBillingVersion[] = u"Unsupported canonical billing-attestation version";
constexpr char16_t kUnsupportedFieldMetadata[] = u"Clinical field metadata is unsupported";
constexpr char16_t kUnsupportedFieldContent[] = u"Clinical field content is unsupported";
constexpr char16_t kIncompleteFields[] = u"Clinical workspace fields are incomplete";
constexpr char16_t kAmbiguousProfiles[] = u"Clinical profile choices are ambiguous";
constexpr char16_t kUnsupportedUpgrade[] = u"Clinical profile upgrade is unsupported";
constexpr char16_t kUnsupportedRequirements[] = u"Clinical sign-off requirements are unsupported";
constexpr char16_t kInconsistentRequirements[] = u"Clinical sign-off requirements are inconsistent";
constexpr char16_t kInconsistentImport[] = u"Imported clinical review is inconsistent";
constexpr char16_t kUnsupportedImport[] = u"Imported clinical review is unsupported";
constexpr char16_t kUnsupportedImportSections[] = u"Imported clinical sections are unsupported";
constexpr char16_t kRetainedTextMismatch[] = u"Retained clinical text does not match its revision";
constexpr char16_t kPassagesMismatch[] = u"Imported passages do not match their retained revision";
constexpr char16_t kUnsignedSignature[] = u"Unsigned note has a signed signature.";

constexpr qsizetype kMaxWarningCodes = 16;

// Being marked as never returning, this lets the helpers below dereference their value right after
// the failed check without an else branch.
[[noreturn]] void refuse(const char16_t *message)
{
    throw FormatException(QString::fromUtf16(message));
}

// The result refers into the caller's document, so it is valid only while that document lives
// unchanged. A missing key (null pointer) and a JSON null are both refused here.
const Json &objectOr(const Json *value, const char16_t *message)
{
    if (value == nullptr || !value->is_object())
        refuse(message);
    return *value;
}

const Json &arrayOr(const Json *value, const char16_t *message)
{
    if (value == nullptr || !value->is_array())
        refuse(message);
    return *value;
}

QString textOr(const Json *value, const char16_t *message)
{
    auto text = nonBlankText(value);
    if (!text)
        refuse(message);
    return std::move(*text);
}

// Works on the raw JSON because m_status is filled only near the end of the read, after the rules
// that need to know whether the note is signed. The two values have to stay the same as those in
// isSigned().
bool isSignedStatus(const Json *status)
{
    return isString(status, "final") || isString(status, "amended");
}

// Two missing keys count as different, so a pair of fields that must agree cannot pass by both
// being left out.
bool sameJson(const Json *a, const Json *b)
{
    return a != nullptr && b != nullptr && *a == *b;
}

// Accepts two shapes: "sections.plan" passes, while "modules.plan" fails because a module path
// needs a third segment. Later code splits the path and reads segments[0] and segments[1] without
// a size check, and relies on this test for that.
bool isFieldPath(const QString &path)
{
    static const QRegularExpression pattern(u"^(sections\\.[a-z_]+|modules\\.[a-z_]+\\.[a-z_]+)$"_s);
    return pattern.match(path).hasMatch();
}

bool isWarningCode(const Json &value)
{
    if (!value.is_string())
        return false;
    const auto &code = value.get_ref<const std::string &>();
    // The empty case has to come first, since code[0] here and begin() + 1 below both need at
    // least one character. A code of 64 characters passes and one of 65 does not.
    if (code.empty() || code.size() > 64 || code[0] < 'a' || code[0] > 'z')
        return false;
    return std::all_of(code.begin() + 1, code.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// The value found by walking `root` along the dot-separated segments: every
// step must stand on an object (an absent one is none); only the value
// reached at the end may be absent, which gives null.
const Json *walk(const Json &root, const QStringList &segments)
{
    const Json *at = &root;
    for (const QString &segment : segments) {
        if (at == nullptr || !at->is_object())
            refuse(kUnsupportedResponse);
        // An absent key makes this null, which is refused only if another segment follows. For
        // "modules.a.b", a missing "modules" or "a" throws, while a missing "b" is returned as
        // null for the caller to judge.
        at = memberOf(*at, segment.toStdString());
    }
    return at;
}

} // namespace

// Friend of CanonicalDraftWorkspace: builds the record in the order of the rules.
class DraftWorkspaceReader {
public:
    static CanonicalDraftWorkspace read(const Json &document);

private:
    static void readRelationship(const Json &document, CanonicalDraftWorkspace &draft);
    static QStringList readWarnings(const Json &presentation);
    static void checkContract(const Json &document, const Json &revision, const Json &presentation,
                              const Json &validation, const Json &revisionProfile,
                              const CanonicalNoteProfile &profile);
    static void checkBillingVersions(const Json &document, const Json &revision);
    static void readBilling(const Json &document, const Json &revision, CanonicalDraftWorkspace &draft);
    static void readFields(const Json &revision, const Json &presentation, CanonicalDraftWorkspace &draft);
    static void checkCompleteness(const Json &revision, const QList<CanonicalClinicalField> &fields);
    static void readProfiles(const Json &presentation, CanonicalDraftWorkspace &draft);
    static QHash<QString, QString> readSignOffSections(const Json &presentation);
    static void readMissingItems(const Json &validation, const QHash<QString, QString> &sections,
                                 CanonicalDraftWorkspace &draft);
    static void readImportReview(const Json &document, const Json &revision, const Json &presentation,
                                 const Json &validation, const QHash<QString, QString> &sections,
                                 CanonicalDraftWorkspace &draft);
};

CanonicalDraftWorkspace CanonicalDraftWorkspace::fromJson(const nlohmann::ordered_json &json)
{
    return DraftWorkspaceReader::read(json);
}

// Fills a local record and returns it only when every rule has passed, so a refused document never
// leaves a partly filled draft behind. The order of the calls is part of the behaviour: moving one
// changes which message a document with several faults gets, and some steps use values that an
// earlier step has checked or stored.
CanonicalDraftWorkspace DraftWorkspaceReader::read(const Json &document)
{
    if (!document.is_object())
        refuse(kUnsupportedResponse);
    CanonicalDraftWorkspace draft;
    readRelationship(document, draft);

    const Json &revision = objectOr(memberOf(document, "revision"), kUnsupportedResponse);
    const Json &presentation = objectOr(memberOf(document, "presentation"), kUnsupportedResponse);

    draft.m_warningCodes = readWarnings(presentation);

    const Json &validation = objectOr(memberOf(document, "validation"), kUnsupportedResponse);
    const Json &profileJson = objectOr(memberOf(presentation, "profile"), kUnsupportedResponse);
    draft.m_profile = CanonicalNoteProfile::fromJson(profileJson);
    const Json &revisionProfile = objectOr(memberOf(revision, "profile"), kUnsupportedResponse);
    // Reading the fingerprint here also proves that it is present, which checkContract needs
    // because it dereferences that member without a test.
    draft.m_contentFingerprint = textOr(memberOf(revision, "contentFingerprint"), kUnsupportedResponse);

    checkContract(document, revision, presentation, validation, revisionProfile, draft.m_profile);
    // Both dereferences hold only after checkContract, which has refused a missing or non-integer
    // version and a missing or non-boolean completeness flag. The flag must be stored before
    // readMissingItems and readImportReview, since both compare against it.
    draft.m_noteVersion = *jsonInteger(memberOf(document, "noteVersion"));
    draft.m_completeForSignOff = memberOf(validation, "completeForSignOff")->get<bool>();

    checkBillingVersions(document, revision);
    readBilling(document, revision, draft);
    readFields(revision, presentation, draft);
    checkCompleteness(revision, draft.m_fields);
    readProfiles(presentation, draft);
    const QHash<QString, QString> sections = readSignOffSections(presentation);
    readMissingItems(validation, sections, draft);
    readImportReview(document, revision, presentation, validation, sections, draft);

    // The rule about signed status is applied here, but the signature itself is parsed at the very
    // end, so a problem in the ids below is reported before one inside the signature. A signed
    // note without a signature passes and leaves the field empty.
    const Json *signature = memberOf(document, "signatureAppearance");
    if (!isAbsentOrNull(signature) && !isSignedStatus(memberOf(document, "status")))
        refuse(kUnsignedSignature);

    // The equality check on the note id in checkContract compares raw JSON, so two nulls would
    // have passed it. Here the ids are required to be text.
    draft.m_noteId = textOr(memberOf(document, "noteId"), kUnsupportedResponse);
    draft.m_encounterId = textOr(memberOf(document, "encounterId"), kUnsupportedResponse);
    draft.m_patientId = textOr(memberOf(document, "patientId"), kUnsupportedResponse);
    draft.m_organizationId = textOr(memberOf(document, "organizationId"), kUnsupportedResponse);
    draft.m_revisionId = textOr(memberOf(revision, "revisionId"), kUnsupportedResponse);
    draft.m_revisionSchemaVersion = textOr(memberOf(revision, "schemaVersion"), kUnsupportedResponse);
    draft.m_status = textOr(memberOf(document, "status"), kUnsupportedResponse);
    draft.m_captureMode = textOr(memberOf(document, "captureMode"), kUnsupportedResponse);
    draft.m_placeholder = textOr(memberOf(presentation, "placeholder"), kUnsupportedResponse);
    const Json *parentRevisionId = memberOf(revision, "parentRevisionId");
    // A missing key and a JSON null both leave the optional empty, which undoAction reads as
    // nothing to undo. A value that is present must be usable text, so a blank parent is refused
    // instead of being taken as none.
    if (!isAbsentOrNull(parentRevisionId))
        draft.m_parentRevisionId = textOr(parentRevisionId, kUnsupportedResponse);
    if (!isAbsentOrNull(signature))
        draft.m_signatureAppearance = SignedSignatureAppearance::fromJson(*signature);
    return draft;
}

// Runs before the revision is even looked up, so a wrong relationship is reported ahead of faults
// elsewhere in the document. An addendum fills m_addendum, an original leaves it empty, and a
// missing or different type falls through to the refusal at the end.
void DraftWorkspaceReader::readRelationship(const Json &document, CanonicalDraftWorkspace &draft)
{
    const Json *revisionType = memberOf(document, "revisionType");
    const Json *parentNoteId = memberOf(document, "parentNoteId");
    const Json *reason = memberOf(document, "revisionReason");
    if (isString(revisionType, "addendum")) {
        // A reason of the wrong type is the one refusal in this reader that carries an empty
        // message instead of one of the fixed texts.
        if (!isAbsentOrNull(reason) && !reason->is_string())
            throw FormatException(QString());
        const QString target = textOr(parentNoteId, kUnsupportedResponse);
        const QString reasonText = isAbsentOrNull(reason) ? QString() : toQString(*reason);
        CanonicalAddendum addendum(target, reasonText);
        // An addendum may not name itself as its parent note.
        if (isString(memberOf(document, "noteId"), target.toStdString()))
            refuse(kUnsupportedAddendum);
        // The reason may still be empty while the addendum is being written; it becomes mandatory
        // once the status is "final" or "amended".
        if (isSignedStatus(memberOf(document, "status")) && addendum.reason().isEmpty())
            refuse(kUnsupportedAddendum);
        draft.m_addendum = std::move(addendum);
        return;
    }
    if (isString(revisionType, "original")) {
        // An original note must carry neither a parent nor a reason. Explicit nulls count as
        // absent, so a document may list both keys with null.
        if (!isAbsentOrNull(parentNoteId) || !isAbsentOrNull(reason))
            refuse(kUnsupportedRelationship);
        return;
    }
    refuse(kUnsupportedRelationship);
}

// Checks the whole list but returns at most one entry: a code that is unknown yet well formed is
// accepted and dropped, while a malformed or repeated one refuses the document. No list at all
// means no warnings.
QStringList DraftWorkspaceReader::readWarnings(const Json &presentation)
{
    const Json *codes = memberOf(presentation, "warningCodes");
    QStringList kept;
    if (isAbsentOrNull(codes))
        return kept;
    if (!codes->is_array() || qsizetype(codes->size()) > kMaxWarningCodes)
        refuse(kUnsupportedWarnings);
    // Holds pointers to the strings inside the document, which stays unchanged during the loop, so
    // nothing is copied. The size limit above keeps the linear search for duplicates to at most 16
    // entries.
    std::vector<const std::string *> seen;
    for (const Json &code : *codes) {
        if (!isWarningCode(code))
            refuse(kUnsupportedWarnings);
        // get_ref throws its own JSON exception on a value that is not a string, so isWarningCode
        // has to run first.
        const auto &text = code.get_ref<const std::string &>();
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string *earlier) { return *earlier == text; }))
            refuse(kUnsupportedWarnings);
        seen.push_back(&text);
        // Only the warnings the review knows how to show are kept; newer ones
        // are well-formed and simply not ours to act on.
        if (text == "history_conflict")
            kept.append(u"history_conflict"_s);
    }
    return kept;
}

// Ties the parts of the document together: schema names, note id, capture mode and profile must
// agree between them. Each failure gives the same message. The caller has to have read
// contentFingerprint beforehand.
void DraftWorkspaceReader::checkContract(const Json &document, const Json &revision, const Json &presentation,
                                         const Json &validation, const Json &revisionProfile,
                                         const CanonicalNoteProfile &profile)
{
    const Json *revisionSchema = memberOf(revision, "schemaVersion");
    const bool contract =
        isString(memberOf(document, "schemaVersion"), "canonical-draft-workspace-v1")
        && (isString(revisionSchema, "master-note-revision-v1")
            || isString(revisionSchema, "master-note-revision-v2")
            || isString(revisionSchema, "master-note-revision-v3"))
        && isString(memberOf(revision, "masterNoteSchemaVersion"), "2026-09-01")
        && isString(memberOf(presentation, "schemaVersion"), "canonical-workspace-presentation-v1");
    if (!contract)
        refuse(kUnsupportedContract);
    // Versions start at 1, so the member's default of 0 never comes from an accepted document.
    const auto noteVersion = jsonInteger(memberOf(document, "noteVersion"));
    if (!noteVersion || *noteVersion < 1)
        refuse(kUnsupportedContract);
    if (!isSha256Hex(toQString(*memberOf(revision, "contentFingerprint"))))
        refuse(kUnsupportedContract);
    const Json *captureMode = memberOf(document, "captureMode");
    // The revision names the capture mode "sourceWorkflow"; it must hold the same value as the
    // document's "captureMode". The two permitted values are checked just after, so testing one
    // side is enough.
    if (!sameJson(memberOf(revision, "noteId"), memberOf(document, "noteId"))
        || !sameJson(memberOf(revision, "sourceWorkflow"), captureMode))
        refuse(kUnsupportedContract);
    if (!isString(captureMode, "ambient") && !isString(captureMode, "transient_conversion"))
        refuse(kUnsupportedContract);
    // The presentation's profile serves as the reference, and both the revision and the validation
    // must name the same note type and version. A validation made for another profile version is
    // therefore refused, even if its lists would read well.
    const std::string noteTypeKey = profile.noteTypeKey().toStdString();
    const std::string profileVersion = profile.profileVersion().toStdString();
    if (!isString(memberOf(revisionProfile, "noteTypeKey"), noteTypeKey)
        || !isString(memberOf(revisionProfile, "profileVersion"), profileVersion))
        refuse(kUnsupportedContract);
    if (!isString(memberOf(validation, "noteTypeKey"), noteTypeKey)
        || !isString(memberOf(validation, "profileVersion"), profileVersion))
        refuse(kUnsupportedContract);
    if (!isString(memberOf(validation, "mode"), "sign-off"))
        refuse(kUnsupportedContract);
    const Json *complete = memberOf(validation, "completeForSignOff");
    if (complete == nullptr || !complete->is_boolean())
        refuse(kUnsupportedContract);
}

// Matches the statement keys in the revision with its schema: v1 has neither, v2 has time only, v3
// has both. The last branch can stand for v3 because checkContract has already refused other
// schema names.
void DraftWorkspaceReader::checkBillingVersions(const Json &document, const Json &revision)
{
    // A statement key counts even when null: its presence is what each
    // revision schema fixes.
    const bool time = memberOf(revision, "billingTimeAttestation") != nullptr;
    const bool mdm = memberOf(revision, "billingMdmAttestation") != nullptr;
    const Json *schema = memberOf(revision, "schemaVersion");
    bool allowed = false;
    if (isString(schema, "master-note-revision-v1"))
        allowed = !time && !mdm;
    else if (isString(schema, "master-note-revision-v2"))
        allowed = time && !mdm;
    else
        allowed = time && mdm;
    if (!allowed)
        refuse(kUnsupportedBillingVersion);
    // A statement in the revision needs its workspace part in the document. The reverse is not
    // demanded here: a v1 revision may come with a "billingTime" part, and readBilling then passes
    // it on without a statement.
    if (time && isAbsentOrNull(memberOf(document, "billingTime")))
        refuse(kUnsupportedBillingVersion);
    if (mdm && isAbsentOrNull(memberOf(document, "billingMdm")))
        refuse(kUnsupportedBillingVersion);
}

void DraftWorkspaceReader::readBilling(const Json &document, const Json &revision,
                                       CanonicalDraftWorkspace &draft)
{
    // Keeps two cases apart: a missing key gives nullopt, while a key holding null gives an
    // optional that contains a JSON null. Folding them together would hide from the billing
    // readers whether the revision has the key.
    const auto statement = [&](const char *key) -> std::optional<Json> {
        const Json *value = memberOf(revision, key);
        if (value == nullptr)
            return std::nullopt;
        return *value;
    };
    const Json *time = memberOf(document, "billingTime");
    if (!isAbsentOrNull(time)) {
        // Called for its check alone; the result is not needed, because the pointer is already at
        // hand.
        objectOr(time, kUnsupportedResponse);
        draft.m_billingTime = BillingTimeWorkspace::fromJson(*time, statement("billingTimeAttestation"));
    }
    const Json *mdm = memberOf(document, "billingMdm");
    if (!isAbsentOrNull(mdm)) {
        objectOr(mdm, kUnsupportedResponse);
        draft.m_billingMdm = BillingMdmWorkspace::fromJson(*mdm, statement("billingMdmAttestation"));
    }
}

// Joins each presentation entry, which gives path, label and group, with the master note, which
// holds the text and fact references under the same path. Fields keep the order of the
// presentation. The object check on the master note made here is also what checkCompleteness
// builds on.
void DraftWorkspaceReader::readFields(const Json &revision, const Json &presentation,
                                      CanonicalDraftWorkspace &draft)
{
    const Json &masterNote = objectOr(memberOf(revision, "masterNote"), kUnsupportedResponse);
    const Json &clinicalEdits = objectOr(memberOf(revision, "clinicalEdits"), kUnsupportedResponse);
    const Json &entries = arrayOr(memberOf(presentation, "fields"), kUnsupportedResponse);
    QSet<QString> paths;
    draft.m_fields.reserve(qsizetype(entries.size()));
    for (const Json &entry : entries) {
        if (!entry.is_object())
            refuse(kUnsupportedResponse);
        CanonicalClinicalField field;
        field.path = textOr(memberOf(entry, "path"), kUnsupportedResponse);
        const Json *visible = memberOf(entry, "initiallyVisible");
        // The shape of the path is settled before it is used to walk the master note, and a
        // repeated path is refused so that the later comparison by count means something.
        if (!isFieldPath(field.path) || paths.contains(field.path) || visible == nullptr
            || !visible->is_boolean())
            refuse(kUnsupportedFieldMetadata);
        paths.insert(field.path);
        field.initiallyVisible = visible->get<bool>();

        QStringList segments = field.path.split(u'.');
        const Json *text = walk(masterNote, segments);
        // The references sit in a parallel tree, so only the first segment changes: the text of
        // "sections.plan" is at sections, plan and its references at factRefs, plan. For
        // "modules.a.b" they are at moduleFactRefs, a, b. The text pointer found above refers to
        // the document and is not affected by the swap.
        segments[0] = segments[0] == u"sections"_s ? u"factRefs"_s : u"moduleFactRefs"_s;
        const Json *factRefs = walk(masterNote, segments);
        // Each field needs a reference list, though it may be empty. This is tested before the
        // text, so a field lacking both gets the general message and not the one about content.
        if (factRefs == nullptr || !factRefs->is_array())
            refuse(kUnsupportedResponse);
        if (text == nullptr || !text->is_string())
            refuse(kUnsupportedFieldContent);
        field.text = toQString(*text);
        field.factRefs.reserve(qsizetype(factRefs->size()));
        for (const Json &ref : *factRefs) {
            if (!ref.is_string() || ref.get_ref<const std::string &>().empty())
                refuse(kUnsupportedFieldContent);
            field.factRefs.append(toQString(ref));
        }
        field.label = textOr(memberOf(entry, "label"), kUnsupportedResponse);
        field.group = textOr(memberOf(entry, "group"), kUnsupportedResponse);
        // Edits are keyed by the full dotted path, not nested like the master note. Only the
        // presence of the key counts; its value is not read.
        field.edited = clinicalEdits.contains(field.path.toStdString());
        draft.m_fields.append(std::move(field));
    }
}

void DraftWorkspaceReader::checkCompleteness(const Json &revision,
                                             const QList<CanonicalClinicalField> &fields)
{
    // The dereference is covered by readFields, which has already refused a revision without a
    // master note object, so this step must stay behind it.
    const Json &masterNote = *memberOf(revision, "masterNote");
    const Json &sections = objectOr(memberOf(masterNote, "sections"), kUnsupportedResponse);
    const Json &modules = objectOr(memberOf(masterNote, "modules"), kUnsupportedResponse);
    // All modules are checked before any is counted, because size() on a value that is not an
    // object would not give a number of items.
    for (const auto &module : modules.items()) {
        if (!module.value().is_object())
            refuse(kUnsupportedResponse);
    }
    // Field paths are distinct already, so equal sets mean equal counts and
    // every field on an expected path.
    qsizetype expected = qsizetype(sections.size());
    // With 4 sections and two modules of 2 and 3 items, expected becomes 4 + 2 + 3 = 9, and the
    // presentation must list exactly 9 fields.
    for (const auto &module : modules.items())
        expected += qsizetype(module.value().size());
    // The test for an empty list is separate because a master note with no sections and no module
    // items would otherwise match it with 0 on both sides.
    if (fields.isEmpty() || fields.size() != expected)
        refuse(kIncompleteFields);
    for (const CanonicalClinicalField &field : fields) {
        const QStringList segments = field.path.split(u'.');
        // A section path is looked up directly among the sections; a module path first finds its
        // module by the second segment. In both cases the last segment is the key that must exist
        // there.
        const Json *container =
            segments[0] == u"sections"_s ? &sections : memberOf(modules, segments[1].toStdString());
        if (container == nullptr || !container->contains(segments.back().toStdString()))
            refuse(kIncompleteFields);
    }
}

// Reads the profiles on offer and then, if there is one, the upgrade, which must point at a
// profile in that same list. The profile of the note itself has to be in the draft already, since
// the upgrade is checked against it.
void DraftWorkspaceReader::readProfiles(const Json &presentation, CanonicalDraftWorkspace &draft)
{
    const Json &available = arrayOr(memberOf(presentation, "availableProfiles"), kUnsupportedResponse);
    for (const Json &entry : available) {
        objectOr(&entry, kUnsupportedResponse);
        draft.m_availableProfiles.append(CanonicalNoteProfile::fromJson(entry));
    }
    const auto &profiles = draft.m_availableProfiles;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        // Running j only up to i compares each pair once: for three profiles that is 1 with 0, 2
        // with 0 and 2 with 1.
        for (qsizetype j = 0; j < i; ++j) {
            if (profiles[i].sameTemplate(profiles[j]))
                refuse(kAmbiguousProfiles);
        }
    }

    const Json *upgrade = memberOf(presentation, "profileUpgrade");
    if (isAbsentOrNull(upgrade))
        return;
    objectOr(upgrade, kUnsupportedResponse);
    const CanonicalNoteProfile &current = draft.m_profile;
    const Json *automatic = memberOf(*upgrade, "automatic");
    // The flag must be a real true, and the upgrade must start from the note's present type and
    // version. As the same "noteTypeKey" also selects the target below, an upgrade can change the
    // version but never the note type.
    if (automatic == nullptr || !automatic->is_boolean() || !automatic->get<bool>()
        || !isString(memberOf(*upgrade, "strategy"), "render_only")
        || !isString(memberOf(*upgrade, "noteTypeKey"), current.noteTypeKey().toStdString())
        || !isString(memberOf(*upgrade, "fromVersion"), current.profileVersion().toStdString()))
        refuse(kUnsupportedUpgrade);
    const Json *targetType = memberOf(*upgrade, "noteTypeKey");
    const Json *targetVersion = memberOf(*upgrade, "profileVersion");
    const CanonicalNoteProfile *target = nullptr;
    // The loop goes on after a hit so that a second match is noticed and refused. The pointer
    // stays valid because the list is not changed before the profile is copied at the end.
    for (const CanonicalNoteProfile &candidate : profiles) {
        if (isString(targetType, candidate.noteTypeKey().toStdString())
            && isString(targetVersion, candidate.profileVersion().toStdString())) {
            if (target != nullptr)
                refuse(kUnsupportedUpgrade);
            target = &candidate;
        }
    }
    // Beyond existing, the target must differ from the current template and keep its LOINC code,
    // so an upgrade that leads nowhere or changes the document's code is refused.
    if (target == nullptr || target->sameTemplate(current) || target->loincCode() != current.loincCode())
        refuse(kUnsupportedUpgrade);
    draft.m_upgradeProfile = *target;
}

// Builds the lookup from section id to title that both the missing items and the import passages
// use. If an id occurs twice, the later title replaces the earlier one.
QHash<QString, QString> DraftWorkspaceReader::readSignOffSections(const Json &presentation)
{
    const Json &entries = arrayOr(memberOf(presentation, "signOffSections"), kUnsupportedResponse);
    QHash<QString, QString> titles;
    for (const Json &entry : entries) {
        if (!entry.is_object())
            refuse(kUnsupportedResponse);
        QString id = textOr(memberOf(entry, "id"), kUnsupportedResponse);
        QString title = textOr(memberOf(entry, "title"), kUnsupportedResponse);
        titles.insert(std::move(id), std::move(title));
    }
    return titles;
}

// Turns the ids of missing sections into titles, in the order received, so the draft holds text
// that can be shown. An id without a known title refuses the document instead of being skipped,
// which would make the note look closer to complete.
void DraftWorkspaceReader::readMissingItems(const Json &validation, const QHash<QString, QString> &sections,
                                            CanonicalDraftWorkspace &draft)
{
    const Json &missing = arrayOr(memberOf(validation, "missingRequiredSectionIds"), kUnsupportedResponse);
    for (const Json &entry : missing) {
        const QString id = textOr(&entry, kUnsupportedResponse);
        const auto title = sections.constFind(id);
        if (title == sections.constEnd())
            refuse(kUnsupportedRequirements);
        draft.m_missingSignOffItems.append(*title);
    }
    const Json &header = arrayOr(memberOf(validation, "missingRequiredHeaderFields"), kUnsupportedResponse);
    // However many header fields are missing, they add a single item; three missing fields still
    // give one "Encounter details".
    if (!header.empty())
        draft.m_missingSignOffItems.append(u"Encounter details"_s);
    // Checked in one direction only: a complete note may have no missing items, but an incomplete
    // one may have an empty list, because something else can hold it back, such as passages still
    // to place.
    if (draft.m_completeForSignOff && !draft.m_missingSignOffItems.isEmpty())
        refuse(kInconsistentRequirements);
}

// Checks the import review of the presentation against the imported draft kept in the revision. It
// needs the fields and the completeness flag from earlier steps, so it has to run after them.
void DraftWorkspaceReader::readImportReview(const Json &document, const Json &revision,
                                            const Json &presentation, const Json &validation,
                                            const QHash<QString, QString> &sections,
                                            CanonicalDraftWorkspace &draft)
{
    const Json *importedDraft = memberOf(revision, "importedDraft");
    // An absent import, a value that is not an object and any other state all mean that no mapping
    // is needed.
    const bool needsMapping = importedDraft != nullptr && importedDraft->is_object()
                              && isString(memberOf(*importedDraft, "state"), "needs_mapping");
    const Json *reviewJson = memberOf(presentation, "importReview");
    if (!isAbsentOrNull(reviewJson)) {
        objectOr(reviewJson, kUnsupportedResponse);
        // The review may only refer to fields this workspace has, so the paths collected by
        // readFields are handed over as the permitted set.
        QSet<QString> paths;
        for (const CanonicalClinicalField &field : std::as_const(draft.m_fields))
            paths.insert(field.path);
        draft.m_importReview = CanonicalImportReview::fromJson(*reviewJson, paths, sections);
    }
    // Both sides must agree: a pending mapping without a review is refused, and so is a review
    // without a pending mapping. Past this point a review also proves that importedDraft is an
    // object, which the dereference further down depends on.
    if (needsMapping != draft.m_importReview.has_value())
        refuse(kInconsistentImport);
    if (!draft.m_importReview)
        return;
    const CanonicalImportReview &review = *draft.m_importReview;
    // Passages waiting for placement belong only to a converted note, and they keep it from being
    // complete. The validation must name this very cause in its code.
    if (!isString(memberOf(document, "captureMode"), "transient_conversion") || draft.m_completeForSignOff
        || !isString(memberOf(validation, "code"), "MASTER_NOTE_IMPORT_MAPPING_REQUIRED"))
        refuse(kInconsistentImport);
    const Json &plan = objectOr(memberOf(*importedDraft, "plan"), kUnsupportedResponse);
    const Json &evidence = objectOr(memberOf(plan, "evidence"), kUnsupportedResponse);
    if (!isString(memberOf(evidence, "retainedText"), review.retainedText().toStdString())
        || !isString(memberOf(evidence, "retainedTextSha256"), review.retainedTextSha256().toStdString()))
        refuse(kRetainedTextMismatch);
    const Json &unresolved = arrayOr(memberOf(plan, "unresolved"), kUnsupportedResponse);
    // Equal sizes are required before the loop, which uses one index for both lists.
    if (qsizetype(unresolved.size()) != review.blocks().size())
        refuse(kPassagesMismatch);
    // Passages are compared position by position, so the same passages in another order are
    // refused as well.
    for (qsizetype i = 0; i < review.blocks().size(); ++i) {
        const Json &entry = objectOr(&unresolved[std::size_t(i)], kUnsupportedResponse);
        const CanonicalImportBlock &block = review.blocks()[i];
        // The block's paths are rebuilt as a JSON array to compare them in one step. Array
        // equality includes order, so the same two paths swapped do not match.
        Json paths = Json::array();
        for (const QString &path : block.fieldPaths)
            paths.push_back(path.toStdString());
        const Json *entryPaths = memberOf(entry, "fieldPaths");
        if (!isString(memberOf(entry, "id"), block.id.toStdString())
            || !isString(memberOf(entry, "text"), block.text.toStdString()) || entryPaths == nullptr
            || *entryPaths != paths)
            refuse(kPassagesMismatch);
    }
}

// Checks the review on its own terms, including ids, paths, status and digest format;
// readImportReview then compares the result with the revision. The caller passes an object and the
// set of paths that exist in the workspace.
CanonicalImportReview CanonicalImportReview::fromJson(const nlohmann::ordered_json &json,
                                                      const QSet<QString> &fieldPaths,
                                                      const QHash<QString, QString> &sectionTitles)
{
    CanonicalImportReview review;
    review.m_retainedTextSha256 = textOr(memberOf(json, "retainedTextSha256"), kUnsupportedResponse);
    const Json &unresolved = arrayOr(memberOf(json, "unresolved"), kUnsupportedResponse);
    QSet<QString> ids;
    for (const Json &entry : unresolved) {
        if (!entry.is_object())
            refuse(kUnsupportedResponse);
        CanonicalImportBlock block;
        block.id = textOr(memberOf(entry, "id"), kUnsupportedResponse);
        const Json &paths = arrayOr(memberOf(entry, "fieldPaths"), kUnsupportedResponse);
        for (const Json &path : paths)
            block.fieldPaths.append(textOr(&path, kUnsupportedResponse));
        const Json *text = memberOf(entry, "text");
        // Each passage needs an id not used before and at least one field to go to. Its text must
        // be a string but may be empty.
        if (ids.contains(block.id) || text == nullptr || !text->is_string() || block.fieldPaths.isEmpty())
            refuse(kUnsupportedImportSections);
        // A new set for each passage: a path may not repeat within one passage, yet two passages
        // may share it.
        QSet<QString> blockPaths;
        for (const QString &path : std::as_const(block.fieldPaths)) {
            if (blockPaths.contains(path) || !fieldPaths.contains(path))
                refuse(kUnsupportedImportSections);
            blockPaths.insert(path);
        }
        ids.insert(block.id);
        block.text = toQString(*text);
        const Json *sectionId = memberOf(entry, "profileSectionId");
        // The section is optional here. A missing id, one that is not a string and one without a
        // known title all end at constEnd() and get the fallback title, unlike in
        // readMissingItems, where an unknown id is refused.
        const auto title = sectionId != nullptr && sectionId->is_string()
                               ? sectionTitles.constFind(toQString(*sectionId))
                               : sectionTitles.constEnd();
        block.title = title == sectionTitles.constEnd() ? u"Retained draft"_s : *title;
        review.m_blocks.append(std::move(block));
    }
    // A review must hold at least one passage and no more than the workspace has fields: with 9
    // fields, 9 passages pass and 10 are refused.
    if (!isString(memberOf(json, "status"), "needs_mapping") || !isSha256Hex(review.m_retainedTextSha256)
        || review.m_blocks.isEmpty() || review.m_blocks.size() > fieldPaths.size())
        refuse(kUnsupportedImport);
    // Read last, so a missing retained text is reported only when the passages and the status are
    // in order.
    review.m_retainedText = textOr(memberOf(json, "retainedText"), kUnsupportedResponse);
    return review;
}

} // namespace np
