/*
 * Turns a patient's fact lists into the rows that the medical sections show. loadMedicalSections
 * awaits the lists one after another from a FactService, then sectionsOf packs them into a
 * MedicalFacts and hands it to MedicalSections::fromFacts, which does the splitting,
 * deduplicating, sorting and counting without any fetching of its own. Each kind of fact has a row
 * builder that starts from commonRow and adds the keys of its section. While sorting, conditions
 * are handled through pointers into the MedicalFacts, so that object has to stay alive and
 * unchanged until the rows are built.
 */
#include "app/chart/medical_sections.h"

#include "app/chart/fact_service.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace np {
namespace {

// Keys shared by every row, so rows share their key texts.
const QString kFactId = QStringLiteral("factId");
const QString kFactType = QStringLiteral("factType");
const QString kMeta = QStringLiteral("meta");
const QString kApprovalStatus = QStringLiteral("approvalStatus");
const QString kMetaText = QStringLiteral("metaText");
const QString kDiagnosisName = QStringLiteral("diagnosis_name");
const QString kStatus = QStringLiteral("status");
const QString kCategory = QStringLiteral("category");
const QString kRecorded = QStringLiteral("recorded");
const QString kName = QStringLiteral("name");
const QString kDosage = QStringLiteral("dosage");
const QString kRoute = QStringLiteral("route");
const QString kDescription = QStringLiteral("description");
const QString kDate = QStringLiteral("date");
const QString kTitle = QStringLiteral("title");
const QString kSubstance = QStringLiteral("substance");
const QString kSeverity = QStringLiteral("severity");
const QString kValue = QStringLiteral("value");
const QString kBloodPressure = QStringLiteral("blood_pressure");
const QString kDateTime = QStringLiteral("date_time");

const QString kConditions = QString::fromLatin1(kConditionsFactType);
const QString kProcedures = QString::fromLatin1(kProceduresFactType);
const QString kMedications = QString::fromLatin1(kMedicationsFactType);
const QString kAllergies = QString::fromLatin1(kAllergiesFactType);
const QString kObservations = QString::fromLatin1(kObservationsFactType);
const QString kImmunizations = QString::fromLatin1(kImmunizationsFactType);

// Gives a valid QVariant that holds a null pointer, not an invalid QVariant. A key without data
// therefore stays in the row with an explicit null, which QML sees as null and not as undefined.
QVariant nullValue()
{
    return QVariant::fromValue(nullptr);
}

QVariant dateValue(const std::optional<QDateTime> &date)
{
    return date ? QVariant(formatFactDate(*date)) : nullValue();
}

// Builds the part every row shares. The approval status is lowercased for comparing, and a missing
// or empty one counts as "suggested", while metaText keeps the text as received. With approval
// "Accepted", no source type and confidence "0.9", approvalStatus is "accepted" and metaText is
// "Accepted • 0.9".
MedicalRow commonRow(const QString &factId, const QString &factType, const FactMeta &meta)
{
    MedicalRow row;
    row.insert(kFactId, factId);
    row.insert(kFactType, factType);
    row.insert(kMeta, QVariant::fromValue(meta));
    const bool hasApproval = meta.approvalStatus && !meta.approvalStatus->isEmpty();
    row.insert(kApprovalStatus, hasApproval ? meta.approvalStatus->toLower() : QStringLiteral("suggested"));
    QStringList parts;
    // The loop walks over pointers to the optionals, so no text is copied just to be tested. The
    // order of this list is the order in the joined text, and absent or empty parts drop out
    // together with their separator.
    for (const auto *part : {&meta.approvalStatus, &meta.sourceType, &meta.sourceConfidence}) {
        if (*part && !(*part)->isEmpty())
            parts << **part;
    }
    row.insert(kMetaText, parts.isEmpty() ? nullValue() : QVariant(parts.join(QStringLiteral(" \u2022 "))));
    return row;
}

MedicalRow conditionRow(const ConditionFact &fact)
{
    MedicalRow row = commonRow(fact.id, kConditions, fact.meta);
    row.insert(kDiagnosisName, fact.code.display);
    row.insert(kStatus, fact.status);
    row.insert(kCategory, fact.category);
    row.insert(kRecorded, dateValue(fact.recorded));
    return row;
}

// The dose as received: its shortest decimal form, never rounded.
QVariant dosageOf(const MedicationFact &fact)
{
    if (!fact.dose)
        return nullValue();
    // QString::number ignores the user's locale, so the decimal separator is a point everywhere.
    // Trimming removes the space left when there is no unit: 2.5 with "mg" gives "2.5 mg", 2.5
    // alone gives "2.5".
    const QString dose = QString::number(*fact.dose, 'g', QLocale::FloatingPointShortest);
    return (dose + u' ' + fact.unit.value_or(QString())).trimmed();
}

MedicalRow medicationRow(const MedicationFact &fact)
{
    MedicalRow row = commonRow(fact.id, kMedications, fact.meta);
    row.insert(kName, fact.code.display);
    row.insert(kDosage, dosageOf(fact));
    row.insert(kRoute, fact.route.isEmpty() ? nullValue() : QVariant(fact.route));
    row.insert(kStatus, fact.status);
    return row;
}

MedicalRow surgicalRow(const ProcedureFact &fact)
{
    MedicalRow row = commonRow(fact.id, kProcedures, fact.meta);
    row.insert(kDescription, fact.code.display);
    row.insert(kDate, dateValue(fact.date));
    row.insert(kStatus, fact.status);
    return row;
}

// Carries the same data as surgicalRow but puts the name under "title" instead of "description". A
// procedure that belongs to both sections gets one row of each shape.
MedicalRow imagingRow(const ProcedureFact &fact)
{
    MedicalRow row = commonRow(fact.id, kProcedures, fact.meta);
    row.insert(kTitle, fact.code.display);
    row.insert(kDate, dateValue(fact.date));
    row.insert(kStatus, fact.status);
    return row;
}

MedicalRow allergyRow(const AllergyFact &fact)
{
    MedicalRow row = commonRow(fact.id, kAllergies, fact.meta);
    row.insert(kSubstance, fact.code.display);
    row.insert(kStatus, fact.status);
    row.insert(kSeverity, fact.criticality);
    return row;
}

MedicalRow socialHistoryRow(const ObservationFact &fact)
{
    MedicalRow row = commonRow(fact.id, kObservations, fact.meta);
    row.insert(kTitle, fact.code.display);
    row.insert(kValue, fact.value);
    return row;
}

MedicalRow vitalSignRow(const ObservationFact &fact)
{
    MedicalRow row = commonRow(fact.id, kObservations, fact.meta);
    // The display name of whichever observation this is goes under this key, not only that of a
    // blood pressure. Whoever reads the row has to look here for the name of every vital sign.
    row.insert(kBloodPressure, fact.code.display);
    row.insert(kValue, fact.value);
    row.insert(kDateTime, dateValue(fact.effective));
    return row;
}

MedicalRow personalizedMedicineRow(const ObservationFact &fact)
{
    MedicalRow row = commonRow(fact.id, kObservations, fact.meta);
    row.insert(kTitle, fact.code.display);
    row.insert(kValue, fact.value);
    row.insert(kDate, dateValue(fact.effective));
    return row;
}

MedicalRow immunizationRow(const ImmunizationFact &fact)
{
    MedicalRow row = commonRow(fact.id, kImmunizations, fact.meta);
    row.insert(kTitle, fact.code.display);
    // An immunization has no measured value here; its status fills the "value" key.
    row.insert(kValue, fact.status);
    return row;
}

// Makes one row per fact in the order received. Nothing is filtered or deduplicated, so a fact
// that arrives twice gives two rows.
template<typename Fact, typename Build>
MedicalRows wrapFacts(const QList<Fact> &facts, Build build)
{
    MedicalRows rows;
    rows.reserve(facts.size());
    for (const Fact &fact : facts)
        rows.append(build(fact));
    return rows;
}

// A condition row with what the problem list sorts it by.
struct ConditionEntry {
    // Borrowed, not owned: it points into the fact lists passed to fromFacts and is valid only as
    // long as they are.
    const ConditionFact *fact;
    bool encounterDiagnosis;
    std::optional<qint64> recorded;
    double confidence;
};

// Reads the confidence text as a number. A missing or non-numeric text gives -1, which sorts
// behind confidences from 0 up: "0.9" gives 0.9, "high" gives -1.
double confidenceOf(const FactMeta &meta)
{
    if (!meta.sourceConfidence)
        return -1;
    bool ok = false;
    const double value = meta.sourceConfidence->trimmed().toDouble(&ok);
    return ok ? value : -1;
}

// Whether a condition is an encounter diagnosis is decided by its own category, not by the list it
// came from. The match is exact and case-sensitive.
ConditionEntry entryOf(const ConditionFact &fact)
{
    return {&fact, fact.category == QLatin1String(medical_filters::kEncounterDiagnosis),
            fact.recorded ? std::optional(fact.recorded->toMSecsSinceEpoch()) : std::nullopt,
            confidenceOf(fact.meta)};
}

// Orders the problem list: encounter diagnoses first, then dated before undated, then newest
// first, then highest confidence. A later criterion counts only when the earlier ones tie, so a
// condition recorded at 2000 ms with confidence 0.2 precedes one recorded at 1000 ms with 0.9.
// Entries equal in all four give false both ways, and the stable sort leaves them in their
// incoming order.
bool comesFirst(const ConditionEntry &a, const ConditionEntry &b)
{
    if (a.encounterDiagnosis != b.encounterDiagnosis)
        return a.encounterDiagnosis;
    if (a.recorded.has_value() != b.recorded.has_value())
        return a.recorded.has_value();
    // Past the check above, either both entries have a date or neither has, so testing one is
    // enough before reading both.
    if (a.recorded && *a.recorded != *b.recorded)
        return *a.recorded > *b.recorded;
    return a.confidence > b.confidence;
}

// A list of conditions in which a fact id stands once; facts without one
// cannot be told apart, so each is kept.
class UniqueConditions {
public:
    // The first fact with an id wins and later ones are ignored, so the order of the calls decides
    // which version is shown. Only the address is stored, so the fact must outlive this object.
    void add(const ConditionFact &fact)
    {
        if (!fact.id.isEmpty()) {
            if (m_ids.contains(fact.id))
                return;
            m_ids.insert(fact.id);
        }
        m_facts.push_back(&fact);
    }
    // An empty id is never reported as contained, so a fact without an id is not taken for a
    // duplicate.
    bool containsId(const QString &id) const { return !id.isEmpty() && m_ids.contains(id); }
    const std::vector<const ConditionFact *> &facts() const { return m_facts; }
    MedicalRows rows() const
    {
        MedicalRows rows;
        rows.reserve(qsizetype(m_facts.size()));
        for (const ConditionFact *fact : m_facts)
            rows.append(conditionRow(*fact));
        return rows;
    }

private:
    QSet<QString> m_ids;
    std::vector<const ConditionFact *> m_facts;
};

// Decides between past history and the current problem list. The two history categories win over
// any status; otherwise only "active", "recurrence" and "relapse", in any letter case, keep a
// condition current. An empty or unknown status therefore makes it historical.
bool isHistorical(const ConditionFact &fact)
{
    if (fact.category == QLatin1String("medical-history")
        || fact.category == QLatin1String("past-surgical-history"))
        return true;
    const QString status = fact.status.toLower();
    if (status == QLatin1String("inactive") || status == QLatin1String("completed"))
        return true;
    return status != QLatin1String("active") && status != QLatin1String("recurrence")
           && status != QLatin1String("relapse");
}

// Expects a category that is already lowercase. An empty category counts as surgical, so an
// uncategorized procedure still appears somewhere.
bool isSurgical(const QString &category)
{
    return category.isEmpty() || category == QLatin1String("past-surgical-history")
           || category == QLatin1String("procedure") || category.contains(QLatin1String("surg"))
           || category.contains(QLatin1String("operat"));
}

bool isImaging(const QString &category)
{
    return category.contains(QLatin1String("imag")) || category.contains(QLatin1String("diag"))
           || category.contains(QLatin1String("scan")) || category.contains(QLatin1String("x-ray"));
}

// Only the listed statuses, in any letter case, move a medication to the inactive list. An empty
// or unknown status leaves it among the current ones, the opposite of how isHistorical treats
// conditions.
bool isInactiveMedication(const MedicationFact &fact)
{
    static const QSet<QString> inactive{QStringLiteral("inactive"), QStringLiteral("stopped"),
                                        QStringLiteral("completed"), QStringLiteral("entered-in-error"),
                                        QStringLiteral("resolved")};
    return inactive.contains(fact.status.toLower());
}

ConditionFilters noFilters()
{
    return ConditionFilters();
}

// Passing std::nullopt for isActive leaves that filter unset, which differs from passing false.
ConditionFilters filtersOf(const char *category, const char *approval, std::optional<bool> isActive)
{
    ConditionFilters filters;
    filters.category = QString::fromLatin1(category);
    filters.approvalStatus = QString::fromLatin1(approval);
    filters.isActive = isActive;
    return filters;
}

ConditionFilters encounterFilters(const char *approval, const QString &encounterId)
{
    ConditionFilters filters = filtersOf(medical_filters::kEncounterDiagnosis, approval, true);
    filters.encounterId = encounterId;
    return filters;
}

// Several parameters have the same type, so swapped arguments would still compile and put facts
// into the wrong section. The lists are moved into a local that lives until fromFacts has
// returned, which keeps the pointers taken there valid.
MedicalSections sectionsOf(QList<ConditionFact> conditions, QList<AllergyFact> allergies,
                           QList<ConditionFact> encounterDiagnoses, QList<ConditionFact> historicalConditions,
                           QList<ImmunizationFact> immunizations, QList<MedicationFact> medications,
                           QList<ConditionFact> suggestedConditions,
                           QList<ObservationFact> personalizedMedicine, QList<ProcedureFact> procedures,
                           QList<ObservationFact> socialHistory, QList<ObservationFact> vitalSigns)
{
    MedicalFacts facts;
    facts.conditions = std::move(conditions);
    facts.allergies = std::move(allergies);
    facts.encounterDiagnoses = std::move(encounterDiagnoses);
    facts.historicalConditions = std::move(historicalConditions);
    facts.immunizations = std::move(immunizations);
    facts.medications = std::move(medications);
    facts.suggestedConditions = std::move(suggestedConditions);
    facts.personalizedMedicine = std::move(personalizedMedicine);
    facts.procedures = std::move(procedures);
    facts.socialHistory = std::move(socialHistory);
    facts.vitalSigns = std::move(vitalSigns);
    return MedicalSections::fromFacts(facts);
}

} // namespace

