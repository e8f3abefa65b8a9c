/*
 * Reads and writes the JSON of two things: an entry of the note-type catalogue, and the type
 * selected for one encounter. The catalogue reader is forgiving, taking text forms and filling
 * gaps with defaults, while the selection reader throws FormatException rather than convert a
 * value. Both writers nest the LOINC fields in a "loinc" object, which is where the readers look
 * for them. A fixed table of built-in types supplies the fallback catalogue, and its row order
 * also ranks any other catalogue for display.
 */
#include "app/encounters/note_type.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <algorithm>
#include <array>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Which of the two profiles a built-in type gets depends on its shape alone;
// buildFallbackNoteTypes makes the choice.
const char *const kDocumentReferenceProfile =
    "http://hl7.org/fhir/us/core/StructureDefinition/us-core-documentreference";
const char *const kDiagnosticReportNoteProfile =
    "http://hl7.org/fhir/us/core/StructureDefinition/us-core-diagnosticreport-note";

// Holds plain pointers to string literals so that the table can be constexpr;
// buildFallbackNoteTypes turns them into QStrings.
struct BuiltIn {
    const char *key;
    const char *display;
    const char *loincCode;
    const char *loincDisplay;
    const char *shape;
};

// Row order is display order, because displayIndex returns the row's position. The first row is
// also the type that gets locked when the fallback list is in use and nothing else was chosen.
// Keep the array size equal to the number of rows: too many rows do not compile, while too few
// leave entries with null pointers at the end.
constexpr std::array<BuiltIn, 10> kBuiltIn{{
    {"consultation-note", "Consultation Note", "11488-4", "Consult note", "DocumentReference"},
    {"history-and-physical", "History & Physical (H&P)", "34117-2", "History and physical note",
     "DocumentReference"},
    {"progress-note", "Progress Note", "11506-3", "Progress note", "DocumentReference"},
    {"referral-note", "Referral Note", "57133-1", "Referral note", "DocumentReference"},
    {"discharge-summary", "Discharge Summary", "18842-5", "Discharge summary", "DocumentReference"},
    {"ed-note", "Emergency Department (ED) Note", "34111-5", "Emergency department note",
     "DocumentReference"},
    {"operative-note", "Operative Note", "11504-8", "Surgical operation note", "DocumentReference"},
    {"procedure-note", "Procedure Note", "28570-0", "Procedure note", "DocumentReference"},
    {"radiology-report", "Radiology Report (Imaging Narrative)", "18748-4", "Imaging narrative",
     "DiagnosticReport"},
    {"laboratory-report", "Laboratory Report (Narrative)", "11502-2", "Laboratory report",
     "DiagnosticReport"},
}};

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The text form of the first of `keys` that is present, else `fallback`.
QString textOf(const StrictObject &object, StrictObject::Keys keys, const QString &fallback)
{
    // Earlier keys win, so list the preferred spelling first.
    for (const auto key : keys) {
        if (auto text = object.text(key))
            return *text;
    }
    return fallback;
}

QString requiredText(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    // A null fails here just as a number does. The key is a string_view, which need not be
    // null-terminated, so its length goes into the message conversion too.
    if (!value.is_string())
        throw FormatException(QStringLiteral("Note type selection: \"%1\" must be text")
                                  .arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    return QString::fromStdString(value.get<std::string>());
}

Json loincJson(const QString &system, const QString &code, const QString &display)
{
    return {{"system", utf8(system)}, {"code", utf8(code)}, {"display", utf8(display)}};
}

// An unknown key gets 10, one past the last row, so unknown types rank equal to each other and
// after every built-in one. "progress-note", for example, gives 2.
int displayIndex(const QString &key)
{
    for (std::size_t i = 0; i < kBuiltIn.size(); ++i) {
        if (key == QLatin1String(kBuiltIn[i].key))
            return int(i);
    }
    return int(kBuiltIn.size());
}

} // namespace

NoteType NoteType::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    NoteType type;
    // Two spellings of the key are accepted, the camel-case one first. With neither present the
    // key stays empty and the entry still reads; the catalogue loader drops such entries later.
    type.noteTypeKey = textOf(object, {"noteTypeKey", "note_type_key"}, {});
    type.display = textOf(object, {"display"}, {});
    const StrictObject loinc = StrictObject::lenientOrEmpty(object.member("loinc"));
    // Passing the field's present value as the fallback keeps the default set in the struct. The
    // shape and the gating matrix version below work the same way.
    type.loincSystem = textOf(loinc, {"system"}, type.loincSystem);
    type.loincCode = textOf(loinc, {"code"}, {});
    // Falls back to the note type's own display text, so that must already have been read.
    type.loincDisplay = textOf(loinc, {"display"}, type.display);
    type.shape = textOf(object, {"shape"}, type.shape);
    type.profileUrl = textOf(object, {"profileUrl"}, {});
    type.defaultGatingMatrixVersion =
        textOf(object, {"defaultGatingMatrixVersion"}, type.defaultGatingMatrixVersion);
    // Hints that are null leave the optional unset, which toJson then turns into a missing key.
    if (!object.isNull("linkageHints")) {
        const Json &hints = object.member("linkageHints");
        if (!hints.is_object())
            throw FormatException(QStringLiteral("Note type: \"linkageHints\" must be an object"));
        type.linkageHints = hints;
    }
    return type;
}

