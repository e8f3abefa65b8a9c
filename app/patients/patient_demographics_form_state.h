#pragma once

#include "app/patients/patient.h"
#include "app/patients/patient_demographics_form_data.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// A guardian or advance-directive row: a JSON object that belongs to its row
// editor. The demographics code reads rows from the profile and writes them
// back unchanged.
using DemographicsRow = nlohmann::ordered_json;
using DemographicsRows = QList<DemographicsRow>;

// What PatientDemographicsFormState::copyWith replaces. The first five keep
// their values when left out; the error is always replaced, so a change that
// names no error clears it.
struct PatientDemographicsFormStateChanges {
    std::optional<PatientDemographicsFormData> data = std::nullopt;
    std::optional<bool> isLoading = std::nullopt;
    std::optional<bool> isSaving = std::nullopt;
    std::optional<DemographicsRows> guardians = std::nullopt;
    std::optional<DemographicsRows> advanceDirectives = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
};

// One demographics screen's state: the form as edited, whether a load or a
// save runs (both do while a save reloads), the two editors' rows and the
// text of the last failure.
struct PatientDemographicsFormState {
    PatientDemographicsFormData data{};
    bool isLoading = false;
    bool isSaving = false;
    DemographicsRows guardians{};
    DemographicsRows advanceDirectives{};
    std::optional<QString> errorMessage{};

    // The form seeded from the patient; nothing loaded, nothing running.
    static PatientDemographicsFormState initial(const Patient &patient);

    PatientDemographicsFormState copyWith(const PatientDemographicsFormStateChanges &changes) const;

    bool operator==(const PatientDemographicsFormState &other) const = default;
};

} // namespace np
