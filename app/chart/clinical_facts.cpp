/*
 * Reads FHIR-shaped JSON resources into the chart's fact structs. Each fact's fromJson() insists
 * on an object, then gathers its fields through small helpers built on member(), which yields a
 * null pointer for a missing key. Missing values become empty strings or empty optionals, whereas
 * a wrong shape in certain places, such as meta, its tag list or the first dosage, throws
 * FormatException and yields no fact. jsonValueText() is the common route from a JSON value to
 * text, so a numeric id reads as its digits.
 */
#include "app/chart/clinical_facts.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"

#include <QLocale>

#include <cmath>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// The result points into the given object and is valid only while that object lives unchanged. A
// non-object gives a null pointer instead of throwing, so callers can look up a key without
// testing the type first.
const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Treats an explicit JSON null like a missing key, which a null-pointer test on member() alone
// would not.
bool isAbsent(const Json *value)
{
    return value == nullptr || value->is_null();
}

void requireObject(const Json &json, const char *what)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("A %1 must be an object").arg(QLatin1String(what)));
}

QString realText(double value)
{
    // Infinity and NaN leave early; their text has neither a point nor an "e", so "inf" would
    // otherwise become "inf.0".
    if (!std::isfinite(value))
        return QString::number(value);
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Keeps a real recognisable as one: 5.0 is first written as "5" and becomes "5.0", while 0.1
    // and 1e+20 stay as they are.
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += QStringLiteral(".0");
    return text;
}

QString textAt(const Json &object, const char *key)
{
    return jsonValueText(member(object, key));
}

// Unlike textAt(), this keeps a missing or null value apart from an empty string, which is
// returned as present.
std::optional<QString> optionalTextAt(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (isAbsent(value))
        return std::nullopt;
    return jsonValueText(*value);
}

CodingReference codingAt(const Json &object, const char *key)
{
    return firstCoding(member(object, key));
}

// A date of the resource itself, else the start of its period.
std::optional<QDateTime> dateOrPeriodStart(const Json &object, const char *dateKey, const char *periodKey)
{
    // A date that is present settles the result even if it does not parse; the period is consulted
    // only when the date is missing or null.
    if (const Json *date = member(object, dateKey); !isAbsent(date))
        return parseFactDate(date);
    const Json *period = member(object, periodKey);
    if (period == nullptr || !period->is_object())
        return std::nullopt;
    return parseFactDate(member(*period, "start"));
}

std::optional<double> doseOf(const Json &quantity)
{
    const Json *value = member(quantity, "value");
    if (isAbsent(value))
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    bool ok = false;
    const double parsed = jsonValueText(*value).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return std::nullopt;
    return parsed;
}

} // namespace

// The macro has to expand to a string literal, since QStringLiteral works at compile time. The
// three tag systems are built on it, and FactMeta::fromResource() compares them exactly, so
// changing it changes which tags are recognised.
QString factTagNamespace()
{
    return QStringLiteral(NP_FACT_TAG_NAMESPACE);
}

QString approvalStatusTagSystem()
{
    return factTagNamespace() + QStringLiteral("/fact/approval-status");
}

QString sourceTypeTagSystem()
{
    return factTagNamespace() + QStringLiteral("/fact/source-type");
}

QString sourceConfidenceTagSystem()
{
    return factTagNamespace() + QStringLiteral("/fact/source-confidence");
}

QString jsonValueText(const Json *value)
{
    return value == nullptr ? QString() : jsonValueText(*value);
}

QString jsonValueText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // Kept apart from the signed case because values above 9223372036854775807 do not fit qint64:
    // 18446744073709551615 would read as -1.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return realText(value.get<double>());
    // Objects and arrays end here and become their compact JSON text.
    default:
        return QString::fromStdString(value.dump());
    }
}

// Looks only at the first entry of "coding". A value without a usable entry gives an empty
// reference, not an exception.
CodingReference firstCoding(const Json *value)
{
    if (value == nullptr || !value->is_object())
        return {};
    const Json *coding = member(*value, "coding");
    if (coding == nullptr || !coding->is_array() || coding->empty() || !coding->front().is_object())
        return {};
    const Json &first = coding->front();
    CodingReference reference;
    reference.code = textAt(first, "code");
    const Json *display = member(first, "display");
    // The fallback applies when "display" is missing or null; an empty display string is kept.
    reference.display = isAbsent(display) ? textAt(first, "text") : jsonValueText(*display);
    return reference;
}

