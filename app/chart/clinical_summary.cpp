#include "app/chart/clinical_summary.h"

#include "foundation/format_exception.h"
#include "foundation/strict_object.h"

namespace np {
namespace {

using Json = nlohmann::ordered_json;
constexpr qsizetype kAny = StrictObject::unlimited;

StrictObject recordOf(const Json &json, const char *what)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("A %1 must be an object").arg(QLatin1String(what)));
    return StrictObject::lenient(json, QString::fromLatin1(what));
}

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
    for (const std::string_view key : keys)
        object.optionalString(key, kAny);
}

bool flag(const StrictObject &object, std::string_view key)
{
    const Json &value = object.member(key);
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number() && value.get<double>() == 1.0;
}

Json orNull(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

template<typename T>
Json orNull(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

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
    if (object.isNull(key))
        return records;
    const Json &list = object.array(key, kAny);
    records.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        records.append(Record::fromJson(element));
    return records;
}

template<typename Record>
Json listJson(const QList<Record> &records)
{
    Json list = Json::array();
    for (const Record &record : records)
        list.push_back(record.toJson());
    return list;
}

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

} // namespace

Problem Problem::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "problem");
    Problem record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.name = text(object, "name");
    record.status = object.optionalString("status", kAny).value_or(QStringLiteral("active"));
    record.onsetDate = optionalText(object, "onset_date");
    record.icdCode = optionalText(object, "icd_code");
    record.severity = optionalText(object, "severity");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json Problem::toJson() const
{
    Json json = ids(id, patientId);
    json["name"] = name.toStdString();
    json["status"] = status.toStdString();
    json["onset_date"] = orNull(onsetDate);
    json["icd_code"] = orNull(icdCode);
    json["severity"] = orNull(severity);
    json["notes"] = orNull(notes);
    return json;
}

Medication Medication::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "medication");
    Medication record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    const auto named = object.optionalString("medication", kAny);
    record.medication = named ? *named : text(object, "name");
    record.dose = optionalText(object, "dose");
    record.route = optionalText(object, "route");
    record.frequency = optionalText(object, "frequency");
    record.startDate = optionalText(object, "start_date");
    record.endDate = optionalText(object, "end_date");
    record.active = flag(object, "active");
    record.prescribedBy = optionalText(object, "prescribed_by");
    record.pharmacy = optionalText(object, "pharmacy");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json Medication::toJson() const
{
    Json json = ids(id, patientId);
    json["medication"] = medication.toStdString();
    json["dose"] = orNull(dose);
    json["route"] = orNull(route);
    json["frequency"] = orNull(frequency);
    json["start_date"] = orNull(startDate);
    json["end_date"] = orNull(endDate);
    json["active"] = active;
    json["prescribed_by"] = orNull(prescribedBy);
    json["pharmacy"] = orNull(pharmacy);
    json["notes"] = orNull(notes);
    return json;
}

Allergy Allergy::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "allergy");
    Allergy record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.allergen = text(object, "allergen");
    record.reaction = optionalText(object, "reaction");
    record.severity = optionalText(object, "severity");
    record.onsetDate = optionalText(object, "onset_date");
    record.verified = flag(object, "verified");
    record.verifiedBy = optionalText(object, "verified_by");
    record.verificationNotes = optionalText(object, "verification_notes");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"verified_at", "created_at", "updated_at"});
    return record;
}

Json Allergy::toJson() const
{
    Json json = ids(id, patientId);
    json["allergen"] = allergen.toStdString();
    json["reaction"] = orNull(reaction);
    json["severity"] = orNull(severity);
    json["onset_date"] = orNull(onsetDate);
    json["verified"] = verified;
    json["verified_by"] = orNull(verifiedBy);
    json["verification_notes"] = orNull(verificationNotes);
    json["notes"] = orNull(notes);
    return json;
}

VitalSigns VitalSigns::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "vital signs record");
    VitalSigns record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.bpSystolic = object.optionalInteger("bp_systolic");
    record.bpDiastolic = object.optionalInteger("bp_diastolic");
    record.heartRate = object.optionalInteger("heart_rate");
    record.temperature = object.optionalNumber("temperature");
    record.respiratoryRate = object.optionalInteger("respiratory_rate");
    record.oxygenSaturation = object.optionalInteger("oxygen_saturation");
    record.weight = object.optionalNumber("weight");
    record.height = object.optionalNumber("height");
    record.bmi = object.optionalNumber("bmi");
    record.notes = optionalText(object, "notes");
    object.optionalNumber("calculated_bmi");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json VitalSigns::toJson() const
{
    Json json = ids(id, patientId);
    json["bp_systolic"] = orNull(bpSystolic);
    json["bp_diastolic"] = orNull(bpDiastolic);
    json["heart_rate"] = orNull(heartRate);
    json["temperature"] = orNull(temperature);
    json["respiratory_rate"] = orNull(respiratoryRate);
    json["oxygen_saturation"] = orNull(oxygenSaturation);
    json["weight"] = orNull(weight);
    json["height"] = orNull(height);
    json["bmi"] = orNull(bmi);
    json["notes"] = orNull(notes);
    return json;
}

