/*
 * Turns a finished recording that still awaits submission into a JSON record and back, and into
 * the request for generating a note from it. Reading is strict: small helpers fetch one member
 * each and throw on a missing or mistyped value, so a draft comes out of fromJson() only after the
 * whole record has passed. A draft has no setters; once the upload yields an id, withRecording()
 * gives a copy that takes its place. What toJson() writes has to pass fromJson() again, so a key
 * or limit changed on one side must be matched on the other.
 */
#include "app/ambient/ambient_capture_draft.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;

constexpr qsizetype kMaxDisplayLength = 120;
constexpr qsizetype kMaxPathLength = 2048;
// The version toJson() writes. fromJson() spells out 1 and 2 itself, so raising this number alone
// would make new records unreadable.
constexpr int kCurrentVersion = 2;

[[noreturn]] void refuseReceipt()
{
    throw FormatException(u"Unsupported protected capture receipt"_s);
}

[[noreturn]] void refuseTiming()
{
    throw FormatException(u"Unsupported protected capture timing"_s);
}

// A null pointer means that the key is absent, which differs from a key holding JSON null; the
// version 2 calendar check relies on that difference. The result points into the object and is
// valid only as long as the object is.
const Json *memberOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

QString textOf(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    if (value == nullptr || !value->is_string())
        refuseReceipt();
    return QString::fromStdString(value->get_ref<const std::string &>());
}

const Json &objectOf(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    if (value == nullptr || !value->is_object())
        refuseReceipt();
    return *value;
}

bool isNullOrAbsent(const Json *value)
{
    return value == nullptr || value->is_null();
}

// ^\d{1,8}-\d$ in ASCII digits.
bool isLoincCode(QStringView code)
{
    // For "11506-3" the size is 7 and the dash sits at index 5, which is 7 - 2, so one character
    // follows it. Without a dash the index is -1 and fails the first test; a second dash fails the
    // digit loop below.
    const qsizetype dash = code.indexOf(u'-');
    if (dash < 1 || dash > 8 || dash != code.size() - 2)
        return false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        if (i != dash && (code[i] < u'0' || code[i] > u'9'))
            return false;
    }
    return true;
}

qint64 nonNegativeInteger(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    if (value == nullptr || !value->is_number_integer())
        refuseReceipt();
    // The JSON library keeps the non-negative integers it parses as unsigned 64-bit, so the upper
    // bound is tested before the cast: 9223372036854775808 would turn negative as a qint64. A
    // number such as 5.0 was already refused above, because it is stored as floating point.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            refuseReceipt();
        return qint64(unsignedValue);
    }
    const auto signedValue = value->get<std::int64_t>();
    if (signedValue < 0)
        refuseReceipt();
    return signedValue;
}

// Unlike the other readers this one does not throw: absent, mistyped and unparsable times all
// become an empty result, so that fromJson() can report them as a timing refusal.
std::optional<QDateTime> instantOf(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    return tryParseLenientDateTime(QString::fromStdString(value->get_ref<const std::string &>()));
}

} // namespace

AmbientCaptureDraft::AmbientCaptureDraft(QString operationId, CanonicalNoteProfile profile,
                                         AmbientRecordedAudio audio, std::optional<QString> recordingId)
    : m_operationId(std::move(operationId))
    , m_profile(std::move(profile))
    , m_audio(std::move(audio))
    , m_recordingId(std::move(recordingId))
{
}

