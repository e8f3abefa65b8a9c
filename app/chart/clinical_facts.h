#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// One FHIR coding: its code and what it shows ("display", else "text").
struct CodingReference {
    QString code;
    QString display;

    bool operator==(const CodingReference &) const = default;
};

// Where a fact came from, as its "meta" tags say: whether a clinician has
// reviewed it ("suggested", "accepted"), the kind of its source and how
// sure that source was (a decimal number in text).
class FactMeta {
    Q_GADGET
    Q_PROPERTY(QVariant approvalStatus READ approvalStatusValue)
    Q_PROPERTY(QVariant sourceType READ sourceTypeValue)
    Q_PROPERTY(QVariant sourceConfidence READ sourceConfidenceValue)

public:
    std::optional<QString> approvalStatus;
    std::optional<QString> sourceType;
    std::optional<QString> sourceConfidence;

    // Null "meta" or none: nothing known. Anything but an object there is a
    // format error; tags that are not objects, or of another system, are
    // skipped; of two tags of one system the later wins.
    static FactMeta fromResource(const nlohmann::ordered_json &resource);

    bool operator==(const FactMeta &) const = default;

private:
    QVariant approvalStatusValue() const;
    QVariant sourceTypeValue() const;
    QVariant sourceConfidenceValue() const;
};

// The HTTPS origin the backend writes its fact tag systems under, a build
// setting ("https://…", no trailing slash).
QString factTagNamespace();
// The three tag systems: the namespace followed by "/fact/approval-status",
// "/fact/source-type" and "/fact/source-confidence".
QString approvalStatusTagSystem();
QString sourceTypeTagSystem();
QString sourceConfidenceTagSystem();

// Any JSON value as text: a string as it is, an integer in decimal, a real
// in its shortest decimal form that reads back the same (with ".0" when it is
// integral: 37.0), true or false, an object or list as compact JSON, and
// the empty text for null or nothing.
QString jsonValueText(const nlohmann::ordered_json *value);
QString jsonValueText(const nlohmann::ordered_json &value);

// The first coding of a codeable concept; the empty reference for anything
// that is not an object whose "coding" is a non-empty list starting with an
// object.
CodingReference firstCoding(const nlohmann::ordered_json *value);
// An ISO-8601 date, or date and time, in the value's text; none for
// nothing, null or text that is no date. A time without a zone is local;
// one with a zone is kept as its UTC instant.
std::optional<QDateTime> parseFactDate(const nlohmann::ordered_json *value);
// How a date of a fact is written back: extended ISO-8601 with
// milliseconds, "Z" for a UTC instant, no zone for a local time.
QString formatFactDate(const QDateTime &date);

// The six lists a patient's facts come in, as the API names them.
inline constexpr char kConditionsFactType[] = "conditions";
inline constexpr char kProceduresFactType[] = "procedures";
inline constexpr char kMedicationsFactType[] = "medications";
inline constexpr char kAllergiesFactType[] = "allergies";
inline constexpr char kObservationsFactType[] = "observations";
inline constexpr char kImmunizationsFactType[] = "immunizations";
const QStringList &factTypes();
bool isFactType(const QString &factType);

// The facts as the chart reads them: only the few FHIR elements it shows.
// Each reader takes one JSON object (a format error otherwise) and raises a
// format error for the shapes its notes name; anything else it ignores.
struct ConditionFact {
    QString id;
    CodingReference code;
    FactMeta meta;
    QString status;   // clinicalStatus's first code
    QString category; // the first category's first code
    std::optional<QDateTime> recorded;

    static ConditionFact fromJson(const nlohmann::ordered_json &json);
};

struct ProcedureFact {
    QString id;
    CodingReference code;
    FactMeta meta;
    QString status;
    std::optional<QDateTime> date; // performedDateTime, else performedPeriod.start
    QString category;              // one concept, not a list

    static ProcedureFact fromJson(const nlohmann::ordered_json &json);
};

struct MedicationFact {
    QString id;
    CodingReference code; // medicationCodeableConcept
    FactMeta meta;
    QString status;
    // From the first dosage: its route's display, and the dose quantity's
    // value and unit. The first dosage must be an object, its doseAndRate a
    // list and that list's first entry an object.
    QString route;
    std::optional<double> dose;
    std::optional<QString> unit;

    static MedicationFact fromJson(const nlohmann::ordered_json &json);
};

struct AllergyFact {
    QString id;
    CodingReference code;
    FactMeta meta;
    QString status; // clinicalStatus's first code
    QString criticality;

    static AllergyFact fromJson(const nlohmann::ordered_json &json);
};

struct ObservationFact {
    QString id;
    CodingReference code;
    FactMeta meta;
    std::optional<QDateTime> effective; // effectiveDateTime, else effectivePeriod.start
    // valueQuantity's value and unit, else valueString, else the display
    // of valueCodeableConcept, else empty.
    QString value;

    static ObservationFact fromJson(const nlohmann::ordered_json &json);
};

struct ImmunizationFact {
    QString id;
    CodingReference code; // vaccineCode
    FactMeta meta;
    QString status;

    static ImmunizationFact fromJson(const nlohmann::ordered_json &json);
};

} // namespace np

Q_DECLARE_METATYPE(np::FactMeta)
