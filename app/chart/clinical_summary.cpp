/*
 * Converts the summary and its records between JSON and C++ structs, driven by tables. Each record
 * type has one array that pairs JSON keys with member pointers; readRecord walks it to fill a
 * record and writeRecord walks the same array to write it back, so the two directions share their
 * keys. The type of the member decides how a key is read and written. What a table can't express,
 * such as a default or an alternative key, is added in that record's fromJson after the table has
 * been read. A format error in one record passes through the list readers and fails the whole
 * summary.
 */
#include "app/chart/clinical_summary.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

#include <array>
#include <string>
#include <type_traits>
#include <variant>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
// Passed as the limit for texts and lists alike, so the size of either is no reason to refuse a
// record.
constexpr qsizetype kAny = StrictObject::unlimited;

// The check comes before the StrictObject is built, so a list or a plain value is reported under
// the record's own name, as in "A problem must be an object".
StrictObject recordOf(const Json &json, const char *what)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("A %1 must be an object").arg(QLatin1String(what)));
    return StrictObject::lenient(json, QString::fromLatin1(what));
}

// Folds an absent text into the empty one. The difference is lost from here on: such a field is
// written back as "" and not as null.
QString text(const StrictObject &object, std::string_view key)
{
    return object.optionalString(key, kAny).value_or(QString());
}

std::optional<QString> optionalText(const StrictObject &object, std::string_view key)
{
    return object.optionalString(key, kAny);
}

// Keys that are read for their type and then dropped.
void checkDropped(const StrictObject &object, std::initializer_list<std::string_view> keys)
{
    // The result is thrown away on purpose; the call is made for the format error it raises when
    // the key holds something other than text.
    for (const std::string_view key : keys)
        object.optionalString(key, kAny);
}

// Does not raise for a value of another type: true, 1 and 1.0 give true, while 0, 2, null and the
// text "true" all give false.
bool flag(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number() && value.get<double>() == 1.0;
}

// QString has no conversion to JSON of its own, so it goes through UTF-8. Being no template, this
// overload is preferred over the one below for optional texts.
Json orNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

template<typename T>
Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Starts the object for writeRecord. ordered_json keeps keys in the order of insertion, so the ids
// come before the table's fields.
Json ids(qint64 id, qint64 patientId)
{
    Json json = Json::object();
    json["id"] = id;
    json["patient_id"] = patientId;
    return json;
}

template<typename Record>
QList<Record> listOf(const StrictObject &object, std::string_view key)
{
    QList<Record> records;
    // Tested before array() is asked for the key, so a null list reads as an empty one and not as
    // a value of the wrong type.
    if (object.isNull(key))
        return records;
    const Json &list = object.array(key, kAny);
    records.reserve(qsizetype(list.size()));
    // An element that can't be read throws out of the loop, so there is no partial list with the
    // bad records left out.
    for (const Json &element : list)
        records.append(Record::fromJson(element));
    return records;
}

template<typename Record>
Json listJson(const QList<Record> &records)
{
    // Starting from an explicit array makes an empty list come out as [], where a default JSON
    // value would be null.
    Json list = Json::array();
    for (const Record &record : records)
        list.push_back(record.toJson());
    return list;
}

// Returns a copy, so the result stays valid after the document it was read from is gone. Null
// becomes {}, and what lies inside the object is not checked here.
Json opaqueObject(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    if (value.is_null())
        return Json::object();
    if (!value.is_object())
        throw FormatException(QStringLiteral("The summary's %1 must be an object")
                                  .arg(QLatin1String(key.data(), qsizetype(key.size()))));
    return value;
}

// One record's fields beside its ids, in the order they are written back.
template<typename Record>
using Member = std::variant<QString Record::*, std::optional<QString> Record::*, bool Record::*,
                            std::optional<int> Record::*, std::optional<double> Record::*>;

// Ties a JSON key to the member it fills. The alternative held by the variant carries the member's
// type, so adding a field of a new type means extending Member and both visitors.
template<typename Record>
struct Field {
    std::string_view key;
    Member<Record> member;
};