QVariantMap ProblemCounts::toMap() const
{
    return {{QStringLiteral("active"), active},
            {QStringLiteral("pending"), pending},
            {QStringLiteral("historical"), historical}};
}

// The object is created on the first call and lasts until the program ends, so callers may keep
// the reference.
const MedicalSections &MedicalSections::empty()
{
    static const MedicalSections sections;
    return sections;
}

MedicalSections MedicalSections::fromFacts(const MedicalFacts &facts)
{
    UniqueConditions encounter;
    for (const ConditionFact &fact : facts.encounterDiagnoses)
        encounter.add(fact);
    UniqueConditions historical;
    UniqueConditions current;
    // Each condition goes to exactly one of the two lists, and duplicates are checked only within
    // the list it lands in.
    for (const ConditionFact &fact : facts.conditions)
        (isHistorical(fact) ? historical : current).add(fact);
    // Added after the split above, so when an id is already in the historical list, the version
    // from facts.conditions is the one kept.
    for (const ConditionFact &fact : facts.historicalConditions)
        historical.add(fact);

    MedicalSections sections;
    sections.encounterDiagnoses = encounter.rows();
    sections.pastMedicalHistory = historical.rows();
    sections.problemReview = wrapFacts(facts.suggestedConditions, conditionRow);

    // A condition the encounter's diagnoses already show is not listed (or
    // counted) a second time.
    std::vector<ConditionEntry> problems;
    // An upper bound: conditions skipped below as already shown leave some of it unused.
    problems.reserve(encounter.facts().size() + current.facts().size());
    for (const ConditionFact *fact : encounter.facts())
        problems.push_back(entryOf(*fact));
    for (const ConditionFact *fact : current.facts()) {
        // With encounter ids A and B and current ids B and C, the list gets A, B and C, and B is
        // taken from the encounter's diagnoses. Current conditions without an id always pass this
        // check.
        if (!encounter.containsId(fact->id))
            problems.push_back(entryOf(*fact));
    }
    std::stable_sort(problems.begin(), problems.end(), comesFirst);
    sections.problemList.reserve(qsizetype(problems.size()));
    for (const ConditionEntry &entry : problems)
        sections.problemList.append(conditionRow(*entry.fact));

    for (const ProcedureFact &fact : facts.procedures) {
        const QString category = fact.category.toLower();
        // The two tests are independent. A category such as "surgical imaging" matches both and is
        // listed in both sections, while one that matches neither, such as "counseling", appears
        // in none.
        if (isSurgical(category))
            sections.pastSurgicalHistory.append(surgicalRow(fact));
        if (isImaging(category))
            sections.imagingReports.append(imagingRow(fact));
    }
    for (const MedicationFact &fact : facts.medications)
        (isInactiveMedication(fact) ? sections.inactiveMedications : sections.medications)
            .append(medicationRow(fact));

    sections.allergies = wrapFacts(facts.allergies, allergyRow);
    sections.socialHistory = wrapFacts(facts.socialHistory, socialHistoryRow);
    sections.vitalSigns = wrapFacts(facts.vitalSigns, vitalSignRow);
    sections.personalizedMedicine = wrapFacts(facts.personalizedMedicine, personalizedMedicineRow);
    sections.immunizations = wrapFacts(facts.immunizations, immunizationRow);
    // Taken from the finished lists, so the counts match the rows: duplicates already dropped are
    // not counted, and "pending" is the number of rows in problemReview. This has to stay after
    // those lists are filled.
    sections.problemCounts = {int(sections.problemList.size()), int(sections.problemReview.size()),
                              int(sections.pastMedicalHistory.size())};
    return sections;
}

