/*
 * Serves a fake clinical record to the tests: fact lists by patient and type, a chart summary, and
 * status changes to single facts. The constructor fills the store from the resource builders in
 * the anonymous namespace, and install() then registers routes whose handlers share ownership of
 * the object. A read passes refuse(), gathers the stored facts (for conditions also those of the
 * patients contract) and filters them by the query. A PUT edits the stored resource in place, so
 * later lists show the change; the summaries are separate documents that it leaves as they are.
 */
#include "tests/support/clinical_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/patients_contract.h"

#include <QDate>
#include <QUrl>

#include <string>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The path segments that get a list route in install(). They are also the inner keys of m_facts,
// so facts stored under another spelling would be kept but not listed by a route.
const char *const kFactTypes[] = {"conditions", "procedures",   "medications",
                                  "allergies",  "observations", "immunizations"};
// The same date as day(0). The two are written separately, so moving one without the other would
// put the encounter's diagnoses on a different day from the newest dated facts.
const char *const kEncounterDay = "2026-01-05";

// The JSON library holds strings as UTF-8, which is what toStdString() produces.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// Reads a field as text without throwing: a missing key, a null and a value that is not an object
// all give an empty string. Other types come back as their JSON text, so a numeric id 7 reads as
// "7" and can be compared with a path segment.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return {};
    return found->is_string() ? QString::fromStdString(found->get<std::string>())
                              : QString::fromStdString(found->dump());
}

// A concept with one coding. Json::array states the list outright, because with braces alone the
// library decides between object and array from the shape of the contents. The system is fixed, so
// numbered codes such as "10003" carry it too.
Json codeable(const std::string &code, const std::string &display)
{
    return {{"coding",
             Json::array({{{"system", "http://snomed.info/sct"}, {"code", code}, {"display", display}}})}};
}

// A coding with a code and nothing else. clinicalStatusOf() and inCategories() read the code back
// from this same path, so the shape has to change in step with them.
Json statusConcept(const std::string &code)
{
    return {{"coding", Json::array({{{"code", code}}})}};
}

// The category as a list of one concept; inCategories() looks at the first entry only.
Json categoryList(const std::string &code)
{
    return Json::array({statusConcept(code)});
}

// Counts back from a fixed date rather than the current one, so the data is the same on whatever
// day the tests run. day(0) is "2026-01-05" and day(30) is "2025-12-06"; a loop with growing
// offsets therefore builds its facts newest first.
std::string day(int daysBack)
{
    return QDate(2026, 1, 5).addDays(-daysBack).toString(Qt::ISODate).toStdString();
}

// A null source or confidence becomes an absent optional, for which tags() writes no entry. With
// nothing given the result still has a "tag" key, holding an empty array.
Json meta(const std::optional<QString> &approval, const char *source, const char *confidence)
{
    return {{"tag", ClinicalContract::tags(
                        approval, source ? std::optional(QString::fromLatin1(source)) : std::nullopt,
                        confidence ? std::optional(QString::fromLatin1(confidence)) : std::nullopt)}};
}

// Builds a condition; null approval, source or confidence leaves out that tag. The keys are
// assigned one by one and ordered_json keeps insertion order, so the serialised document follows
// the order written here.
Json condition(const std::string &id, const std::string &code, const std::string &display,
               const std::string &status, const std::string &category, const std::string &recorded,
               const char *approval, const char *source, const char *confidence)
{
    Json resource = {{"resourceType", "Condition"}, {"id", id}};
    resource["meta"] =
        meta(approval ? std::optional(QString::fromLatin1(approval)) : std::nullopt, source, confidence);
    resource["clinicalStatus"] = statusConcept(status);
    resource["category"] = categoryList(category);
    resource["code"] = codeable(code, display);
    resource["recordedDate"] = recorded;
    return resource;
}

// Twelve names, indexed modulo 12 for the numbered conditions and directly by 0 to 5 for the
// suggested ones. A change of length must be matched by the modulus in longStandingConditions().
const char *const kProblems[] = {"Essential hypertension",
                                 "Type 2 diabetes mellitus",
                                 "Hyperlipidaemia",
                                 "Osteoarthritis of knee",
                                 "Chronic kidney disease stage 2",
                                 "Hypothyroidism",
                                 "Gastro-oesophageal reflux disease",
                                 "Asthma",
                                 "Migraine",
                                 "Obstructive sleep apnoea",
                                 "Atrial fibrillation",
                                 "Gout"};
// Used modulo 7. The isActive filter in list() counts four of the seven as active (three "active"
// and the "recurrence"), which makes 80 of the 140 numbered conditions active.
const char *const kStatuses[] = {"active",   "active",     "active",   "resolved",
                                 "inactive", "recurrence", "remission"};
// Used modulo 4, beside the confidences modulo 5, so a pairing of source and confidence repeats
// after 20 facts.
const char *const kSources[] = {"ambient", "ehr-import", "clinician", "lab-interface"};
const char *const kConfidences[] = {"0.97", "0.91", "0.84", "0.72", "0.65"};

