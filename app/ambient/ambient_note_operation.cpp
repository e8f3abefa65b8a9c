/*
 * Turns a server reply into an AmbientNoteOperation and answers which actions its state allows.
 * fromJson hands the document to read, which checks keys one by one, then the rules that tie keys
 * together, and reports a FormatException from either as one uniform refusal. The status and stage
 * tables serve both parsing and printing, so the two directions cannot drift apart. The predicates
 * at the end work only from the stored fields and contact nothing.
 */
#include "app/ambient/ambient_note_operation.h"

#include "app/ambient/ambient_generation_request.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <QRegularExpression>

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The row count is part of the array's type, so a new status needs both a row and a higher count.
constexpr std::array<std::pair<AmbientOperationStatus, const char16_t *>, 6> kStatuses = {{
    {AmbientOperationStatus::queued, u"queued"},
    {AmbientOperationStatus::running, u"running"},
    {AmbientOperationStatus::retryWait, u"retry_wait"},
    {AmbientOperationStatus::needsAttention, u"needs_attention"},
    {AmbientOperationStatus::succeeded, u"succeeded"},
    {AmbientOperationStatus::cancelled, u"cancelled"},
}};

constexpr std::array<std::pair<AmbientOperationStage, const char16_t *>, 7> kStages = {{
    {AmbientOperationStage::transcription, u"transcription"},
    {AmbientOperationStage::grounding, u"grounding"},
    {AmbientOperationStage::privacy, u"privacy"},
    {AmbientOperationStage::generation, u"generation"},
    {AmbientOperationStage::validation, u"validation"},
    {AmbientOperationStage::saving, u"saving"},
    {AmbientOperationStage::ready, u"ready"},
}};

// The reasons the screens explain in their own words.
constexpr std::array<QStringView, 6> kKeptReasons = {
    u"recording_binding_invalid", u"transcript_evidence_invalid", u"capture_calendar_invalid",
    u"encounter_binding_invalid", u"history_binding_invalid",     u"source_binding_invalid",
};

// Stops a server retry may cure.
constexpr std::array<QStringView, 8> kRetryableErrors = {
    u"AMBIENT_TRANSCRIPTS_PENDING", u"AMBIENT_GENERATION_UNAVAILABLE", u"AMBIENT_GENERATION_INTERRUPTED",
    u"AMBIENT_GENERATION_INVALID",  u"AMBIENT_SAVE_UNAVAILABLE",       u"AMBIENT_ATTEMPTS_EXHAUSTED",
    u"AMBIENT_AUDIT_UNAVAILABLE",   u"AMBIENT_ACCESS_REVOKED",
};

constexpr QStringView kRevalidateSources = u"revalidate_sources";
constexpr QStringView kWorkspaceRoute = u"/notes/workspace";

// A missing value counts as not listed, so an operation without an error code does not become
// retryable through the list.
template<std::size_t N>
bool listed(const std::array<QStringView, N> &list, const std::optional<QString> &value)
{
    if (!value)
        return false;
    for (const QStringView item : list) {
        if (item == *value)
            return true;
    }
    return false;
}

// A value without a row gives a null QString rather than an error, so a new enumerator shows up as
// empty text until its row is added.
template<typename Value, std::size_t N>
QString textOf(const std::array<std::pair<Value, const char16_t *>, N> &table, Value value)
{
    for (const auto &[entry, text] : table) {
        if (entry == value)
            return QString::fromUtf16(text);
    }
    return {};
}

// The comparison is exact and case-sensitive: "retry_wait" gives retryWait, while "retryWait"
// gives no value.
template<typename Value, std::size_t N>
std::optional<Value> valueOf(const std::array<std::pair<Value, const char16_t *>, N> &table, QStringView text)
{
    for (const auto &[entry, entryText] : table) {
        if (text == QStringView(entryText))
            return entry;
    }
    return std::nullopt;
}

// The noreturn mark matters to the callers: fromJson has no return after its handler, and read
// dereferences its optionals after a refusal check.
[[noreturn]] void refuse()
{
    throw FormatException(u"Unsupported Ambient processing response"_s);
}

constexpr qsizetype kMaxCodeLength = 64;
constexpr qsizetype kSupportReferenceLength = 32;

const QRegularExpression &machineCodePattern()
{
    // The static is built once, on first use. \A and \z tie the pattern to the whole text, so even
    // a trailing newline fails to match. One letter plus at most 63 further characters agrees with
    // kMaxCodeLength, 64.
    static const QRegularExpression pattern(u"\\A[A-Z][A-Z0-9_]{0,63}\\z"_s);
    return pattern;
}

const QRegularExpression &lowerCodePattern()
{
    static const QRegularExpression pattern(u"\\A[a-z][a-z0-9_]{0,63}\\z"_s);
    return pattern;
}

const QRegularExpression &supportReferencePattern()
{
    static const QRegularExpression pattern(u"\\A[a-f0-9]{32}\\z"_s);
    return pattern;
}

} // namespace

QString ambientOperationStatusWireText(AmbientOperationStatus status)
{
    return textOf(kStatuses, status);
}

std::optional<AmbientOperationStatus> ambientOperationStatusFromWire(QStringView text)
{
    return valueOf(kStatuses, text);
}

