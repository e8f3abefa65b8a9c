#include "app/account/linked_patient.h"

#include "app/account/typed_json_reader.h"

namespace np {

LinkedPatient LinkedPatient::fromJson(const nlohmann::ordered_json &json)
{
    const QString path = QStringLiteral("linkedPatient");
    if (!json.is_object())
        TypedJsonReader::typeError({}, "linkedPatient", "an object");
    LinkedPatient patient;
    patient.id = TypedJsonReader::integer(json, "id", path);
    patient.name = TypedJsonReader::string(json, "name", path);
    patient.dob = TypedJsonReader::optionalString(json, "dob", path);
    return patient;
}

nlohmann::ordered_json LinkedPatient::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id;
    json["name"] = name.toStdString();
    json["dob"] = dob ? nlohmann::ordered_json(dob->toStdString()) : nlohmann::ordered_json(nullptr);
    return json;
}

} // namespace np