Json NoteType::toJson() const
{
    Json json = {{"noteTypeKey", utf8(noteTypeKey)},
                 {"display", utf8(display)},
                 {"loinc", loincJson(loincSystem, loincCode, loincDisplay)},
                 {"shape", utf8(shape)},
                 {"profileUrl", utf8(profileUrl)},
                 {"defaultGatingMatrixVersion", utf8(defaultGatingMatrixVersion)}};
    // The other keys are written even when their text is empty, but this one appears only when
    // there are hints, so a type read without them does not gain a null.
    if (linkageHints)
        json["linkageHints"] = *linkageHints;
    return json;
}

QString NoteType::toString() const
{
    // One arg call with all four values fills the places in a single pass, so a display text that
    // itself contains "%1" is not substituted again.
    return QStringLiteral("NoteType(key: %1, display: %2, loincCode: %3, shape: %4)")
        .arg(noteTypeKey, display, loincCode, shape);
}

NoteTypeSelection NoteTypeSelection::fromJson(const Json &json)
{
    // Checked before the lenient view is taken, so that a list or a plain text is reported as a
    // wrong shape and not as a missing key.
    if (!json.is_object())
        throw FormatException(QStringLiteral("Note type selection must be an object"));
    const StrictObject object = StrictObject::lenient(json);
    NoteTypeSelection selection;
    selection.noteTypeKey = requiredText(object, "noteTypeKey");
    if (!object.member("loinc").is_object())
        throw FormatException(QStringLiteral("Note type selection: \"loinc\" must be an object"));
    const StrictObject loinc = StrictObject::lenient(object.member("loinc"));
    // The only part of "loinc" that may be null; the selection then keeps the LOINC system it was
    // built with.
    if (!loinc.isNull("system"))
        selection.loincSystem = requiredText(loinc, "system");
    selection.loincCode = requiredText(loinc, "code");
    selection.loincDisplay = requiredText(loinc, "display");
    selection.shape = requiredText(object, "shape");
    selection.profileUrl = requiredText(object, "profileUrl");
    selection.gatingMatrixVersion = requiredText(object, "gatingMatrixVersion");
    // Null means not locked. Other values must be real booleans: the text "true" or the number 1
    // fails the read, since a guess here could misstate the lock.
    if (!object.isNull("locked")) {
        if (!object.member("locked").is_boolean())
            throw FormatException(QStringLiteral("Note type selection: \"locked\" must be a boolean"));
        selection.locked = object.member("locked").get<bool>();
    }
    if (!object.isNull("lockedAt")) {
        // Fails in two ways: requiredText refuses a value that is not text, and the check below
        // refuses text that does not parse as a date and time.
        const auto at = tryParseLenientDateTime(requiredText(object, "lockedAt"));
        if (!at)
            throw FormatException(QStringLiteral("Note type selection: \"lockedAt\" is not an instant"));
        selection.lockedAt = at;
    }
    if (!object.isNull("selectedBy"))
        selection.selectedBy = requiredText(object, "selectedBy");
    return selection;
}

Json NoteTypeSelection::toJson() const
{
    // Unset optionals are written as null, not left out, and fromJson takes those nulls back as
    // unset.
    return {{"noteTypeKey", utf8(noteTypeKey)},
            {"loinc", loincJson(loincSystem, loincCode, loincDisplay)},
            {"shape", utf8(shape)},
            {"profileUrl", utf8(profileUrl)},
            {"gatingMatrixVersion", utf8(gatingMatrixVersion)},
            {"locked", locked},
            {"lockedAt", lockedAt ? Json(utf8(formatLenientDateTime(*lockedAt))) : Json(nullptr)},
            {"selectedBy", selectedBy ? Json(utf8(*selectedBy)) : Json(nullptr)}};
}

QString NoteTypeSelection::toString() const
{
    return QStringLiteral("NoteTypeSelection(noteTypeKey: %1, loincCode: %2, locked: %3)")
        .arg(noteTypeKey, loincCode, locked ? QStringLiteral("true") : QStringLiteral("false"));
}

QList<NoteType> buildFallbackNoteTypes()
{
    QList<NoteType> types;
    for (const BuiltIn &entry : kBuiltIn) {
        // The LOINC system, the gating matrix version "2025.01" and the unset linkage hints come
        // from the struct's defaults, as the table has no columns for them.
        NoteType type;
        type.noteTypeKey = QString::fromUtf8(entry.key);
        type.display = QString::fromUtf8(entry.display);
        type.loincCode = QString::fromUtf8(entry.loincCode);
        type.loincDisplay = QString::fromUtf8(entry.loincDisplay);
        type.shape = QString::fromUtf8(entry.shape);
        // The radiology and laboratory reports have the shape "DiagnosticReport" and get its
        // profile; the other eight get the document reference one.
        type.profileUrl =
            QString::fromLatin1(type.shape == QLatin1String("DiagnosticReport") ? kDiagnosticReportNoteProfile
                                                                                : kDocumentReferenceProfile);
        types.append(type);
    }
    return types;
}

QList<NoteType> sortNoteTypesByDisplayOrder(const QList<NoteType> &noteTypes)
{
    QList<NoteType> sorted = noteTypes;
    // The sort must be stable because unknown types compare equal. Keys "x", "progress-note", "a"
    // rank 10, 2, 10 and come out as "progress-note", "x", "a", with the unknown ones still in the
    // order received.
    std::stable_sort(sorted.begin(), sorted.end(), [](const NoteType &a, const NoteType &b) {
        return displayIndex(a.noteTypeKey) < displayIndex(b.noteTypeKey);
    });
    return sorted;
}

} // namespace np