// The service comes in by reference, which may no longer be valid once the coroutine has
// suspended. It is therefore copied into the coroutine before the first co_await, and all fetches
// use the copy. The patient and encounter ids are taken by value for the same reason.
QCoro::Task<MedicalSections> loadMedicalSections(const FactService &service, QString patientId,
                                                 std::optional<QString> encounterId)
{
    using namespace medical_filters;
    // Nothing is sorted until every list is in: a failure discards them all.
    const FactService facts = service;
    const ConditionFilters none = noFilters();
    QList<ConditionFact> conditions = co_await facts.fetchConditions(patientId, none);
    // Without an encounter id this list stays empty and no request is made for it; the encounter's
    // suggestions below follow the same rule.
    QList<ConditionFact> encounterDiagnoses;
    if (encounterId)
        encounterDiagnoses =
            co_await facts.fetchConditions(patientId, encounterFilters(kAccepted, *encounterId));
    const ConditionFilters historicalFilters = filtersOf(kHistoricalCategories, kAccepted, false);
    QList<ConditionFact> historical = co_await facts.fetchConditions(patientId, historicalFilters);
    QList<ConditionFact> encounterSuggestions;
    if (encounterId)
        encounterSuggestions =
            co_await facts.fetchConditions(patientId, encounterFilters(kSuggested, *encounterId));
    // Activity is left unset here, unlike in the encounter filters, which ask for active
    // conditions, and the historical ones, which ask for inactive ones.
    const ConditionFilters suggestedFilters = filtersOf(kProblemListItem, kSuggested, std::nullopt);
    QList<ConditionFact> suggested = co_await facts.fetchConditions(patientId, suggestedFilters);
    QList<ProcedureFact> procedures = co_await facts.fetchProcedures(patientId);
    QList<MedicationFact> medications = co_await facts.fetchMedications(patientId);
    QList<AllergyFact> allergies = co_await facts.fetchAllergies(patientId);
    QList<ObservationFact> social =
        co_await facts.fetchObservations(patientId, QString::fromLatin1(kSocialHistory));
    QList<ObservationFact> vitals =
        co_await facts.fetchObservations(patientId, QString::fromLatin1(kVitalSigns));
    QList<ObservationFact> personalized =
        co_await facts.fetchObservations(patientId, QString::fromLatin1(kPersonalizedMedicine));
    QList<ImmunizationFact> immunizations = co_await facts.fetchImmunizations(patientId);
    // The encounter's suggestions stay in front, and fromFacts keeps this order for problemReview.
    // Two of them plus three problem list suggestions give five rows and a pending count of 5.
    encounterSuggestions += suggested;
    // The arguments follow the parameter order of sectionsOf, not the order of the fetches above.
    co_return sectionsOf(std::move(conditions), std::move(allergies), std::move(encounterDiagnoses),
                         std::move(historical), std::move(immunizations), std::move(medications),
                         std::move(encounterSuggestions), std::move(personalized), std::move(procedures),
                         std::move(social), std::move(vitals));
}

} // namespace np