AmbientCaptureDraft AmbientCaptureDraft::fromJson(const Json &json)
{
    if (!json.is_object())
        refuseReceipt();
    const Json *version = memberOf(json, "version");
    if (version == nullptr || !version->is_number_integer())
        refuseReceipt();
    const auto versionNumber = version->get<std::int64_t>();
    if (versionNumber != 1 && versionNumber != 2)
        refuseReceipt();

    QString operationId = textOf(json, "operationId");
    if (!isAmbientOperationId(operationId))
        refuseReceipt();
    // Absent and null both mean that no upload has returned an id yet; any other type but a string
    // is refused by textOf().
    std::optional<QString> recordingId;
    if (!isNullOrAbsent(memberOf(json, "recordingId"))) {
        recordingId = textOf(json, "recordingId");
        if (!isValidIdentifier(*recordingId))
            refuseReceipt();
    }

    const Json &profile = objectOf(json, "profile");
    const Json &audio = objectOf(json, "audio");
    const Json *calendar = memberOf(audio, "captureCalendar");
    // Version 2 always says whether a calendar was observed; version 1
    // predates calendars.
    if ((versionNumber == 2 && calendar == nullptr) || (versionNumber == 1 && !isNullOrAbsent(calendar)))
        refuseReceipt();

    QString noteTypeKey = textOf(profile, "id");
    QString profileVersion = textOf(profile, "version");
    QString display = textOf(profile, "display");
    QString loincCode = textOf(profile, "loincCode");
    if (!isValidIdentifier(noteTypeKey) || !isProfileVersion(profileVersion)
        || display.size() > kMaxDisplayLength || !isLoincCode(loincCode))
        refuseReceipt();

    QString path = textOf(audio, "path");
    if (!path.endsWith(u".enc"_s) || path.size() > kMaxPathLength)
        refuseReceipt();
    const qint64 activeCaptureMs = nonNegativeInteger(audio, "activeCaptureMs");
    const Json &deviceInfo = objectOf(audio, "deviceInfo");

    const std::optional<QDateTime> startedAt = instantOf(audio, "startedAt");
    const std::optional<QDateTime> endedAt = instantOf(audio, "endedAt");
    // Equal times pass, so a recording of zero length is accepted; only an end before the start is
    // refused.
    if (!startedAt || !endedAt || *endedAt < *startedAt)
        refuseTiming();

    std::optional<CaptureCalendar> captureCalendar;
    // The check above guarantees that the pointer is set for version 2. A null calendar leaves the
    // value empty.
    if (versionNumber == 2 && !calendar->is_null())
        captureCalendar = CaptureCalendar::fromJson(*calendar);
    return AmbientCaptureDraft(std::move(operationId),
                               CanonicalNoteProfile(std::move(noteTypeKey), std::move(profileVersion),
                                                    std::move(display), std::move(loincCode)),
                               AmbientRecordedAudio(std::move(path), *startedAt, *endedAt, activeCaptureMs,
                                                    deviceInfo, std::move(captureCalendar)),
                               std::move(recordingId));
}

// A record read as version 1 comes out as version 2 with a null captureCalendar. The key has to be
// written even then, because fromJson() refuses a version 2 record without it.
Json AmbientCaptureDraft::toJson() const
{
    Json profile = Json::object();
    profile["id"] = m_profile.noteTypeKey().toStdString();
    profile["version"] = m_profile.profileVersion().toStdString();
    profile["display"] = m_profile.display().toStdString();
    profile["loincCode"] = m_profile.loincCode().toStdString();

    Json audio = Json::object();
    audio["path"] = m_audio.file().toStdString();
    audio["startedAt"] = formatInstantWithMillis(m_audio.startedAt()).toStdString();
    audio["endedAt"] = formatInstantWithMillis(m_audio.endedAt()).toStdString();
    audio["activeCaptureMs"] = m_audio.activeCaptureMs();
    audio["deviceInfo"] = m_audio.deviceInfo();
    audio["captureCalendar"] =
        m_audio.captureCalendar() ? m_audio.captureCalendar()->toJson() : Json(nullptr);

    Json json = Json::object();
    json["version"] = kCurrentVersion;
    json["operationId"] = m_operationId.toStdString();
    json["recordingId"] = m_recordingId ? Json(m_recordingId->toStdString()) : Json(nullptr);
    json["profile"] = std::move(profile);
    json["audio"] = std::move(audio);
    return json;
}

AmbientGenerationRequest AmbientCaptureDraft::request() const
{
    return AmbientGenerationRequest(m_operationId, m_profile,
                                    m_recordingId ? QStringList{*m_recordingId} : QStringList{});
}

AmbientCaptureDraft AmbientCaptureDraft::withRecording(QString recordingId) const
{
    // The same test fromJson() applies, so a bad id is refused before it can reach a stored
    // record.
    if (!isValidIdentifier(recordingId))
        throw std::invalid_argument("A saved clinical profile and recording selection are required");
    return AmbientCaptureDraft(m_operationId, m_profile, m_audio, std::move(recordingId));
}

} // namespace np
