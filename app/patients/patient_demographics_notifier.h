#pragma once

#include "app/patients/patient.h"
#include "app/patients/patient_demographics_form_args.h"
#include "app/patients/patient_demographics_form_data.h"
#include "app/patients/patient_demographics_form_state.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace np {

class ProviderContainer;

// The demographics editor of one patient: loads the profile document, holds
// the edits and saves them with one PATCH. It validates nothing; the screen
// does before it saves. Loading and saving are flags, not exclusive states: a
// save reloads inside it. Work still running when the instance is released
// writes no state.
class PatientDemographicsNotifier : public QObject {
    Q_OBJECT

public:
    // The container must outlive the notifier. Builds the initial state from
    // the key's patient; loads nothing.
    PatientDemographicsNotifier(ProviderContainer &container, PatientDemographicsFormArgs args,
                                QObject *parent = nullptr);
    ~PatientDemographicsNotifier() override;

    const PatientDemographicsFormState &state() const { return m_state; }
    const PatientDemographicsFormArgs &args() const { return m_args; }

    // Fetches the profile and applies it over the form as it stands when the
    // answer arrives. A failure leaves the form and sets "Failed to load
    // profile: " with the failure's safe sentence.
    QCoro::Task<void> loadProfile();
    void updateField(PatientDemographicsField field, const QString &text);
    // None clears the date.
    void updateDateOfBirth(std::optional<QDate> date);
    void updateGuardians(const DemographicsRows &rows);
    void updateAdvanceDirectives(const DemographicsRows &rows);
    // PATCH of the form as it stands now, then a reload; the updated patient,
    // or none after "Failed to save demographics: " with the failure's safe
    // sentence.
    QCoro::Task<std::optional<Patient>> save();

    // Called by the provider when it drops this instance: from then on no
    // state is written, even by work still running or by a caller that kept
    // the instance.
    void markReleased();
    bool isReleased() const { return m_released; }

signals:
    void stateChanged();

private:
    static QCoro::Task<void> load(QPointer<PatientDemographicsNotifier> self, ProviderContainer *container,
                                  QString patientId);
    // Still held by its provider: work resumed after a wait writes only then.
    static bool isLive(const QPointer<PatientDemographicsNotifier> &self);
    static QCoro::Task<std::optional<Patient>> saveForm(QPointer<PatientDemographicsNotifier> self,
                                                        ProviderContainer *container,
                                                        PatientDemographicsFormArgs args);
    void setState(PatientDemographicsFormState next);

    ProviderContainer *m_container;
    PatientDemographicsFormArgs m_args;
    PatientDemographicsFormState m_state;
    bool m_released = false;
};

// One editor per key, released on the event-loop turn after no screen
// watches it; the roster invalidates the whole family when it finds
// restricted patients, and a screen still watching then gets a fresh
// instance in its initial state.
extern const ProviderFamily<PatientDemographicsFormArgs, PatientDemographicsNotifier>
    patientDemographicsProvider;

} // namespace np