// A patient seen for twenty years: problems, past history, reviews and the
// diagnoses of today's encounter.
QList<Json> longStandingConditions()
{
    // The list ends up with 150 entries: 140 numbered, 6 suggested, 3 encounter diagnoses and 1
    // without an id. Tests that count or page through patient-1 depend on these sizes.
    QList<Json> conditions;
    // The different moduli mix the attributes. For i = 9 the result is "Obstructive sleep apnoea
    // (9)", active, "medical-history", from "ehr-import" with confidence 0.65, recorded on
    // 2025-04-10. Multiples of 9 give 16 history entries against 124 problems, and the number in
    // the display keeps repeated names apart.
    for (int i = 0; i < 140; ++i) {
        const std::string n = std::to_string(i);
        const char *status = kStatuses[i % 7];
        const char *category = i % 9 == 0 ? "medical-history" : "problem-list-item";
        conditions << condition("cond-" + n, "1000" + n, std::string(kProblems[i % 12]) + " (" + n + ")",
                                status, category, day(30 * i), "accepted", kSources[i % 4],
                                kConfidences[i % 5]);
    }
    // Together with the third encounter diagnosis these are the stored conditions that
    // approvalStatus=suggested returns, seven in total. Here i indexes kProblems without a
    // modulus, so the loop must not run past the table.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        conditions << condition("cond-suggested-" + n, "2000" + n, std::string("Suggested ") + kProblems[i],
                                "active", "problem-list-item", day(i), "suggested", "ambient",
                                kConfidences[i % 5]);
    }
    // Two accepted diagnoses and one suggested share the encounter, so encounterId=enc-1 lists
    // three and adding approvalStatus=accepted leaves two.
    Json diagnosis =
        condition("cond-enc-1-dx-1", "38341003", "Hypertensive disorder", "active", "encounter-diagnosis",
                  std::string(kEncounterDay) + "T09:30:00Z", "accepted", "ambient", "0.95");
    // list() compares this whole string with "Encounter/" followed by the requested id, so the
    // literal must agree with todayEncounterId().
    diagnosis["encounter"] = {{"reference", "Encounter/enc-1"}};
    conditions << diagnosis;
    Json second =
        condition("cond-enc-1-dx-2", "44054006", "Diabetes mellitus type 2", "active", "encounter-diagnosis",
                  std::string(kEncounterDay) + "T09:31:00Z", "accepted", "ambient", "0.9");
    second["encounter"] = {{"reference", "Encounter/enc-1"}};
    conditions << second;
    Json suggested = condition("cond-enc-1-dx-3", "195967001", "Asthma", "active", "encounter-diagnosis",
                               std::string(kEncounterDay) + "T09:32:00Z", "suggested", "ambient", "0.61");
    suggested["encounter"] = {{"reference", "Encounter/enc-1"}};
    conditions << suggested;
    // Imported long ago without an identifier: shown, but nothing can act on it.
    Json anonymous = condition("", "73211009", "Diabetes mellitus (imported)", "active", "problem-list-item",
                               "2010-03-01", "accepted", "ehr-import", nullptr);
    // The builder has already written an empty id. The key itself has to go, because fact() and
    // update() decide by its presence whether a resource can be addressed.
    anonymous.erase("id");
    conditions << anonymous;
    return conditions;
}

// Procedures carry a plain "status" and no clinicalStatus. The isActive filter therefore sees them
// as not active: isActive=true lists none of them and isActive=false lists them all.
QList<Json> longStandingProcedures()
{
    const char *const categories[] = {"surgical-procedure", "diagnostic-imaging", "counselling", "procedure"};
    const char *const names[] = {"Appendectomy", "Chest X-ray", "Smoking cessation counselling",
                                 "Colonoscopy"};
    QList<Json> procedures;
    // Multiples of 5 are in progress, which is 7 of the 32; the rest are completed. Dates step
    // back 90 days at a time.
    for (int i = 0; i < 32; ++i) {
        const std::string n = std::to_string(i);
        Json resource = {{"resourceType", "Procedure"}, {"id", "proc-" + n}};
        resource["meta"] = meta(QStringLiteral("accepted"), kSources[i % 4], kConfidences[i % 5]);
        resource["status"] = i % 5 == 0 ? "in-progress" : "completed";
        // A single concept here, not a list as in conditions and observations; inCategories()
        // accepts both forms.
        resource["category"] = codeable(categories[i % 4], categories[i % 4]);
        resource["code"] = codeable("3000" + n, std::string(names[i % 4]) + " " + n);
        resource["performedDateTime"] = day(90 * i) + "T10:00:00Z";
        procedures << resource;
    }
    return procedures;
}