QString ambientOperationStageName(AmbientOperationStage stage)
{
    return textOf(kStages, stage);
}

std::optional<AmbientOperationStage> ambientOperationStageFromName(QStringView text)
{
    return valueOf(kStages, text);
}

AmbientNoteOperation AmbientNoteOperation::fromJson(const nlohmann::ordered_json &json)
{
    // Whatever rule fails, the caller hears the one message of the document
    // family, never which key or value it was.
    try {
        return read(json);
    } catch (const FormatException &) {
        refuse();
    }
}

AmbientNoteOperation AmbientNoteOperation::read(const nlohmann::ordered_json &json)
{
    // The server may add keys; an absent key reads like null.
    const StrictObject object = StrictObject::lenient(json);
    object.schemaVersion("contractVersion", "ambient-master-note-operation-v1");

    // Filled as a local object, so a refusal halfway through leaves the caller with no partly read
    // operation.
    AmbientNoteOperation operation;
    operation.m_operationId = object.identifier("operationId");
    if (!isAmbientOperationId(operation.m_operationId))
        refuse();

    const auto status = ambientOperationStatusFromWire(object.string("status", StrictObject::unlimited));
    const auto stage = ambientOperationStageFromName(object.string("stage", StrictObject::unlimited));
    if (!status || !stage)
        refuse();
    operation.m_status = *status;
    operation.m_stage = *stage;

    operation.m_attempts = object.integer("attempts", 0, 3);
    operation.m_recoveryRevision = object.int64("recoveryRevision", 0);

    operation.m_errorCode = object.optionalString("errorCode", kMaxCodeLength, machineCodePattern());
    const auto reasonCode = object.optionalString("reasonCode", kMaxCodeLength, lowerCodePattern());
    const auto recoveryAction = object.optionalString("recoveryAction", kMaxCodeLength, lowerCodePattern());
    operation.m_supportReference =
        object.optionalString("supportReference", kSupportReferenceLength, supportReferencePattern());

    // The flag is optional and its value is not kept. Only the type counts: the text "true" in its
    // place refuses the document.
    if (object.contains("replay") && !object.member("replay").is_boolean())
        refuse();

    const bool succeeded = operation.m_status == AmbientOperationStatus::succeeded;
    // Comparing the two truth values makes succeeded and ready imply each other: succeeded at
    // saving is refused, and so is running at ready.
    if (succeeded != (operation.m_stage == AmbientOperationStage::ready))
        refuse();

    // Success requires a note id and the one known route, and rules out an error code. With any
    // other status both keys must be null or absent, so a note id cannot appear before the work is
    // done.
    if (succeeded) {
        operation.m_noteId = object.identifier("noteId");
        if (object.string("workspaceRoute", StrictObject::unlimited) != kWorkspaceRoute
            || operation.m_errorCode)
            refuse();
    } else if (!object.isNull("noteId") || !object.isNull("workspaceRoute")) {
        refuse();
    }

    // A retry time is accepted only with retry_wait and must parse as a date and time. It is
    // checked and then dropped, and retry_wait without it is accepted too.
    if (!object.isNull("retryAt")) {
        if (operation.m_status != AmbientOperationStatus::retryWait
            || !tryParseLenientDateTime(object.string("retryAt", StrictObject::unlimited)))
            refuse();
    }

    // A code outside the known list does not refuse the document; the field simply stays empty.
    // The same holds for the recovery action below.
    if (listed(kKeptReasons, reasonCode))
        operation.m_reasonCode = reasonCode;
    if (recoveryAction == kRevalidateSources)
        operation.m_recoveryAction = recoveryAction;
    return operation;
}

// These are the three statuses for which the controller schedules another poll.
bool AmbientNoteOperation::isProcessing() const
{
    return m_status == AmbientOperationStatus::queued || m_status == AmbientOperationStatus::running
           || m_status == AmbientOperationStatus::retryWait;
}

// AMBIENT_SOURCE_INVALID is not in the retryable list, so that error qualifies only through
// canRevalidateSources, which also demands the stage and the recovery action. A cancelled
// operation does not qualify at all.
bool AmbientNoteOperation::canRetry() const
{
    return m_status == AmbientOperationStatus::needsAttention
           && (listed(kRetryableErrors, m_errorCode) || canRevalidateSources());
}

bool AmbientNoteOperation::canRevalidateSources() const
{
    // An empty optional compares unequal to text, so the code and the action need no separate
    // presence check.
    return m_status == AmbientOperationStatus::needsAttention
           && m_stage == AmbientOperationStage::transcription && m_errorCode == u"AMBIENT_SOURCE_INVALID"_s
           && m_recoveryAction == kRevalidateSources;
}

bool AmbientNoteOperation::needsInferenceConfirmation() const
{
    // Looks at the error code alone, not at the status. Both codes are also in the retryable list,
    // so canRetry decides whether a retry is possible and this only adds the confirmation.
    return m_errorCode == u"AMBIENT_GENERATION_INTERRUPTED"_s
           || m_errorCode == u"AMBIENT_GENERATION_INVALID"_s;
}

QString AmbientNoteOperation::toString() const
{
    return u"AmbientNoteOperation(%1, %2)"_s.arg(ambientOperationStatusWireText(m_status),
                                                 ambientOperationStageName(m_stage));
}

} // namespace np