LabResult LabResult::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "lab result");
    LabResult record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.testName = text(object, "test_name");
    record.resultValue = optionalText(object, "result_value");
    record.resultUnit = optionalText(object, "result_unit");
    record.referenceRange = optionalText(object, "reference_range");
    record.abnormalFlag = optionalText(object, "abnormal_flag");
    record.testDate = optionalText(object, "test_date");
    record.labName = optionalText(object, "lab_name");
    record.orderingProvider = optionalText(object, "ordering_provider");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json LabResult::toJson() const
{
    Json json = ids(id, patientId);
    json["test_name"] = testName.toStdString();
    json["result_value"] = orNull(resultValue);
    json["result_unit"] = orNull(resultUnit);
    json["reference_range"] = orNull(referenceRange);
    json["abnormal_flag"] = orNull(abnormalFlag);
    json["test_date"] = orNull(testDate);
    json["lab_name"] = orNull(labName);
    json["ordering_provider"] = orNull(orderingProvider);
    json["notes"] = orNull(notes);
    return json;
}

ImagingReport ImagingReport::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "imaging report");
    ImagingReport record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.studyType = text(object, "study_type");
    record.bodyPart = optionalText(object, "body_part");
    record.reportSummary = optionalText(object, "report_summary");
    record.impression = optionalText(object, "impression");
    record.studyDate = optionalText(object, "study_date");
    record.radiologist = optionalText(object, "radiologist");
    record.facility = optionalText(object, "facility");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json ImagingReport::toJson() const
{
    Json json = ids(id, patientId);
    json["study_type"] = studyType.toStdString();
    json["body_part"] = orNull(bodyPart);
    json["report_summary"] = orNull(reportSummary);
    json["impression"] = orNull(impression);
    json["study_date"] = orNull(studyDate);
    json["radiologist"] = orNull(radiologist);
    json["facility"] = orNull(facility);
    json["notes"] = orNull(notes);
    return json;
}

GeneticResult GeneticResult::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "genetic result");
    GeneticResult record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.testName = text(object, "test_name");
    record.gene = optionalText(object, "gene");
    record.variant = optionalText(object, "variant");
    record.result = optionalText(object, "result");
    record.clinicalSignificance = optionalText(object, "clinical_significance");
    record.testDate = optionalText(object, "test_date");
    record.labName = optionalText(object, "lab_name");
    record.geneticCounselor = optionalText(object, "genetic_counselor");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json GeneticResult::toJson() const
{
    Json json = ids(id, patientId);
    json["test_name"] = testName.toStdString();
    json["gene"] = orNull(gene);
    json["variant"] = orNull(variant);
    json["result"] = orNull(result);
    json["clinical_significance"] = orNull(clinicalSignificance);
    json["test_date"] = orNull(testDate);
    json["lab_name"] = orNull(labName);
    json["genetic_counselor"] = orNull(geneticCounselor);
    json["notes"] = orNull(notes);
    return json;
}

Communication Communication::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "communication");
    Communication record;
    record.id = object.int64("id");
    record.patientId = object.int64("patient_id");
    record.type = text(object, "type");
    record.direction = text(object, "direction");
    record.subject = optionalText(object, "subject");
    record.content = optionalText(object, "content");
    record.communicationDate = optionalText(object, "communication_date");
    record.provider = optionalText(object, "provider");
    record.followUpRequired = flag(object, "follow_up_required");
    record.followUpDate = optionalText(object, "follow_up_date");
    record.notes = optionalText(object, "notes");
    checkDropped(object, {"created_at", "updated_at"});
    return record;
}

Json Communication::toJson() const
{
    Json json = ids(id, patientId);
    json["type"] = type.toStdString();
    json["direction"] = direction.toStdString();
    json["subject"] = orNull(subject);
    json["content"] = orNull(content);
    json["communication_date"] = orNull(communicationDate);
    json["provider"] = orNull(provider);
    json["follow_up_required"] = followUpRequired;
    json["follow_up_date"] = orNull(followUpDate);
    json["notes"] = orNull(notes);
    return json;
}

ClinicalSummary ClinicalSummary::fromJson(const Json &json)
{
    const StrictObject object = recordOf(json, "clinical summary");
    ClinicalSummary summary;
    summary.metrics = opaqueObject(object, "metrics");
    summary.problems = listOf<Problem>(object, "problems");
    summary.medications = listOf<Medication>(object, "medications");
    summary.allergies = listOf<Allergy>(object, "allergies");
    if (!object.isNull("vitals"))
        summary.vitals = VitalSigns::fromJson(object.member("vitals"));
    summary.labResults = listOf<LabResult>(object, "lab_results");
    summary.imagingReports = listOf<ImagingReport>(object, "imaging_reports");
    summary.geneticResults = listOf<GeneticResult>(object, "genetic_results");
    summary.communications = listOf<Communication>(object, "communications");
    summary.alerts = opaqueObject(object, "alerts");
    const Json texts = opaqueObject(object, "summary_text");
    for (const auto &item : texts.items()) {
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
    json["vitals"] = vitals ? vitals->toJson() : Json(nullptr);
    json["lab_results"] = listJson(labResults);
    json["imaging_reports"] = listJson(imagingReports);
    json["genetic_results"] = listJson(geneticResults);
    json["communications"] = listJson(communications);
    json["alerts"] = alerts;
    Json texts = Json::object();
    for (auto it = summaryText.cbegin(); it != summaryText.cend(); ++it)
        texts[it.key().toStdString()] = it.value().toStdString();
    json["summary_text"] = std::move(texts);
    return json;
}

} // namespace np