// The dose is passed as JSON so that the caller decides between an integer and a fraction: 10 is
// serialised as 10, while 2.0 stays 2.0. The status is a plain string, which is the field update()
// writes for medications.
Json medication(const std::string &id, const std::string &name, const std::string &status, Json dose,
                const char *unit, const char *route)
{
    Json resource = {{"resourceType", "MedicationStatement"}, {"id", id}};
    resource["meta"] = meta(QStringLiteral("accepted"), "ehr-import", "0.9");
    resource["status"] = status;
    resource["medicationCodeableConcept"] = codeable("4000", name);
    // A null unit leaves the key out altogether instead of writing a null.
    Json quantity = {{"value", std::move(dose)}};
    if (unit)
        quantity["unit"] = unit;
    // The dose sits two lists deep: the first dosage, then its first doseAndRate, then
    // doseQuantity. The route belongs to the dosage itself.
    resource["dosage"] = Json::array({{{"route", codeable("26643006", route)},
                                       {"doseAndRate", Json::array({{{"doseQuantity", quantity}}})}}});
    return resource;
}

// Three medications with fixed ids and doses come first, followed by 45 numbered ones, "med-0" to
// "med-44", for 48 in total.
QList<Json> longStandingMedications()
{
    const char *const names[] = {"Lisinopril", "Metformin",   "Atorvastatin", "Levothyroxine",
                                 "Omeprazole", "Allopurinol", "Apixaban",     "Salbutamol"};
    const char *const statuses[] = {"active", "active", "stopped", "completed", "on-hold", "active"};
    QList<Json> medications;
    medications << medication("med-digoxin", "Digoxin", "active", 0.25, "mg", "Oral");
    medications << medication("med-warfarin", "Warfarin", "active", 2.5, "mg", "Oral");
    // The one medication whose dose has no unit.
    medications << medication("med-vitamin-d", "Vitamin D", "active", 10, nullptr, "Oral");
    // For i = 3 this gives "Levothyroxine 3", completed, 2.0 mg, oral; for i = 1 it gives
    // "Metformin 1", active, 10 mg. Both arms of the dose expression are wrapped in Json, since a
    // plain conditional would convert the integer arm to double and the whole-number doses would
    // lose their integer form.
    for (int i = 0; i < 45; ++i) {
        const std::string n = std::to_string(i);
        medications << medication("med-" + n, std::string(names[i % 8]) + " " + n, statuses[i % 6],
                                  i % 3 == 0 ? Json(0.5 * (i + 1)) : Json(5 * (i % 4 + 1)), "mg",
                                  i % 4 == 0 ? "Inhalation" : "Oral");
    }
    return medications;
}

// Eight allergies, one per substance, so the table is indexed without a modulus. They carry a
// clinicalStatus like conditions, so the isActive filter and update() treat the two types alike.
QList<Json> longStandingAllergies()
{
    const char *const substances[] = {"Penicillin", "Peanut",  "Latex",   "Sulfonamide",
                                      "Shellfish",  "Codeine", "Aspirin", "Iodinated contrast"};
    QList<Json> allergies;
    for (int i = 0; i < 8; ++i) {
        Json resource = {{"resourceType", "AllergyIntolerance"}, {"id", "allergy-" + std::to_string(i)}};
        resource["meta"] = meta(QStringLiteral("accepted"), kSources[i % 4], kConfidences[i % 5]);
        // Resolved for i = 3 and i = 7, active for the other six.
        resource["clinicalStatus"] = statusConcept(i % 4 == 3 ? "resolved" : "active");
        resource["criticality"] = i % 2 ? "low" : "high";
        resource["code"] = codeable("5000" + std::to_string(i), substances[i]);
        allergies << resource;
    }
    return allergies;
}

// Everything but the value, which the caller adds afterwards because its key differs by kind:
// valueString, valueQuantity or valueCodeableConcept.
Json observation(const std::string &id, const char *category, Json code, const std::string &effective)
{
    Json resource = {{"resourceType", "Observation"}, {"id", id}};
    resource["meta"] = meta(QStringLiteral("accepted"), "ehr-import", "0.88");
    resource["status"] = "final";
    resource["category"] = categoryList(category);
    resource["code"] = std::move(code);
    resource["effectiveDateTime"] = effective;
    return resource;
}