// The value becomes text before parsing, so a bare number such as 2024 reaches the parser as
// "2024".
std::optional<QDateTime> parseFactDate(const Json *value)
{
    if (isAbsent(value))
        return std::nullopt;
    return tryParseLenientDateTime(jsonValueText(*value));
}

QString formatFactDate(const QDateTime &date)
{
    return formatLenientDateTime(date);
}

const QStringList &factTypes()
{
    static const QStringList types{
        QString::fromLatin1(kConditionsFactType),   QString::fromLatin1(kProceduresFactType),
        QString::fromLatin1(kMedicationsFactType),  QString::fromLatin1(kAllergiesFactType),
        QString::fromLatin1(kObservationsFactType), QString::fromLatin1(kImmunizationsFactType)};
    return types;
}

// The match is exact, including case.
bool isFactType(const QString &factType)
{
    return factTypes().contains(factType);
}

// Absent meta or tags are normal and leave the optionals empty, but another shape throws, which
// also makes the calling fromJson() fail.
FactMeta FactMeta::fromResource(const Json &resource)
{
    FactMeta meta;
    const Json *metaValue = member(resource, "meta");
    if (isAbsent(metaValue))
        return meta;
    if (!metaValue->is_object())
        throw FormatException(QStringLiteral("A fact's meta must be an object"));
    const Json *tags = member(*metaValue, "tag");
    if (isAbsent(tags))
        return meta;
    if (!tags->is_array())
        throw FormatException(QStringLiteral("A fact's meta tags must be a list"));
    const QString approval = approvalStatusTagSystem();
    const QString sourceType = sourceTypeTagSystem();
    const QString confidence = sourceConfidenceTagSystem();
    for (const Json &tag : *tags) {
        if (!tag.is_object())
            continue;
        const QString system = textAt(tag, "system");
        // Picks the field that the tag's system belongs to; other systems give a null pointer and
        // are skipped. When two tags share a system the later one wins, even if it has neither
        // display nor code and so empties the field.
        std::optional<QString> *target = system == approval     ? &meta.approvalStatus
                                         : system == sourceType ? &meta.sourceType
                                         : system == confidence ? &meta.sourceConfidence
                                                                : nullptr;
        if (target == nullptr)
            continue;
        const Json *display = member(tag, "display");
        *target = isAbsent(display) ? optionalTextAt(tag, "code") : std::optional(jsonValueText(*display));
    }
    return meta;
}

// An unset status becomes an invalid QVariant, so callers can tell it from an empty string.
QVariant FactMeta::approvalStatusValue() const
{
    return approvalStatus ? QVariant(*approvalStatus) : QVariant();
}

QVariant FactMeta::sourceTypeValue() const
{
    return sourceType ? QVariant(*sourceType) : QVariant();
}

QVariant FactMeta::sourceConfidenceValue() const
{
    return sourceConfidence ? QVariant(*sourceConfidence) : QVariant();
}

ConditionFact ConditionFact::fromJson(const Json &json)
{
    requireObject(json, "condition");
    ConditionFact fact;
    fact.id = textAt(json, "id");
    fact.code = codingAt(json, "code");
    fact.meta = FactMeta::fromResource(json);
    fact.status = codingAt(json, "clinicalStatus").code;
    // A condition's category is a list of concepts, of which the first is used; ProcedureFact
    // reads its category as a single concept.
    if (const Json *category = member(json, "category");
        category != nullptr && category->is_array() && !category->empty())
        fact.category = firstCoding(&category->front()).code;
    fact.recorded = parseFactDate(member(json, "recordedDate"));
    return fact;
}

ProcedureFact ProcedureFact::fromJson(const Json &json)
{
    requireObject(json, "procedure");
    ProcedureFact fact;
    fact.id = textAt(json, "id");
    fact.code = codingAt(json, "code");
    fact.meta = FactMeta::fromResource(json);
    fact.status = textAt(json, "status");
    fact.date = dateOrPeriodStart(json, "performedDateTime", "performedPeriod");
    fact.category = codingAt(json, "category").code;
    return fact;
}

