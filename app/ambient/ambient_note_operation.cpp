#include "app/ambient/ambient_note_operation.h"

#include "app/ambient/ambient_generation_request.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <QRegularExpression>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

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

[[noreturn]] void refuse()
{
    throw FormatException(u"Unsupported Ambient processing response"_s);
}

const Json *member(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isAbsentOrNull(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value == nullptr || value->is_null();
}

QString requiredText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (value == nullptr || !value->is_string())
        refuse();
    return QString::fromStdString(value->get<std::string>());
}

// Absent or null reads as none; anything else must be a string of the pattern.
std::optional<QString> optionalText(const Json &object, const char *key, const QRegularExpression &pattern)
{
    if (isAbsentOrNull(object, key))
        return std::nullopt;
    const QString text = requiredText(object, key);
    if (!pattern.match(text).hasMatch())
        refuse();
    return text;
}

// An integer in [min, max]; 4.0 is a number but not an integer.
qint64 requiredInteger(const Json &object, const char *key, qint64 min, qint64 max)
{
    const Json *value = member(object, key);
    if (value == nullptr || !value->is_number_integer())
        refuse();
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(max))
            refuse();
        return static_cast<qint64>(unsignedValue);
    }
    const auto signedValue = value->get<std::int64_t>();
    if (signedValue < min || signedValue > max)
        refuse();
    return signedValue;
}

const QRegularExpression &machineCodePattern()
{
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
    for (const auto &[value, wire] : kStatuses) {
        if (value == status)
            return QString::fromUtf16(wire);
    }
    return {};
}

std::optional<AmbientOperationStatus> ambientOperationStatusFromWire(QStringView text)
{
    for (const auto &[value, wire] : kStatuses) {
        if (text == QStringView(wire))
            return value;
    }
    return std::nullopt;
}

QString ambientOperationStageName(AmbientOperationStage stage)
{
    for (const auto &[value, name] : kStages) {
        if (value == stage)
            return QString::fromUtf16(name);
    }
    return {};
}

std::optional<AmbientOperationStage> ambientOperationStageFromName(QStringView text)
{
    for (const auto &[value, name] : kStages) {
        if (text == QStringView(name))
            return value;
    }
    return std::nullopt;
}

AmbientNoteOperation AmbientNoteOperation::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        refuse();
    if (requiredText(json, "contractVersion") != u"ambient-master-note-operation-v1"_s)
        refuse();

    AmbientNoteOperation operation;
    operation.m_operationId = requiredText(json, "operationId");
    if (!isAmbientOperationId(operation.m_operationId))
        refuse();

    const auto status = ambientOperationStatusFromWire(requiredText(json, "status"));
    const auto stage = ambientOperationStageFromName(requiredText(json, "stage"));
    if (!status || !stage)
        refuse();
    operation.m_status = *status;
    operation.m_stage = *stage;

    operation.m_attempts = static_cast<int>(requiredInteger(json, "attempts", 0, 3));
    operation.m_recoveryRevision =
        requiredInteger(json, "recoveryRevision", 0, std::numeric_limits<qint64>::max());

    operation.m_errorCode = optionalText(json, "errorCode", machineCodePattern());
    const auto reasonCode = optionalText(json, "reasonCode", lowerCodePattern());
    const auto recoveryAction = optionalText(json, "recoveryAction", lowerCodePattern());
    operation.m_supportReference = optionalText(json, "supportReference", supportReferencePattern());

    if (const Json *replay = member(json, "replay"); replay != nullptr && !replay->is_boolean())
        refuse();

    const bool succeeded = operation.m_status == AmbientOperationStatus::succeeded;
    if (succeeded != (operation.m_stage == AmbientOperationStage::ready))
        refuse();

    if (succeeded) {
        const QString noteId = requiredText(json, "noteId");
        if (!isValidIdentifier(noteId) || requiredText(json, "workspaceRoute") != kWorkspaceRoute
            || operation.m_errorCode)
            refuse();
        operation.m_noteId = noteId;
    } else if (!isAbsentOrNull(json, "noteId") || !isAbsentOrNull(json, "workspaceRoute")) {
        refuse();
    }

    if (!isAbsentOrNull(json, "retryAt")) {
        if (operation.m_status != AmbientOperationStatus::retryWait
            || !tryParseLenientDateTime(requiredText(json, "retryAt")))
            refuse();
    }

    if (listed(kKeptReasons, reasonCode))
        operation.m_reasonCode = reasonCode;
    if (recoveryAction == kRevalidateSources)
        operation.m_recoveryAction = recoveryAction;
    return operation;
}

bool AmbientNoteOperation::isProcessing() const
{
    return m_status == AmbientOperationStatus::queued || m_status == AmbientOperationStatus::running
           || m_status == AmbientOperationStatus::retryWait;
}

bool AmbientNoteOperation::canRetry() const
{
    return m_status == AmbientOperationStatus::needsAttention
           && (listed(kRetryableErrors, m_errorCode) || canRevalidateSources());
}

bool AmbientNoteOperation::canRevalidateSources() const
{
    return m_status == AmbientOperationStatus::needsAttention
           && m_stage == AmbientOperationStage::transcription && m_errorCode == u"AMBIENT_SOURCE_INVALID"_s
           && m_recoveryAction == kRevalidateSources;
}

bool AmbientNoteOperation::needsInferenceConfirmation() const
{
    return m_errorCode == u"AMBIENT_GENERATION_INTERRUPTED"_s
           || m_errorCode == u"AMBIENT_GENERATION_INVALID"_s;
}

QString AmbientNoteOperation::toString() const
{
    return u"AmbientNoteOperation(%1, %2)"_s.arg(ambientOperationStatusWireText(m_status),
                                                 ambientOperationStageName(m_stage));
}

} // namespace np