// Builds 257 observations: 12 social, 240 vital signs and 5 pharmacogenomic. The category filter
// can separate the three groups, as each has its own category code.
QList<Json> longStandingObservations()
{
    QList<Json> observations;
    const char *const social[] = {"Tobacco smoking status", "Alcohol intake", "Occupation", "Exercise"};
    const char *const socialValues[] = {"Former smoker", "Occasional", "Teacher", "Walks daily"};
    // Name and value use the same index, so "Occupation" is paired with "Teacher". The four topics
    // come round three times, 200 days between neighbouring entries.
    for (int i = 0; i < 12; ++i) {
        Json resource =
            observation("obs.social." + std::to_string(i), "social-history",
                        codeable("6000" + std::to_string(i), social[i % 4]), day(200 * i) + "T08:00:00Z");
        resource["valueString"] = socialValues[i % 4];
        observations << resource;
    }
    // The remainder of i by 4 picks the kind, giving 60 readings of each. Entries are 15 days
    // apart, so readings of one kind are 60 days apart.
    for (int i = 0; i < 240; ++i) {
        const std::string n = std::to_string(i);
        Json resource;
        switch (i % 4) {
        case 0:
            resource = observation("obs.bp." + n, "vital-signs", codeable("85354-9", "Blood pressure"),
                                   day(15 * i) + "T09:05:00Z");
            // Blood pressure is one piece of text, not two quantities: i = 4 gives "122/76 mmHg"
            // and i = 20 gives "118/80 mmHg".
            resource["valueString"] =
                std::to_string(118 + i % 20) + "/" + std::to_string(72 + i % 12) + " mmHg";
            break;
        case 1:
            resource = observation("obs.hr." + n, "vital-signs", codeable("8867-4", "Heart rate"),
                                   day(15 * i) + "T09:05:00Z");
            // An integer value; i = 1 gives 61 and i = 29 gives 89, the highest.
            resource["valueQuantity"] = {{"value", 60 + i % 30}, {"unit", "/min"}};
            break;
        case 2:
            resource = observation("obs.temp." + n, "vital-signs", codeable("8310-5", "Body temperature"),
                                   day(15 * i) + "T09:05:00Z");
            // Dividing by 10.0 keeps the fraction, where an integer division would yield 0 for
            // each remainder. For i = 18 the value is 37.3.
            resource["valueQuantity"] = {{"value", 36.5 + (i % 10) / 10.0}, {"unit", "Cel"}};
            break;
        default:
            resource = observation("obs.weight." + n, "vital-signs", codeable("29463-7", "Body weight"),
                                   day(15 * i) + "T09:05:00Z");
            resource["valueQuantity"] = {{"value", 82.0}, {"unit", "kg"}};
            break;
        }
        observations << resource;
    }
    const char *const genes[] = {"CYP2C19 poor metaboliser", "SLCO1B1 decreased function",
                                 "HLA-B*57:01 negative", "VKORC1 sensitive", "CYP2D6 normal"};
    // The five results share one display name and differ in code; the finding itself is only in
    // valueCodeableConcept.
    for (int i = 0; i < 5; ++i) {
        Json resource = observation("obs.pgx." + std::to_string(i), "personalized-medicine",
                                    codeable("7000" + std::to_string(i), "Pharmacogenomic result"),
                                    day(700 + i) + "T12:00:00Z");
        resource["valueCodeableConcept"] = codeable("pgx", genes[i]);
        observations << resource;
    }
    return observations;
}

// Fifteen doses at steps of 365 days, with a date and no time of day. The calendar day shifts
// across leap years: i = 1 falls on 2025-01-05 and i = 2 on 2024-01-06.
QList<Json> longStandingImmunizations()
{
    const char *const vaccines[] = {"Influenza", "Tetanus, diphtheria", "Pneumococcal", "COVID-19",
                                    "Shingles"};
    QList<Json> immunizations;
    for (int i = 0; i < 15; ++i) {
        Json resource = {{"resourceType", "Immunization"}, {"id", "imm-" + std::to_string(i)}};
        resource["meta"] = meta(QStringLiteral("accepted"), "ehr-import", "0.99");
        // Entries 5 and 11 are "resolved", the other thirteen "completed".
        resource["status"] = i % 6 == 5 ? "resolved" : "completed";
        resource["vaccineCode"] = codeable("8000" + std::to_string(i), vaccines[i % 5]);
        resource["occurrenceDateTime"] = day(365 * i);
        immunizations << resource;
    }
    return immunizations;
}

