/*
 * Converts an encounter between the server's JSON and the value type. Reading accepts two
 * spellings for several keys and fills gaps with defaults, but a missing id or patient id, or an
 * instant that cannot be parsed, ends in a FormatException. Writing uses one spelling for each
 * key, so JSON read under the second spelling comes out under the first. Two encounters count as
 * equal by id, whatever else differs.
 */
#include "app/encounters/encounter.h"

#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The first of `keys` that is present; the second only when the first is absent.
std::optional<QString> textOf(const StrictObject &object, StrictObject::Keys keys)
{
    if (const auto key = object.firstPresent(keys))
        return object.text(*key);
    return std::nullopt;
}

// Keeps a missing instant apart from a bad one. Missing gives no value and leaves the default to
// the caller; bad text throws, so it can never quietly become the current time.
std::optional<QDateTime> instantOf(const StrictObject &object, StrictObject::Keys keys)
{
    const auto text = textOf(object, keys);
    if (!text)
        return std::nullopt;
    auto instant = tryParseLenientDateTime(*text);
    if (!instant)
        throw FormatException(QStringLiteral("Encounter JSON holds an instant that does not parse"));
    return instant;
}

// A number is accepted as well as text, but just a whole one, taken in its text form. A fraction,
// a boolean or a null that is present under the key throws.
QString encounterId(const StrictObject &object)
{
    const auto key = object.firstPresent({"id", "encounter_id"});
    if (!key)
        throw FormatException(QStringLiteral("Encounter JSON missing required identifier"));
    const Json &value = object.member(*key);
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return *StrictObject::textForm(value);
    throw FormatException(QStringLiteral("Encounter JSON identifier must be text or an integer"));
}

// An absent value is written as an explicit null, so the key stays in the JSON.
Json optionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

Encounter Encounter::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    Encounter encounter;
    encounter.id = encounterId(object);
    const auto patientId = textOf(object, {"patient_id", "patientId"});
    if (!patientId)
        throw FormatException(QStringLiteral("Encounter JSON missing required patient identifier"));
    encounter.patientId = *patientId;
    encounter.primaryProviderId = textOf(object, {"primary_provider_id", "primaryProviderId"});
    // Read once, so that date, createdAt and updatedAt hold the very same instant when more than
    // one of them is missing.
    const QDateTime now = Clock::current().now().toLocalTime();
    encounter.date = instantOf(object, {"date"}).value_or(now);
    // The member's initial value is the default: "office_visit" here, and "open" for the status
    // below.
    encounter.type = textOf(object, {"type"}).value_or(encounter.type);
    encounter.location = textOf(object, {"location"}).value_or(QString());
    encounter.reason = textOf(object, {"reason"}).value_or(QString());
    encounter.status = textOf(object, {"status"}).value_or(encounter.status);
    encounter.notes = textOf(object, {"notes"});
    encounter.createdAt = instantOf(object, {"created_at", "createdAt"}).value_or(now);
    encounter.updatedAt = instantOf(object, {"updated_at", "updatedAt"}).value_or(now);
    encounter.deletedAt = instantOf(object, {"deleted_at", "deletedAt"});
    if (!object.isNull("noteTypeSelection"))
        encounter.noteTypeSelection = NoteTypeSelection::fromJson(object.member("noteTypeSelection"));
    return encounter;
}

Json Encounter::toJson() const
{
    // The text before the first T is kept for "date", so 2026-01-05T09:30 is written as
    // 2026-01-05. An encounter read back from this JSON has lost its time of day.
    const QString dateText = formatLenientDateTime(date);
    Json json = {
        {"id", id.toStdString()},
        {"patient_id", patientId.toStdString()},
        {"primary_provider_id", optionalText(primaryProviderId)},
        {"date", dateText.section(u'T', 0, 0).toStdString()},
        {"type", type.toStdString()},
        {"location", location.toStdString()},
        {"reason", reason.toStdString()},
        {"status", status.toStdString()},
        {"notes", optionalText(notes)},
        {"created_at", formatLenientDateTime(createdAt).toStdString()},
        {"updated_at", formatLenientDateTime(updatedAt).toStdString()},
        {"deleted_at", deletedAt ? Json(formatLenientDateTime(*deletedAt).toStdString()) : Json(nullptr)}};
    // Unlike the other optional members, which are written as null, a missing selection leaves its
    // key out.
    if (noteTypeSelection)
        json["noteTypeSelection"] = noteTypeSelection->toJson();
    return json;
}

// Copies with a different status or different notes still compare equal, so this cannot be used to
// detect a change of content.
bool Encounter::operator==(const Encounter &other) const
{
    return id == other.id;
}

// The values go into one arg() call, which fills the places in a single pass; a "%2" inside an id
// is not replaced in turn.
QString Encounter::toString() const
{
    return QStringLiteral("Encounter(id: %1, patientId: %2, type: %3, status: %4, date: %5)")
        .arg(id, patientId, type, status, formatLenientDateTime(date));
}

} // namespace np