// The identifying fields are filled first, so each early return still hands back a usable fact
// without a dose. Only the first dosage and its first doseAndRate are read.
MedicationFact MedicationFact::fromJson(const Json &json)
{
    requireObject(json, "medication");
    MedicationFact fact;
    fact.id = textAt(json, "id");
    fact.code = codingAt(json, "medicationCodeableConcept");
    fact.meta = FactMeta::fromResource(json);
    fact.status = textAt(json, "status");
    const Json *dosages = member(json, "dosage");
    // A missing, empty or non-list dosage counts as none, whereas a first entry that is not an
    // object throws.
    if (dosages == nullptr || !dosages->is_array() || dosages->empty())
        return fact;
    const Json &dosage = dosages->front();
    requireObject(dosage, "medication's first dosage");
    if (const Json *route = member(dosage, "route"); !isAbsent(route)) {
        requireObject(*route, "dosage route");
        fact.route = firstCoding(route).display;
    }
    const Json *doseAndRate = member(dosage, "doseAndRate");
    if (isAbsent(doseAndRate))
        return fact;
    if (!doseAndRate->is_array())
        throw FormatException(QStringLiteral("A dosage's doseAndRate must be a list"));
    if (doseAndRate->empty())
        return fact;
    requireObject(doseAndRate->front(), "dosage's first doseAndRate");
    const Json *quantity = member(doseAndRate->front(), "doseQuantity");
    if (isAbsent(quantity))
        return fact;
    requireObject(*quantity, "dose quantity");
    // Dose and unit are read independently: a value of "two" with unit "mg" leaves the dose empty
    // but keeps "mg".
    fact.dose = doseOf(*quantity);
    fact.unit = optionalTextAt(*quantity, "unit");
    return fact;
}

AllergyFact AllergyFact::fromJson(const Json &json)
{
    requireObject(json, "allergy");
    AllergyFact fact;
    fact.id = textAt(json, "id");
    fact.code = codingAt(json, "code");
    fact.meta = FactMeta::fromResource(json);
    fact.status = codingAt(json, "clinicalStatus").code;
    fact.criticality = textAt(json, "criticality");
    return fact;
}

// The first usable form of value wins, in the order quantity, string, coded concept. A
// valueQuantity that is not an object falls through to the next form, but an empty object still
// counts and gives an empty value.
ObservationFact ObservationFact::fromJson(const Json &json)
{
    requireObject(json, "observation");
    ObservationFact fact;
    fact.id = textAt(json, "id");
    fact.code = codingAt(json, "code");
    fact.meta = FactMeta::fromResource(json);
    fact.effective = dateOrPeriodStart(json, "effectiveDateTime", "effectivePeriod");
    if (const Json *quantity = member(json, "valueQuantity"); quantity != nullptr && quantity->is_object()) {
        QString value = textAt(*quantity, "value");
        const QString unit = textAt(*quantity, "unit");
        if (!unit.isEmpty())
            value += u' ' + unit;
        // 5.4 with "mg" reads "5.4 mg"; with no value the text would be " mg", and trimming leaves
        // "mg".
        fact.value = value.trimmed();
    } else if (const Json *text = member(json, "valueString"); !isAbsent(text)) {
        fact.value = jsonValueText(*text);
    } else if (const Json *codeable = member(json, "valueCodeableConcept"); !isAbsent(codeable)) {
        fact.value = firstCoding(codeable).display;
    }
    return fact;
}

ImmunizationFact ImmunizationFact::fromJson(const Json &json)
{
    requireObject(json, "immunization");
    ImmunizationFact fact;
    fact.id = textAt(json, "id");
    // Immunizations carry their coding under "vaccineCode"; if it is missing or malformed the code
    // stays empty and the fact is still returned.
    fact.code = codingAt(json, "vaccineCode");
    fact.meta = FactMeta::fromResource(json);
    fact.status = textAt(json, "status");
    return fact;
}

} // namespace np