// Reads the two ids, then each field of the table, then checks the dropped keys. A caller that
// passes its own dropped list replaces the default, so it has to repeat "created_at" and
// "updated_at" to keep them checked.
template<typename Record, std::size_t N>
Record readRecord(const Json &json, const char *what, const std::array<Field<Record>, N> &fields,
                  std::initializer_list<std::string_view> dropped = {"created_at", "updated_at"})
{
    const StrictObject object = recordOf(json, what);
    Record record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    for (const Field<Record> &field : fields) {
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(record.*member)>;
                // The lambda is compiled once for each member type, and if constexpr discards the
                // branches that don't fit; with a plain if, assigning an optional to a bool
                // member, for one, would not compile. The last branch takes what is left, the
                // optional double.
                if constexpr (std::is_same_v<Value, QString>)
                    record.*member = text(object, field.key);
                else if constexpr (std::is_same_v<Value, std::optional<QString>>)
                    record.*member = optionalText(object, field.key);
                else if constexpr (std::is_same_v<Value, bool>)
                    record.*member = flag(object, field.key);
                else if constexpr (std::is_same_v<Value, std::optional<int>>)
                    record.*member = object.optionalInteger(field.key);
                else
                    record.*member = object.optionalNumber(field.key);
            },
            field.member);
    }
    // Runs after the fields are filled and changes nothing in the record; it can only reject it.
    checkDropped(object, dropped);
    return record;
}

// Keys follow the ids in the order of the table, so moving a table row changes the order of the
// output.
template<typename Record, std::size_t N>
Json writeRecord(const Record &record, const std::array<Field<Record>, N> &fields)
{
    Json json = ids(record.id, record.patientId);
    for (const Field<Record> &field : fields) {
        std::visit(
            [&](auto member) {
                const auto &value = record.*member;
                using Value = std::remove_cvref_t<decltype(value)>;
                // Texts and flags are always present and are written as they stand; the optional
                // types go through orNull, so an absent one still gets its key, with null.
                if constexpr (std::is_same_v<Value, QString>)
                    json[std::string(field.key)] = value.toStdString();
                else if constexpr (std::is_same_v<Value, bool>)
                    json[std::string(field.key)] = value;
                else
                    json[std::string(field.key)] = orNull(value);
            },
            field.member);
    }
    return json;
}

// The count in the type has to match the rows. One row too many does not compile, but one too few
// does, and leaves an entry with an empty key and a null member pointer that the readers and
// writers would then follow. The same holds for the tables below.
const std::array<Field<Problem>, 6> kProblemFields{{
    {"name", &Problem::name},
    {"status", &Problem::status},
    {"onset_date", &Problem::onsetDate},
    {"icd_code", &Problem::icdCode},
    {"severity", &Problem::severity},
    {"notes", &Problem::notes},
}};

// "name" has no row here because it is only a fallback for reading; as a row it would also be
// written back.
const std::array<Field<Medication>, 10> kMedicationFields{{
    {"medication", &Medication::medication},
    {"dose", &Medication::dose},
    {"route", &Medication::route},
    {"frequency", &Medication::frequency},
    {"start_date", &Medication::startDate},
    {"end_date", &Medication::endDate},
    {"active", &Medication::active},
    {"prescribed_by", &Medication::prescribedBy},
    {"pharmacy", &Medication::pharmacy},
    {"notes", &Medication::notes},
}};

// "verified_at" is missing here since it is not kept; Allergy::fromJson names it among the dropped
// keys.
const std::array<Field<Allergy>, 8> kAllergyFields{{
    {"allergen", &Allergy::allergen},
    {"reaction", &Allergy::reaction},
    {"severity", &Allergy::severity},
    {"onset_date", &Allergy::onsetDate},
    {"verified", &Allergy::verified},
    {"verified_by", &Allergy::verifiedBy},
    {"verification_notes", &Allergy::verificationNotes},
    {"notes", &Allergy::notes},
}};

