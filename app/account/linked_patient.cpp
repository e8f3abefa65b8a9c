/*
 * Converts a linked patient to and from JSON, with the same three members both ways.
 */
#include "app/account/linked_patient.h"

#include "foundation/strict_object.h"

namespace np {

LinkedPatient LinkedPatient::fromJson(const nlohmann::ordered_json &json)
{
    const auto object = StrictObject::lenient(json, QStringLiteral("linkedPatient"));
    LinkedPatient patient;
    patient.id = object.int64("id");
    patient.name = object.string("name", StrictObject::unlimited);
    patient.dob = object.optionalString("dob", StrictObject::unlimited);
    return patient;
}

nlohmann::ordered_json LinkedPatient::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["name"] = name.toStdString();
    // A missing date is written as an explicit null, so the member is present either way; fromJson
    // takes null and absent alike.
    json["dob"] = dob ? nlohmann::ordered_json(dob->toStdString()) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace np
