#pragma once

#include "app/chart/patient_detail_args.h"
#include "app/encounters/encounter.h"
#include "app/encounters/note.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace np {

class ProviderContainer;

// What PatientDetailState::copyWith replaces; a field left empty keeps its value.
struct PatientDetailStateChanges {
    std::optional<bool> loading = std::nullopt;
    std::optional<QList<Encounter>> openEncounters = std::nullopt;
    std::optional<QList<Note>> notes = std::nullopt;
    std::optional<QString> errorText = std::nullopt;
    // Empties errorText whatever errorText says.
    bool clearError = false;
};

// The chart as it stands: whether it is loading, the patient's open
// encounters and notes, and the sentence of the last failure.
struct PatientDetailState {
    bool loading = true;
    QList<Encounter> openEncounters;
    QList<Note> notes;
    std::optional<QString> errorText;

    PatientDetailState copyWith(const PatientDetailStateChanges &changes) const;
};

// An encounter still being worked on: the two states the encounter lists
// count as open.
bool isOpenEncounter(const Encounter &encounter);

// Loads one patient's chart for the signed-in clinician, under the session
// guard, as soon as it is made; a failure leaves its sentence and waits for
// retry(). Replies that arrive after the signed-in identity changed, or after
// a newer load started, are dropped without a trace.
class PatientDetailNotifier : public QObject {
    Q_OBJECT

public:
    PatientDetailNotifier(ProviderContainer &container, PatientDetailArgs args, QObject *parent = nullptr);
    ~PatientDetailNotifier() override;

    const PatientDetailState &state() const { return m_state; }
    const PatientDetailArgs &args() const { return m_args; }

    // Loads again after a failure; does nothing while a load runs.
    void retry();

signals:
    void stateChanged();

private:
    void load();
    static QCoro::Task<> loadChart(QPointer<PatientDetailNotifier> self, ProviderContainer *container,
                                   QString patientId, quint64 generation);
    bool isCurrentLoad(quint64 generation) const { return generation == m_generation; }
    void setState(PatientDetailState next);

    ProviderContainer *m_container;
    PatientDetailArgs m_args;
    PatientDetailState m_state;
    quint64 m_generation = 0;
};

// One chart notifier per set of arguments, released once no open chart
// watches it; invalidating the family rebuilds every open chart.
extern const ProviderFamily<PatientDetailArgs, PatientDetailNotifier> patientDetailProvider;

} // namespace np