// The member types split this table: pressures, rates and saturation are read as integers, while
// temperature, weight, height and bmi take the number reader.
const std::array<Field<VitalSigns>, 10> kVitalSignsFields{{
    {"bp_systolic", &VitalSigns::bpSystolic},
    {"bp_diastolic", &VitalSigns::bpDiastolic},
    {"heart_rate", &VitalSigns::heartRate},
    {"temperature", &VitalSigns::temperature},
    {"respiratory_rate", &VitalSigns::respiratoryRate},
    {"oxygen_saturation", &VitalSigns::oxygenSaturation},
    {"weight", &VitalSigns::weight},
    {"height", &VitalSigns::height},
    {"bmi", &VitalSigns::bmi},
    {"notes", &VitalSigns::notes},
}};

// The result is kept as text, so a value such as "<5" fits, while a bare JSON number there is a
// format error.
const std::array<Field<LabResult>, 9> kLabResultFields{{
    {"test_name", &LabResult::testName},
    {"result_value", &LabResult::resultValue},
    {"result_unit", &LabResult::resultUnit},
    {"reference_range", &LabResult::referenceRange},
    {"abnormal_flag", &LabResult::abnormalFlag},
    {"test_date", &LabResult::testDate},
    {"lab_name", &LabResult::labName},
    {"ordering_provider", &LabResult::orderingProvider},
    {"notes", &LabResult::notes},
}};

const std::array<Field<ImagingReport>, 8> kImagingReportFields{{
    {"study_type", &ImagingReport::studyType},
    {"body_part", &ImagingReport::bodyPart},
    {"report_summary", &ImagingReport::reportSummary},
    {"impression", &ImagingReport::impression},
    {"study_date", &ImagingReport::studyDate},
    {"radiologist", &ImagingReport::radiologist},
    {"facility", &ImagingReport::facility},
    {"notes", &ImagingReport::notes},
}};

const std::array<Field<GeneticResult>, 9> kGeneticResultFields{{
    {"test_name", &GeneticResult::testName},
    {"gene", &GeneticResult::gene},
    {"variant", &GeneticResult::variant},
    {"result", &GeneticResult::result},
    {"clinical_significance", &GeneticResult::clinicalSignificance},
    {"test_date", &GeneticResult::testDate},
    {"lab_name", &GeneticResult::labName},
    {"genetic_counselor", &GeneticResult::geneticCounselor},
    {"notes", &GeneticResult::notes},
}};

// "follow_up_required" is the one flag and goes through flag(), so a 1 from the server counts as
// true.
const std::array<Field<Communication>, 9> kCommunicationFields{{
    {"type", &Communication::type},
    {"direction", &Communication::direction},
    {"subject", &Communication::subject},
    {"content", &Communication::content},
    {"communication_date", &Communication::communicationDate},
    {"provider", &Communication::provider},
    {"follow_up_required", &Communication::followUpRequired},
    {"follow_up_date", &Communication::followUpDate},
    {"notes", &Communication::notes},
}};

} // namespace

Problem Problem::fromJson(const Json &json)
{
    Problem record = readRecord(json, "problem", kProblemFields);
    // The table read turns an absent status into the empty text and so overwrites the member's
    // default; reading the key again tells the cases apart. Without "status" the record ends as
    // "active", while an explicit "" stays empty.
    record.status =
        recordOf(json, "problem").optionalString("status", kAny).value_or(QStringLiteral("active"));
    return record;
}

Json Problem::toJson() const
{
    return writeRecord(*this, kProblemFields);
}

Medication Medication::fromJson(const Json &json)
{
    Medication record = readRecord(json, "medication", kMedicationFields);
    const StrictObject object = recordOf(json, "medication");
    // The fallback depends on the key being absent or null, not on the text being empty:
    // {"medication": ""} keeps "" even if "name" is filled. "name" is looked at, and its type
    // checked, only in this case.
    if (!object.optionalString("medication", kAny))
        record.medication = text(object, "name");
    return record;
}

Json Medication::toJson() const
{
    return writeRecord(*this, kMedicationFields);
}

