#pragma once

#include "app/patients/patient.h"

#include <nlohmann/json.hpp>

namespace np {

// The chart a directory entry opened for treatment: the full patient, whose
// workspace organisation is the organisation the access was granted in.
struct PatientDirectoryChartEntry {
    static constexpr qint64 maxBodyBytes = 2 * 1024 * 1024;

    Patient patient;

    // A "treatment-chart-entry-v1" document with its exact key sets; throws
    // FormatException otherwise.
    static PatientDirectoryChartEntry fromJson(const nlohmann::ordered_json &json);
};

} // namespace np
