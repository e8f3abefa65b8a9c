/*
 * Turns one medical row, a map of loosely typed values, into what the screen draws.
 * presentMedicalRow fills the parts that the kinds share, then a switch on the kind picks the keys
 * and wording for the rest. factMenu decides from the fact's type and status which actions are on
 * offer, and factActionWord translates a chosen action for the server. Text lookups go through
 * helpers that treat a missing, null or empty value alike, and the functions keep no state between
 * calls.
 */
#include "app/chart/medical_row_view.h"

#include "app/chart/clinical_facts.h"

#include <QVariant>

namespace np {

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// Text of a key that holds something: null and empty text are absent.
std::optional<QString> textOf(const MedicalRow &row, const char *key)
{
    // Numbers are accepted too, as toString turns 120 into "120". A type with no text form gives
    // an empty string and so counts as absent.
    const auto it = row.constFind(QLatin1String(key));
    if (it == row.constEnd() || !it->isValid() || it->isNull())
        return std::nullopt;
    QString text = it->toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// Keys are tried in the order given and the first with text wins. For {"id", "factId"}, a row
// whose "id" is "" and whose "factId" is "f1" yields "f1".
QString firstOf(const MedicalRow &row, std::initializer_list<const char *> keys, const QString &fallback)
{
    for (const char *key : keys) {
        if (std::optional<QString> text = textOf(row, key))
            return *text;
    }
    return fallback;
}

// Leaves the list alone when the key has no text, so no bare label such as "Route: " is drawn.
void addWhenPresent(QStringList &lines, const QString &label, const MedicalRow &row, const char *key)
{
    if (std::optional<QString> text = textOf(row, key))
        lines << label + *text;
}

// Unlike addWhenPresent, this gives a line even without a status: "Status: Unknown".
QString statusLine(const MedicalRow &row)
{
    return QStringLiteral("Status: ") + textOf(row, "status").value_or(kUnknown);
}

// The match is exact, so the status must come in lower case, as factMenu passes it.
bool isMedicationStopped(const QString &status)
{
    static const QStringList stopped{QStringLiteral("resolved"), QStringLiteral("inactive"),
                                     QStringLiteral("completed"), QStringLiteral("stopped"),
                                     QStringLiteral("entered-in-error")};
    return stopped.contains(status);
}

bool isConditionType(const QString &factType)
{
    return factType == QLatin1String("conditions") || factType == QLatin1String("problems")
           || factType == QLatin1String("problem-list-item");
}

// The "meta" entry holds a FactMeta object rather than text, so it is read by its type and not
// through textOf. A row without one, or without a source type, gets no chip.
QStringList provenanceChips(const MedicalRow &row)
{
    const QVariant meta = row.value(QStringLiteral("meta"));
    if (!meta.canConvert<FactMeta>())
        return {};
    // The reference binds to a member of a temporary, which C++ then keeps alive as long as the
    // reference.
    const std::optional<QString> &source = meta.value<FactMeta>().sourceType;
    if (!source || source->isEmpty())
        return {};
    return {QStringLiteral("Source: ") + *source};
}

} // namespace

QList<FactMenuEntry> factMenu(MedicalRowKind kind, const MedicalRow &row, bool editConditions)
{
    if (kind == MedicalRowKind::imaging || kind == MedicalRowKind::personalizedMedicine
        || kind == MedicalRowKind::listPersonalizedMedicine)
        return {};
    const std::optional<QString> factId = textOf(row, "factId");
    const std::optional<QString> factType = textOf(row, "factType");
    if (!factId || !factType)
        return {};
    const char *statusKey = kind == MedicalRowKind::immunization ? "value" : "status";
    // A missing status becomes "", which matches none of the words below: a medication then offers
    // "Make Inactive" and another fact "Place in resolved status".
    const QString status = textOf(row, statusKey).value_or(QString()).toLower();

    QList<FactMenuEntry> entries;
    // This does not look at the status, so a resolved condition still gets "Edit", as its only
    // entry.
    if (editConditions && isConditionType(*factType))
        entries << FactMenuEntry{QStringLiteral("edit"), QStringLiteral("Edit"), QStringLiteral("edit")};
    // A medication gets exactly one of two opposite entries. Other facts can only be resolved
    // here; once they are, no entry brings them back.
    if (*factType == QLatin1String("medications")) {
        if (isMedicationStopped(status))
            entries << FactMenuEntry{QStringLiteral("makeActive"), QStringLiteral("Make Active"),
                                     QStringLiteral("restore")};
        else
            entries << FactMenuEntry{QStringLiteral("makeInactive"), QStringLiteral("Make Inactive"),
                                     QStringLiteral("archive")};
    } else if (status != QLatin1String("resolved")) {
        entries << FactMenuEntry{QStringLiteral("resolve"), QStringLiteral("Place in resolved status"),
                                 QStringLiteral("archive")};
    }
    return entries;
}

MedicalRowView presentMedicalRow(MedicalRowKind kind, const MedicalRow &row, bool editConditions)
{
    MedicalRowView view;
    view.factId = textOf(row, "factId").value_or(QString());
    view.factType = textOf(row, "factType").value_or(QString());
    view.conditionId = firstOf(row, {"id", "factId"}, QString());
    view.chips = provenanceChips(row);
    // The menu is worked out from the raw row, not from the text shown, so the wording chosen
    // below has no effect on the actions offered.
    view.menu = factMenu(kind, row, editConditions);

    // There is no default case, so a compiler that warns about unhandled enum values points here
    // when a kind is added.
    switch (kind) {
    case MedicalRowKind::encounterDiagnosis:
        view.title = firstOf(row, {"diagnosis_name"}, kUnknown);
        view.details = {statusLine(row)};
        view.icon = QStringLiteral("assignment");
        view.colorRole = QStringLiteral("tertiary");
        break;
    case MedicalRowKind::currentProblem: {
        // An empty optional compares unequal to the text, so a row without a category is marked
        // "Current".
        const bool encounter = textOf(row, "category") == QStringLiteral("encounter-diagnosis");
        view.title = firstOf(row, {"diagnosis_name"}, kUnknown);
        view.details = {statusLine(row)
                        + (encounter ? QStringLiteral(" • Encounter") : QStringLiteral(" • Current"))};
        view.icon = QStringLiteral("medical_services");
        view.colorRole = QStringLiteral("error");
        break;
    }
    case MedicalRowKind::suggestedProblem:
        view.title = firstOf(row, {"diagnosis_name"}, kUnknown);
        view.details = {statusLine(row) + QStringLiteral(" • Suggested")};
        view.icon = QStringLiteral("rate_review");
        view.colorRole = QStringLiteral("caution");
        break;
    case MedicalRowKind::historicalProblem:
        view.title = firstOf(row, {"diagnosis_name"}, kUnknown);
        view.details = {statusLine(row)};
        view.icon = QStringLiteral("history");
        view.colorRole = QStringLiteral("secondary");
        break;
    case MedicalRowKind::surgicalProcedure:
        view.title = firstOf(row, {"description"}, kUnknown);
        addWhenPresent(view.details, QStringLiteral("Date: "), row, "date");
        view.icon = QStringLiteral("local_hospital");
        view.colorRole = QStringLiteral("caution");
        break;
    case MedicalRowKind::medication:
        view.title = firstOf(row, {"name"}, kUnknown);
        // Dosage and route may be left out, but the status line is added regardless: a row with
        // only a name and the dosage "5 mg" gives "Dosage: 5 mg" and "Status: Unknown".
        addWhenPresent(view.details, QStringLiteral("Dosage: "), row, "dosage");
        addWhenPresent(view.details, QStringLiteral("Route: "), row, "route");
        view.details << statusLine(row);
        view.icon = QStringLiteral("medication");
        view.colorRole = QStringLiteral("primary");
        break;
    case MedicalRowKind::allergy:
        view.title = firstOf(row, {"substance"}, kUnknown);
        view.details = {statusLine(row)};
        addWhenPresent(view.details, QStringLiteral("Severity: "), row, "severity");
        view.icon = QStringLiteral("warning");
        view.colorRole = QStringLiteral("error");
        break;
    case MedicalRowKind::socialHistory:
        view.title = firstOf(row, {"title"}, QStringLiteral("Not specified"));
        view.details = {firstOf(row, {"value"}, QStringLiteral("Not specified"))};
        view.icon = QStringLiteral("person");
        view.colorRole = QStringLiteral("positive");
        break;
    case MedicalRowKind::vitalSign:
        view.title = firstOf(row, {"blood_pressure"}, QStringLiteral("Not recorded"));
        addWhenPresent(view.details, QStringLiteral("Value: "), row, "value");
        addWhenPresent(view.details, QStringLiteral("Date: "), row, "date_time");
        view.icon = QStringLiteral("favorite");
        view.colorRole = QStringLiteral("error");
        break;
    case MedicalRowKind::imaging:
        // The imaging rows carry the code's display, a date and a status;
        // they come from the procedures and are read, not changed, here.
        view.title = firstOf(row, {"title"}, kUnknown);
        addWhenPresent(view.details, QStringLiteral("Date: "), row, "date");
        addWhenPresent(view.details, QStringLiteral("Status: "), row, "status");
        // Drops the source chip that was set before the switch; the other kinds keep theirs.
        view.chips.clear();
        view.icon = QStringLiteral("photo_camera");
        view.colorRole = QStringLiteral("primary");
        break;
    case MedicalRowKind::personalizedMedicine:
        view.title = firstOf(row, {"title"}, kUnknown);
        addWhenPresent(view.details, QStringLiteral("Value: "), row, "value");
        addWhenPresent(view.details, QStringLiteral("Date: "), row, "date");
        view.icon = QStringLiteral("person_search");
        view.colorRole = QStringLiteral("tertiary");
        break;
    case MedicalRowKind::immunization:
        view.title = firstOf(row, {"title"}, kUnknown);
        // This is the key factMenu reads for this kind, so the status shown and the one the menu
        // goes by agree.
        addWhenPresent(view.details, QStringLiteral("Status: "), row, "value");
        view.icon = QStringLiteral("vaccines");
        view.colorRole = QStringLiteral("positive");
        break;
    case MedicalRowKind::listProblem:
        view.title = firstOf(row, {"primary_display", "diagnosis_name"}, kUnknown);
        view.details = {QStringLiteral("Status: ") + firstOf(row, {"status", "clinical_status"}, kUnknown)};
        // The line depends on the code alone, and the system has a fallback: the code "123"
        // without a system reads "Code: SNOMED | 123".
        if (std::optional<QString> code = textOf(row, "primary_code"))
            view.details << QStringLiteral("Code: ")
                                + firstOf(row, {"primary_code_system"}, QStringLiteral("SNOMED"))
                                + QStringLiteral(" | ") + *code;
        view.icon = QStringLiteral("medical_services");
        view.colorRole = QStringLiteral("error");
        break;
    case MedicalRowKind::listHistoricalProblem:
    case MedicalRowKind::listSurgicalProcedure:
    case MedicalRowKind::listPersonalizedMedicine:
        // Three kinds share this layout. The title takes the first of the three keys that has
        // text, and details the row lacks are left out, so only the icon and its colour need the
        // kind.
        view.title = firstOf(row, {"diagnosis_name", "description", "title"}, kUnknown);
        addWhenPresent(view.details, QStringLiteral("Status: "), row, "status");
        addWhenPresent(view.details, QStringLiteral("Date: "), row, "date");
        addWhenPresent(view.details, QStringLiteral("Value: "), row, "value");
        if (kind == MedicalRowKind::listHistoricalProblem) {
            view.icon = QStringLiteral("history");
            view.colorRole = QStringLiteral("secondary");
        } else if (kind == MedicalRowKind::listSurgicalProcedure) {
            view.icon = QStringLiteral("local_hospital");
            view.colorRole = QStringLiteral("caution");
        } else {
            view.icon = QStringLiteral("person_search");
            view.colorRole = QStringLiteral("tertiary");
        }
        break;
    }
    return view;
}

// "edit" has no word because it opens a dialog instead of changing a status; a caller that gets
// nothing back must not send an update.
std::optional<QString> factActionWord(const QString &action)
{
    if (action == QLatin1String("makeActive"))
        return QStringLiteral("activate");
    if (action == QLatin1String("makeInactive"))
        return QStringLiteral("inactivate");
    if (action == QLatin1String("resolve"))
        return QStringLiteral("resolve");
    return std::nullopt;
}

} // namespace np