Allergy Allergy::fromJson(const Json &json)
{
    return readRecord(json, "allergy", kAllergyFields, {"verified_at", "created_at", "updated_at"});
}

Json Allergy::toJson() const
{
    return writeRecord(*this, kAllergyFields);
}

VitalSigns VitalSigns::fromJson(const Json &json)
{
    VitalSigns record = readRecord(json, "vital signs record", kVitalSignsFields);
    // Checked for its type and then dropped; it does not stand in for a missing "bmi".
    recordOf(json, "vital signs record").optionalNumber("calculated_bmi");
    return record;
}

Json VitalSigns::toJson() const
{
    return writeRecord(*this, kVitalSignsFields);
}

LabResult LabResult::fromJson(const Json &json)
{
    return readRecord(json, "lab result", kLabResultFields);
}

Json LabResult::toJson() const
{
    return writeRecord(*this, kLabResultFields);
}

ImagingReport ImagingReport::fromJson(const Json &json)
{
    return readRecord(json, "imaging report", kImagingReportFields);
}

Json ImagingReport::toJson() const
{
    return writeRecord(*this, kImagingReportFields);
}

GeneticResult GeneticResult::fromJson(const Json &json)
{
    return readRecord(json, "genetic result", kGeneticResultFields);
}

Json GeneticResult::toJson() const
{
    return writeRecord(*this, kGeneticResultFields);
}

Communication Communication::fromJson(const Json &json)
{
    return readRecord(json, "communication", kCommunicationFields);
}

Json Communication::toJson() const
{
    return writeRecord(*this, kCommunicationFields);
}

ClinicalSummary ClinicalSummary::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "clinical summary");
    ClinicalSummary summary;
    summary.metrics = opaqueObject(object, "metrics");
    summary.problems = listOf<Problem>(object, "problems");
    summary.medications = listOf<Medication>(object, "medications");
    summary.allergies = listOf<Allergy>(object, "allergies");
    // Null leaves vitals unset, which keeps "no vitals" apart from a record whose measurements are
    // all absent.
    if (!object.isNull("vitals"))
        summary.vitals = VitalSigns::fromJson(object.member("vitals"));
    summary.labResults = listOf<LabResult>(object, "lab_results");
    summary.imagingReports = listOf<ImagingReport>(object, "imaging_reports");
    summary.geneticResults = listOf<GeneticResult>(object, "genetic_results");
    summary.communications = listOf<Communication>(object, "communications");
    summary.alerts = opaqueObject(object, "alerts");
    // Kept in a named variable because items() refers to the object it is called on; looping over
    // a temporary's items would leave that reference dangling.
    const Json texts = opaqueObject(object, "summary_text");
    for (const auto &item : texts.items()) {
        // Null is no text either, so a single null entry rejects the summary.
        if (!item.value().is_string())
            throw FormatException(QStringLiteral("Every summary text must be text"));
        summary.summaryText.insert(QString::fromStdString(item.key()),
                                   QString::fromStdString(item.value().get<std::string>()));
    }
    return summary;
}

Json ClinicalSummary::toJson() const
{
    Json json = Json::object();
    json["metrics"] = metrics;
    json["problems"] = listJson(problems);
    json["medications"] = listJson(medications);
    json["allergies"] = listJson(allergies);
    // The key is written even without vitals, and fromJson reads that null back as unset.
    json["vitals"] = vitals ? vitals->toJson() : Json(nullptr);
    json["lab_results"] = listJson(labResults);
    json["imaging_reports"] = listJson(imagingReports);
    json["genetic_results"] = listJson(geneticResults);
    json["communications"] = listJson(communications);
    json["alerts"] = alerts;
    Json texts = Json::object();
    // QMap iterates by sorted key, so the texts come out in that order and not in the one they
    // arrived in.
    for (auto it = summaryText.cbegin(); it != summaryText.cend(); ++it)
        texts[it.key().toStdString()] = it.value().toStdString();
    json["summary_text"] = std::move(texts);
    return json;
}

} // namespace np
