#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
class PatientsContract;
struct ContractReply;
struct ContractRequest;

// The patients' demographics profile documents, stateful per patient:
//   GET   /api/v2/patients/{patientId}/profile   the stored document
//   PATCH /api/v2/patients/{patientId}/profile   replaces it with the body
// The client sends the whole of the demographics in every PATCH, so the body
// becomes the stored document and the next GET answers it. Both routes want
// "Authorization: Bearer <token>" (401 otherwise) and answer 404 for a
// patient the backend does not know; a PATCH body that is no JSON object is
// refused with 400. A known patient without a document of its own reads as
// an empty profile.
//
// The demo patients start with documents in the three shapes the backend
// has used: "patient-1" with flat snake_case keys, "patient-2" FHIR-shaped,
// "patient-3" with its extras under "_profile", and "patient-4" a short flat
// one. Each has guardians and advance directives except "patient-4".
//
// Every route goes through the backend, so ContractBackend::injectFault works
// on each of them.
class ProfileContract : public std::enable_shared_from_this<ProfileContract> {
public:
    // With `patients`, every patient it holds is known; without, only the
    // patients that have a document.
    explicit ProfileContract(std::shared_ptr<const PatientsContract> patients = {});

    void install(ContractBackend &backend);

    static nlohmann::ordered_json flatDemoProfile();    // patient-1
    static nlohmann::ordered_json fhirDemoProfile();    // patient-2
    static nlohmann::ordered_json profileDemoProfile(); // patient-3
    static nlohmann::ordered_json shortDemoProfile();   // patient-4

    // --- Test hooks ---------------------------------------------------------
    void putProfile(const QString &patientId, nlohmann::ordered_json document);
    std::optional<nlohmann::ordered_json> profile(const QString &patientId) const;
    // The PATCH bodies received for the patient, oldest first.
    QList<nlohmann::ordered_json> patches(const QString &patientId) const
    {
        return m_patches.value(patientId);
    }

private:
    bool knows(const QString &patientId) const;
    ContractReply getProfile(const ContractRequest &request) const;
    ContractReply patchProfile(const ContractRequest &request);

    std::shared_ptr<const PatientsContract> m_patients;
    QMap<QString, nlohmann::ordered_json> m_profiles;
    QMap<QString, QList<nlohmann::ordered_json>> m_patches;
};

// Installs the profile contract beside the patients contract and returns its
// state, for the test hooks.
std::shared_ptr<ProfileContract>
installProfileContract(ContractBackend &backend, std::shared_ptr<const PatientsContract> patients = {});

} // namespace np::test
