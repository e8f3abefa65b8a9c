/*
 * Turns the JSON of a note into a Note, filling each field from the first of its accepted keys
 * that holds text and otherwise keeping the default.
 */
#include "app/encounters/note.h"

#include "foundation/strict_object.h"

namespace np {
namespace {

// The first key whose value has a non-empty text form.
std::optional<QString> firstText(const StrictObject &object, StrictObject::Keys keys)
{
    // Order is priority, and empty text counts as absent: an empty "id" beside a "uid" of "n7"
    // yields "n7".
    for (const auto key : keys) {
        auto text = object.text(key);
        if (text && !text->isEmpty())
            return text;
    }
    return std::nullopt;
}

} // namespace

Note Note::fromJson(const nlohmann::ordered_json &json)
{
    const StrictObject object = StrictObject::lenientOrEmpty(json);
    Note note;
    note.id = firstText(object, {"id", "note_id", "uid"}).value_or(QString());
    note.encounterId = firstText(object, {"encounter_id", "encounterId"});
    note.patientId = firstText(object, {"patient_id", "patientId"}).value_or(QString());
    note.createdAt = firstText(object, {"created_at", "createdAt"}).value_or(QString());
    note.status = firstText(object, {"status", "note_state"}).value_or(note.status);
    note.setting = firstText(object, {"setting"}).value_or(note.setting);
    note.intent = firstText(object, {"intent", "note_type", "type"}).value_or(note.intent);
    note.captureMode = firstText(object, {"capture_mode", "captureMode"}).value_or(note.captureMode);
    // Only this field is lowered, so code comparing the others must allow for letter case.
    note.revisionType =
        firstText(object, {"revision_type", "revisionType"}).value_or(note.revisionType).toLower();
    if (const auto version = object.text("version")) {
        bool ok = false;
        const int parsed = version->toInt(&ok);
        // The text "3" sets 3; "0", "-2" and "x" all leave the default of 1.
        if (ok && parsed >= 1)
            note.version = parsed;
    }
    return note;
}

} // namespace np
