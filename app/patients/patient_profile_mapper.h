#pragma once

#include "app/patients/patient.h"
#include "app/patients/patient_demographics_form_data.h"
#include "app/patients/patient_demographics_form_state.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// What a profile document makes of the form: the form with the document's
// values applied, and the guardian and advance-directive rows as found.
struct PatientProfileLoadResult {
    PatientDemographicsFormData formData;
    DemographicsRows guardianRows;
    DemographicsRows advanceDirectiveRows;
};

// Pure translations between the profile document, the form and the patient
// record. The document holds one fact in up to three shapes (flat snake_case
// keys, FHIR-shaped members, a free-form "_profile" object); reading takes
// whichever is there, writing sends all three at once.
class PatientProfileMapper {
public:
    PatientProfileMapper() = delete;

    // The HL7 identifiers, written and compared as published.
    static const QString usSsnSystem;                // http://hl7.org/fhir/sid/us-ssn
    static const QString birthSexExtensionUrl;       // …/us/core/StructureDefinition/us-core-birthsex
    static const QString genderIdentityExtensionUrl; // …/StructureDefinition/patient-genderIdentity
    static const QString languageCodingSystem;       // urn:ietf:bcp:47

    // Overwrites each field of `form` for which the document has a value and
    // keeps the rest. Throws FormatException only when "birth_date" is present
    // and not text, or "_profile" is present and not an object; every other
    // oddity of the document is absorbed.
    static PatientProfileLoadResult applyProfile(const PatientDemographicsFormData &form,
                                                 const nlohmann::ordered_json &document);
    // The form seeded from a record, before the document has loaded.
    static PatientDemographicsFormData fromPatient(const Patient &patient);
    // A new record: the form's values over the patient the screen was opened
    // with, which supplies everything the form does not edit.
    static Patient toPatient(const Patient &patient, const PatientDemographicsFormData &form);
    // The PATCH body: flat keys, FHIR-shaped members and "_profile", with
    // empty top-level members removed.
    static nlohmann::ordered_json buildPatchPayload(const Patient &patient,
                                                    const PatientDemographicsFormData &form,
                                                    const DemographicsRows &guardians,
                                                    const DemographicsRows &advanceDirectives);
};

} // namespace np
