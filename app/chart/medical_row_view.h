#pragma once

#include "app/chart/medical_sections.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace np {

// How a medical row is drawn. The chart's cards tell problems apart by where
// they came from; the medical list draws every problem alike and the other
// condition and procedure sections as plain facts under their section icon.
enum class MedicalRowKind {
    encounterDiagnosis,
    currentProblem,
    suggestedProblem,
    historicalProblem,
    surgicalProcedure,
    medication,
    allergy,
    socialHistory,
    vitalSign,
    imaging,
    personalizedMedicine,
    immunization,
    listProblem,
    listHistoricalProblem,
    listSurgicalProcedure,
    listPersonalizedMedicine,
};

// One entry of a row's fact menu: what it runs ("edit", "makeActive",
// "makeInactive", "resolve"), its label and its icon.
struct FactMenuEntry {
    QString action;
    QString label;
    QString icon;

    bool operator==(const FactMenuEntry &) const = default;
};

// What a row shows: its title, its detail lines in order, its icon and the
// theme colour role of that icon, its provenance chips ("Source: ehr") and
// its fact menu (empty: no menu), with the ids the actions need.
struct MedicalRowView {
    QString title;
    QStringList details;
    QString icon;
    QString colorRole;
    QStringList chips;
    QList<FactMenuEntry> menu;
    QString factId;
    QString factType;
    // The condition an "Edit" changes: the row's "id", else its "factId".
    QString conditionId;

    bool operator==(const MedicalRowView &) const = default;
};

// The one menu rule of cards and list alike. A row without a fact id or a
// fact type has none, and neither have imaging and personalised medicine
// rows. Medications offer "Make Active" when their status (any letter case)
// is "resolved", "inactive", "completed", "stopped" or "entered-in-error",
// else "Make Inactive"; every other fact offers "Place in resolved status"
// unless its status is "resolved" (an immunization carries its status in
// "value"; a row without a status is not resolved). With `editConditions`
// a condition gets "Edit" first.
QList<FactMenuEntry> factMenu(MedicalRowKind kind, const MedicalRow &row, bool editConditions);

// The row as drawn; `editConditions` as for factMenu.
MedicalRowView presentMedicalRow(MedicalRowKind kind, const MedicalRow &row, bool editConditions);

// The server's word for a menu action: "activate", "inactivate" or
// "resolve"; none for "edit" or anything else.
std::optional<QString> factActionWord(const QString &action);

} // namespace np
