#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The patient record linked to a patient user.
struct LinkedPatient {
    qint64 id = 0;
    QString name;
    std::optional<QString> dob; // date of birth

    // `id` must be an integer and `name` text; `dob` text, null or absent.
    static LinkedPatient fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const LinkedPatient &other) const = default;
};

} // namespace np
