/*
 * Holds the plain value types of a patient's summary, with one struct for each kind of record and
 * ClinicalSummary gathering them. ClinicalSummary::fromJson builds the whole tree by calling the
 * records' own fromJson, and toJson walks it the same way back. A plain QString stands for a text
 * that falls back to a default, an optional for one whose absence is kept. Nothing here points
 * back into the JSON, so a summary can be copied and outlive its source.
 */
#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The server's condensed view of one patient's record, read-only here.
// Each record is read from a snake_case object: "id" and "patient_id" are
// required integers, text keys must hold text when present ("created_at",
// "updated_at" and the like too, which are then dropped), flags are true
// for JSON true or the number 1 only. Any other shape is a format error.
// toJson writes the record's keys in order, absent values as null.

struct Problem {
    // The zero only serves a record built by hand; fromJson replaces both ids or throws.
    qint64 id = 0;
    qint64 patientId = 0;
    // Empty when the key is absent or null, so a missing name is not an error.
    QString name;
    QString status = QStringLiteral("active"); // when absent or null
    // Kept as the text the server sent. It is not parsed, so a string that is no date passes.
    std::optional<QString> onsetDate;
    std::optional<QString> icdCode;
    std::optional<QString> severity;
    std::optional<QString> notes;

    static Problem fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    // Compares the ids along with the content, and an absent optional differs from one that holds
    // the empty text.
    bool operator==(const Problem &) const = default;
};

// A record from the summary's "medications" list; dose and frequency are free text, not numbers to
// calculate with.
struct Medication {
    qint64 id = 0;
    qint64 patientId = 0;
    QString medication; // "medication", else "name"; written back as "medication"
    std::optional<QString> dose;
    std::optional<QString> route;
    std::optional<QString> frequency;
    std::optional<QString> startDate;
    std::optional<QString> endDate;
    // Anything but true or 1 reads as false, so false can also mean that the server sent no usable
    // value.
    bool active = false;
    std::optional<QString> prescribedBy;
    std::optional<QString> pharmacy;
    std::optional<QString> notes;

    static Medication fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const Medication &) const = default;
};

// The time of verification is not kept: "verified_at" must be text if present, but toJson does not
// write it back.
struct Allergy {
    qint64 id = 0;
    qint64 patientId = 0;
    QString allergen;
    std::optional<QString> reaction;
    std::optional<QString> severity;
    std::optional<QString> onsetDate;
    bool verified = false;
    // Independent of the flag above; nothing checks that a verified allergy names who verified it.
    std::optional<QString> verifiedBy;
    std::optional<QString> verificationNotes;
    std::optional<QString> notes;

    static Allergy fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const Allergy &) const = default;
};

// One set of measurements. Each is optional on its own, so a reader has to test each value before
// using it, even when the record exists.
struct VitalSigns {
    qint64 id = 0;
    qint64 patientId = 0;
    // No range is checked and no unit is stored, here or for the values below.
    std::optional<int> bpSystolic;
    std::optional<int> bpDiastolic;
    std::optional<int> heartRate;
    std::optional<double> temperature; // any JSON number
    std::optional<int> respiratoryRate;
    std::optional<int> oxygenSaturation;
    std::optional<double> weight;
    std::optional<double> height;
    // Taken from "bmi" alone; it is not worked out from weight and height.
    std::optional<double> bmi;
    std::optional<QString> notes;

    static VitalSigns fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const VitalSigns &) const = default;
};

struct LabResult {
    qint64 id = 0;
    qint64 patientId = 0;
    QString testName;
    // Text even when it looks like a number, with its unit held apart in resultUnit.
    std::optional<QString> resultValue;
    std::optional<QString> resultUnit;
    std::optional<QString> referenceRange;
    // Despite the name this is text and not a bool, so its presence alone does not say what the
    // flag is.
    std::optional<QString> abnormalFlag;
    std::optional<QString> testDate;
    std::optional<QString> labName;
    std::optional<QString> orderingProvider;
    std::optional<QString> notes;

    static LabResult fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const LabResult &) const = default;
};

// Only studyType falls back to the empty text; the other fields stay unset when the server leaves
// them null.
struct ImagingReport {
    qint64 id = 0;
    qint64 patientId = 0;
    QString studyType;
    std::optional<QString> bodyPart;
    std::optional<QString> reportSummary;
    std::optional<QString> impression;
    std::optional<QString> studyDate;
    std::optional<QString> radiologist;
    std::optional<QString> facility;
    std::optional<QString> notes;

    static ImagingReport fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const ImagingReport &) const = default;
};

// Same shape as the other records; variant and result are free text, and no field is checked
// against another.
struct GeneticResult {
    qint64 id = 0;
    qint64 patientId = 0;
    QString testName;
    std::optional<QString> gene;
    std::optional<QString> variant;
    std::optional<QString> result;
    std::optional<QString> clinicalSignificance;
    std::optional<QString> testDate;
    std::optional<QString> labName;
    std::optional<QString> geneticCounselor;
    std::optional<QString> notes;

    static GeneticResult fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const GeneticResult &) const = default;
};

struct Communication {
    qint64 id = 0;
    qint64 patientId = 0;
    QString type;
    QString direction;
    std::optional<QString> subject;
    std::optional<QString> content;
    std::optional<QString> communicationDate;
    std::optional<QString> provider;
    // Not tied to followUpDate: the flag may be set without a date, and a date may come without
    // the flag.
    bool followUpRequired = false;
    std::optional<QString> followUpDate;
    std::optional<QString> notes;

    static Communication fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    bool operator==(const Communication &) const = default;
};

struct ClinicalSummary {
    // Opaque here: the dashboard reads the counts "problems", "active_meds",
    // "allergies" and "recent_labs", and each non-empty list of "alerts".
    nlohmann::ordered_json metrics = nlohmann::ordered_json::object();
    QList<Problem> problems;
    QList<Medication> medications;
    QList<Allergy> allergies;
    // Unset when the server sends null. It is a single record, not a list like its neighbours.
    std::optional<VitalSigns> vitals;
    QList<LabResult> labResults;
    QList<ImagingReport> imagingReports;
    QList<GeneticResult> geneticResults;
    QList<Communication> communications;
    // Carried through unchanged, and {} when the server sends null, so readers can rely on an
    // object after fromJson.
    nlohmann::ordered_json alerts = nlohmann::ordered_json::object();
    // Sorted by key; the server's order is not kept.
    QMap<QString, QString> summaryText;

    static ClinicalSummary fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    // Lists compare in order, so the same records in another order make the summaries unequal.
    bool operator==(const ClinicalSummary &) const = default;
};

} // namespace np