// A hand-written document, not derived from the stored facts, so a change made through update() or
// setFacts() does not show in it. The constructor gives the same document to both demo patients.
Json fullSummary()
{
    Json summary = Json::object();
    // Literal figures, not counts of the arrays below: "problems" says 12 while two problems are
    // listed.
    summary["metrics"] = {{"problems", 12}, {"active_meds", 9}, {"allergies", 6}, {"recent_labs", 3}};
    summary["problems"] = Json::array({{{"id", 1},
                                        {"patient_id", 1},
                                        {"name", "Essential hypertension"},
                                        {"status", "active"},
                                        {"onset_date", "2012-04-01"},
                                        {"icd_code", "I10"},
                                        {"severity", "moderate"},
                                        {"notes", nullptr}},
                                       {{"id", 2},
                                        {"patient_id", 1},
                                        {"name", "Type 2 diabetes mellitus"},
                                        {"status", nullptr},
                                        {"onset_date", "2015-09-12"},
                                        {"icd_code", "E11.9"},
                                        {"severity", nullptr},
                                        {"notes", "Diet controlled"}}});
    // The two entries differ in shape: the first names the drug under "medication" and has a
    // boolean "active", the second uses "name" and the number 1. A reader of the summary has to
    // cope with both.
    summary["medications"] = Json::array(
        {{{"id", 1},
          {"patient_id", 1},
          {"medication", "Digoxin"},
          {"dose", "0.25 mg"},
          {"route", "Oral"},
          {"frequency", "daily"},
          {"start_date", "2020-01-01"},
          {"active", true}},
         {{"id", 2}, {"patient_id", 1}, {"name", "Metformin"}, {"dose", "500 mg"}, {"active", 1}}});
    summary["allergies"] = Json::array({{{"id", 1},
                                         {"patient_id", 1},
                                         {"allergen", "Penicillin"},
                                         {"reaction", "Hives"},
                                         {"severity", "severe"},
                                         {"verified", true},
                                         {"verified_at", "2020-02-02T10:00:00Z"}}});
    // One object, not a list, mixing integers and fractions. The calculated BMI follows from the
    // other fields: 82.5 / (1.78 * 1.78) is about 26.04.
    summary["vitals"] = {{"id", 1},
                         {"patient_id", 1},
                         {"bp_systolic", 128},
                         {"bp_diastolic", 78},
                         {"heart_rate", 72},
                         {"temperature", 37},
                         {"respiratory_rate", 14},
                         {"oxygen_saturation", 97},
                         {"weight", 82.5},
                         {"height", 178},
                         {"bmi", 26.0},
                         {"calculated_bmi", 26.04}};
    // The second result has no reference range and no abnormal flag; the keys are absent, not
    // null.
    summary["lab_results"] = Json::array({{{"id", 1},
                                           {"patient_id", 1},
                                           {"test_name", "HbA1c"},
                                           {"result_value", "7.1"},
                                           {"result_unit", "%"},
                                           {"reference_range", "4.0-5.6"},
                                           {"abnormal_flag", "H"},
                                           {"test_date", "2025-12-20"}},
                                          {{"id", 2},
                                           {"patient_id", 1},
                                           {"test_name", "eGFR"},
                                           {"result_value", "68"},
                                           {"result_unit", "mL/min/1.73m2"},
                                           {"test_date", "2025-12-20"}}});
    summary["imaging_reports"] = Json::array({{{"id", 1},
                                               {"patient_id", 1},
                                               {"study_type", "Chest X-ray"},
                                               {"body_part", "Chest"},
                                               {"impression", "No acute findings"},
                                               {"study_date", "2024-06-01"}}});
    summary["genetic_results"] = Json::array({{{"id", 1},
                                               {"patient_id", 1},
                                               {"test_name", "Pharmacogenomic panel"},
                                               {"gene", "CYP2C19"},
                                               {"variant", "*2/*2"},
                                               {"clinical_significance", "Poor metaboliser"}}});
    summary["communications"] = Json::array({{{"id", 1},
                                              {"patient_id", 1},
                                              {"type", "letter"},
                                              {"direction", "outbound"},
                                              {"subject", "Lab results"},
                                              {"follow_up_required", 1},
                                              {"follow_up_date", "2026-02-01"}}});
    summary["alerts"] = {{"critical", Json::array({"Digoxin level due"})},
                         {"warnings", Json::array({"HbA1c above target", "Penicillin allergy"})},
                         {"info", Json::array()}};
    summary["summary_text"] = {{"overview", "Long-standing hypertension and type 2 diabetes, stable."},
                               {"plan", "Continue current medications; review in three months."}};
    return summary;
}

// The answer for a patient without a stored summary. Vitals are null and the alerts an empty
// object, and sections such as lab_results and summary_text are missing altogether, so clients
// meet the sparse form of the document too.
Json emptySummary()
{
    return {{"metrics", {{"problems", 0}, {"active_meds", 0}, {"allergies", 0}, {"recent_labs", 0}}},
            {"problems", Json::array()},
            {"medications", Json::array()},
            {"allergies", Json::array()},
            {"vitals", nullptr},
            {"alerts", Json::object()}};
}

// Whether the resource's first category code is one of the comma-separated ones.
bool inCategories(const Json &resource, const QString &categories)
{
    QString code;
    const auto category = resource.find("category");
    if (category != resource.end()) {
        // The category may be a list or a single concept. An empty list falls through as itself,
        // is not an object, and so leaves the code empty.
        const Json &first = category->is_array() && !category->empty() ? category->front() : *category;
        const auto coding = first.is_object() ? first.find("coding") : first.end();
        if (first.is_object() && coding != first.end() && coding->is_array() && !coding->empty())
            code = textOf(coding->front(), "code");
    }
    // The match is exact in case and blanks are not trimmed. "problem-list-item,medical-history"
    // takes in all 140 numbered conditions of patient-1.
    return categories.split(QLatin1Char(',')).contains(code);
}

// Empty for a resource without a clinicalStatus, which the isActive filter in list() then counts
// as not active.
QString clinicalStatusOf(const Json &resource)
{
    const auto status = resource.find("clinicalStatus");
    if (status == resource.end() || !status->is_object() || !status->contains("coding"))
        return {};
    const Json &coding = status->at("coding");
    return coding.is_array() && !coding.empty() ? textOf(coding.front(), "code") : QString();
}

