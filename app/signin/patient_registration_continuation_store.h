#pragma once

#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <QString>

#include <optional>

namespace np {

class SecureKeyValueStore;

// A patient registration left waiting for sign-in.
struct PatientRegistrationContinuation {
    QString eligibilityToken;
    QString patientTermsVersion;
    QString privacyVersion;
    // True only when the stored document holds the boolean true.
    bool emailConfirmed = false;
};

// Keeps one registration continuation in the credential store. The patient
// registration screens write it; sign-in reads and clears it.
class PatientRegistrationContinuationStore {
public:
    // The store outlives this object.
    explicit PatientRegistrationContinuationStore(SecureKeyValueStore &store);
    virtual ~PatientRegistrationContinuationStore();

    // None when nothing (or only blanks) is stored; a stored value that is
    // not a valid continuation is deleted and reads as none. Failures of the
    // credential store itself are raised.
    virtual QCoro::Task<std::optional<PatientRegistrationContinuation>> read();
    // Deletes the stored continuation; failures of the credential store are raised.
    virtual QCoro::Task<> clear();

    static const QString storageKey; // "patient_registration_continuation_v1"

private:
    SecureKeyValueStore *m_store;
};

extern const Provider<PatientRegistrationContinuationStore> patientRegistrationContinuationStoreProvider;

} // namespace np

// Handed to the account creation screen as a route argument.
Q_DECLARE_METATYPE(np::PatientRegistrationContinuation)