// Finds the approval by the tag's system, not its position. Should several tags have that system,
// the last one wins.
QString approvalOf(const Json &resource)
{
    const auto metaValue = resource.find("meta");
    if (metaValue == resource.end() || !metaValue->is_object() || !metaValue->contains("tag"))
        return {};
    QString approval;
    for (const Json &tag : metaValue->at("tag")) {
        if (tag.is_object() && textOf(tag, "system") == ClinicalContract::tagSystem("approval-status"))
            approval = textOf(tag, "code");
    }
    return approval;
}

// A condition the patients contract holds, as the fact list shows it.
Json conditionFromPatients(const Json &condition)
{
    // The patients contract gives the status as plain text where a fact has a coded concept; an
    // absent or empty one is taken as active.
    const std::string status =
        utf8(textOf(condition, "clinicalStatus").isEmpty() ? QStringLiteral("active")
                                                           : textOf(condition, "clinicalStatus"));
    Json resource = {{"resourceType", "Condition"}, {"id", condition.value("id", Json(""))}};
    resource["meta"] = meta(QStringLiteral("accepted"), "clinician", nullptr);
    resource["clinicalStatus"] = statusConcept(status);
    resource["category"] = categoryList("problem-list-item");
    resource["code"] = {{"coding", Json::array({{{"display", condition.value("display", Json(""))}}})}};
    // Copied only when present, so that the fact has no null onset.
    if (condition.contains("onsetDateTime"))
        resource["onsetDateTime"] = condition.at("onsetDateTime");
    return resource;
}

ContractReply unauthorized()
{
    return ContractReply::error(401, "UNAUTHORIZED", "Authentication required");
}

} // namespace

// The encounter that the three diagnoses in longStandingConditions() refer to; they spell the id
// out, so both places change together.
QString ClinicalContract::todayEncounterId()
{
    return QStringLiteral("enc-1");
}

// The macro has to expand to a string literal, since it is joined to "/fact/" at compile time.
// "approval-status" gives the namespace followed by "/fact/approval-status".
QString ClinicalContract::tagSystem(const char *path)
{
    return QStringLiteral(NP_FACT_TAG_NAMESPACE "/fact/") + QString::fromLatin1(path);
}

// Writes one tag per value present, in the order approval, source, confidence. approvalOf()
// depends on the system written here for the approval.
Json ClinicalContract::tags(const std::optional<QString> &approval, const std::optional<QString> &sourceType,
                            const std::optional<QString> &confidence)
{
    // Starts as an array and not as null, so a resource without tags is serialised with an empty
    // list.
    Json list = Json::array();
    const auto add = [&list](const char *path, const std::optional<QString> &value) {
        if (value)
            list.push_back({{"system", utf8(tagSystem(path))}, {"code", utf8(*value)}});
    };
    add("approval-status", approval);
    add("source-type", sourceType);
    add("source-confidence", confidence);
    return list;
}

// Without a patients contract any patient id is accepted. The pointer is copied rather than moved
// because both m_patients and m_anyPatient are initialised from it. Since m_patients is locked
// before use, the caller must keep that contract alive for as long as its patients should be
// known.
ClinicalContract::ClinicalContract(std::shared_ptr<PatientsContract> patients)
    : m_patients(patients)
    , m_anyPatient(!patients)
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        // Any token that is not empty is accepted until a test calls setTokenHolder().
        if (token.isEmpty())
            return std::nullopt;
        return QStringLiteral("demo-clinician");
    })
{
    // The full chart: the only demo patient with facts of all six types.
    const QString longStanding = QStringLiteral("patient-1");
    setFacts(longStanding, QStringLiteral("conditions"), longStandingConditions());
    setFacts(longStanding, QStringLiteral("procedures"), longStandingProcedures());
    setFacts(longStanding, QStringLiteral("medications"), longStandingMedications());
    setFacts(longStanding, QStringLiteral("allergies"), longStandingAllergies());
    setFacts(longStanding, QStringLiteral("observations"), longStandingObservations());
    setFacts(longStanding, QStringLiteral("immunizations"), longStandingImmunizations());
    m_summaries.insert(longStanding, fullSummary());

    // The sparse chart: one condition and one medication. The other four lists are empty but still
    // answer 200. The "p2-" ids keep lookups by id, which search across patients, from meeting
    // patient-1's facts.
    const QString few = QStringLiteral("patient-2");
    setFacts(few, QStringLiteral("conditions"),
             {condition("p2-cond-1", "239873007", "Osteoarthritis of knee", "active", "problem-list-item",
                        "2025-11-02", "accepted", "clinician", "1.0")});
    setFacts(few, QStringLiteral("medications"),
             {medication("p2-med-1", "Ibuprofen", "active", 400, "mg", "Oral")});
    m_summaries.insert(few, fullSummary());
}

QString ClinicalContract::listPath(const QString &patientId, const QString &factType)
{
    return QStringLiteral("/api/v2/patients/%1/%2").arg(patientId, factType);
}

QString ClinicalContract::summaryPath(const QString &patientId)
{
    return QStringLiteral("/api/v2/patients/%1/summary").arg(patientId);
}

// The id is percent-encoded so that one containing a slash stays a single segment: "a/b" becomes
// "a%2Fb". Both values go into one arg() call, which does not rescan inserted text; a further
// arg() could take the "%2" of an encoded id for a placeholder.
QString ClinicalContract::factPath(const QString &factType, const QString &factId)
{
    return QStringLiteral("/api/v2/facts/%1/%2")
        .arg(factType, QString::fromLatin1(QUrl::toPercentEncoding(factId)));
}

// Must be called on an object already owned by a shared_ptr, as shared_from_this() throws
// otherwise. The handlers capture that pointer and so keep the contract alive for as long as they
// exist.
void ClinicalContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    for (const char *type : kFactTypes) {
        // A QString of its own for each pass, captured by value, so that the handler keeps its
        // type after the loop has ended.
        const QString factType = QString::fromLatin1(type);
        backend.route(
            "GET", QStringLiteral("/api/v2/patients/{patientId}/") + factType,
            [self, factType](const ContractRequest &request) { return self->list(request, factType); });
    }
    backend.route("GET", QStringLiteral("/api/v2/patients/{patientId}/summary"),
                  [self](const ContractRequest &request) { return self->summary(request); });
    // This pattern has no patientId, so refuse() checks the token alone and update() searches by
    // type and id across patients.
    backend.route("PUT", QStringLiteral("/api/v2/facts/{factType}/{factId}"),
                  [self](const ContractRequest &request) { return self->update(request); });
}

// Separate from install(), and not called by installClinicalContract(), so a program that wants
// the control routes has to ask for them. The two prefixes cover the list, summary and fact
// routes.
void ClinicalContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    const QString control = QStringLiteral("/contract-control/clinical");
    installFaultControl(backend, control,
                        {QStringLiteral("/api/v2/patients/"), QStringLiteral("/api/v2/facts/")});
    backend.route("GET", control + QStringLiteral("/facts/{factType}/{factId}"),
                  [self](const ContractRequest &request) {
                      // Reads the store directly and does not go through refuse(), so the fact can
                      // be inspected while the token holder is turning tokens down.
                      const auto found =
                          self->fact(request.pathParameter("factType"), request.pathParameter("factId"));
                      if (!found)
                          return ContractReply::error(404, "FACT_NOT_FOUND", "No such fact");
                      return ContractReply::json(200, *found);
                  });
}

// A holder that returns no value, or an empty function, makes refuse() answer 401.
void ClinicalContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_tokenHolder = std::move(holder);
}

// Replaces the whole list for that patient and type, where addFact() appends; both create the
// entry when there is none yet.
void ClinicalContract::setFacts(const QString &patientId, const QString &factType, QList<Json> resources)
{
    m_facts[patientId][factType] = std::move(resources);
}

void ClinicalContract::addFact(const QString &patientId, const QString &factType, Json resource)
{
    m_facts[patientId][factType].append(std::move(resource));
}

// value() yields an empty list for an unknown patient or type and adds no entry to the store, as
// operator[] would. The caller gets a copy, so editing it leaves the store unchanged.
QList<Json> ClinicalContract::facts(const QString &patientId, const QString &factType) const
{
    return m_facts.value(patientId).value(factType);
}

// Searches the patients one after another and returns a copy of the first match, so ids should be
// unique within a type across patients.
std::optional<Json> ClinicalContract::fact(const QString &factType, const QString &factId) const
{
    for (const auto &lists : m_facts) {
        for (const Json &resource : lists.value(factType)) {
            // The presence test matters because textOf() gives an empty string for a missing id,
            // which would otherwise equal an empty factId.
            if (resource.contains("id") && textOf(resource, "id") == factId)
                return resource;
        }
    }
    return std::nullopt;
}

void ClinicalContract::setSummary(const QString &patientId, Json summary)
{
    m_summaries.insert(patientId, std::move(summary));
}

// Once the patients contract is gone the lock fails and no patient is known, which refuse() turns
// into a 404.
bool ClinicalContract::knows(const QString &patientId) const
{
    if (m_anyPatient)
        return true;
    const auto patients = m_patients.lock();
    return patients && patients->patient(patientId).has_value();
}

// An empty result means the request may go on. The token is checked before the patient, so a
// request without a valid token gets 401 even for an unknown patient.
std::optional<ContractReply> ClinicalContract::refuse(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenHolder || !m_tokenHolder(*token))
        return unauthorized();
    const QString patientId = request.pathParameter("patientId");
    // Skipped when there is no patientId, as on the fact route.
    if (!patientId.isEmpty() && !knows(patientId))
        return ContractReply::error(404, "PATIENT_NOT_FOUND", "Patient not found");
    return std::nullopt;
}

QList<Json> ClinicalContract::listed(const QString &patientId, const QString &factType) const
{
    QList<Json> resources = facts(patientId, factType);
    if (factType == QLatin1String("conditions")) {
        if (const auto patients = m_patients.lock()) {
            // Converted afresh on each call and appended after the stored conditions. They do not
            // enter m_facts, so fact() and update() do not find them.
            for (const Json &condition : patients->conditions(patientId))
                resources << conditionFromPatients(condition);
        }
    }
    return resources;
}

// The filters combine: a resource must pass each one given, and an absent parameter excludes
// nothing. Stored order is kept.
ContractReply ClinicalContract::list(const ContractRequest &request, const QString &factType) const
{
    if (auto refused = refuse(request))
        return *refused;
    const auto category = request.queryValue("category");
    const auto isActive = request.queryValue("isActive");
    const auto approval = request.queryValue("approvalStatus");
    const auto encounterId = request.queryValue("encounterId");
    Json data = Json::array();
    for (const Json &resource : listed(request.pathParameter("patientId"), factType)) {
        if (category && !inCategories(resource, *category))
            continue;
        // Exactly "true" asks for the active facts, and another value asks for the rest.
        // "remission", "resolved", "inactive" and a missing status all count as not active.
        if (isActive) {
            const QString status = clinicalStatusOf(resource).toLower();
            const bool active = status == QLatin1String("active") || status == QLatin1String("recurrence")
                                || status == QLatin1String("relapse");
            if (active != (*isActive == QLatin1String("true")))
                continue;
        }
        // Compared without regard to case. A fact without an approval tag reads as empty and drops
        // out for a named status such as "accepted".
        if (approval && approvalOf(resource).toLower() != approval->toLower())
            continue;
        if (encounterId) {
            const auto encounter = resource.find("encounter");
            if (encounter == resource.end() || !encounter->is_object()
                || textOf(*encounter, "reference") != QStringLiteral("Encounter/") + *encounterId)
                continue;
        }
        data.push_back(resource);
    }
    return ContractReply::json(200, {{"success", true}, {"data", std::move(data)}});
}

ContractReply ClinicalContract::summary(const ContractRequest &request) const
{
    if (auto refused = refuse(request))
        return *refused;
    const QString patientId = request.pathParameter("patientId");
    // A known patient without a stored summary gets the empty one with status 200, not a 404.
    return ContractReply::json(200,
                               {{"success", true}, {"data", m_summaries.value(patientId, emptySummary())}});
}

// Changes one fact's status by action and answers with the changed resource. The current status is
// not consulted, so repeating an action succeeds with the same result.
ContractReply ClinicalContract::update(const ContractRequest &request)
{
    if (auto refused = refuse(request))
        return *refused;
    const QString factType = request.pathParameter("factType");
    const QString factId = request.pathParameter("factId");
    const auto body = request.objectBody();
    // Recorded before the body is checked, so requests answered 400 or 404 are kept as well, with
    // null for a body that is not an object. Requests turned away by refuse() are not recorded.
    m_updates.append({request.path, body.value_or(Json())});
    if (!body || !body->contains("action") || !body->at("action").is_string())
        return ContractReply::error(400, "INVALID_ACTION", "An action is required");
    const std::string action = body->at("action").get<std::string>();
    std::string status;
    // The action decides the new status; only "inactivate" depends on the type. For "med-3" it
    // turns "completed" into "stopped", while a condition would become "inactive".
    if (action == "activate")
        status = "active";
    else if (action == "inactivate")
        status = factType == QLatin1String("medications") ? "stopped" : "inactive";
    else if (action == "resolve")
        status = "resolved";
    else
        return ContractReply::error(400, "INVALID_ACTION", "Unknown action");
    // Iterates by reference, so the edit reaches the stored resource and not a copy, and stops at
    // the first match.
    for (auto &lists : m_facts) {
        auto found = lists.find(factType);
        if (found == lists.end())
            continue;
        for (Json &resource : *found) {
            if (!resource.contains("id") || textOf(resource, "id") != factId)
                continue;
            // These two types hold their status as a coded concept, the others as a plain string.
            // Writing to the wrong field would leave the isActive filter reading the old value.
            if (factType == QLatin1String("conditions") || factType == QLatin1String("allergies"))
                resource["clinicalStatus"] = statusConcept(status);
            else
                resource["status"] = status;
            return ContractReply::json(200, {{"success", true}, {"data", resource}});
        }
    }
    return ContractReply::error(404, "FACT_NOT_FOUND", "No such fact");
}

// Creates the contract with make_shared, which install() needs for shared_from_this(). The routes
// hold their own reference, so the caller may drop the returned pointer, and keeps it only to use
// the test hooks.
std::shared_ptr<ClinicalContract> installClinicalContract(ContractBackend &backend,
                                                          std::shared_ptr<PatientsContract> patients)
{
    auto contract = std::make_shared<ClinicalContract>(std::move(patients));
    contract->install(backend);
    return contract;
}

} // namespace np::test
