/*
 * Turns a JSON document into a chart entry and refuses one that departs from the expected shape.
 * The checks made here go through require(), so they raise the same FormatException text whichever
 * rule failed. They run from the outside in: key sets first, then the access values, then the
 * patient and its match with the access.
 */
#include "app/patients/patient_directory_chart_entry.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"

#include <QRegularExpression>

#include <algorithm>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kInvalid = QStringLiteral("Invalid patient chart entry");

// A version 1 to 5 UUID of the standard variant.
const QRegularExpression kParticipationId(QStringLiteral(
    "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-5][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));

void require(bool condition)
{
    if (!condition)
        throw FormatException(kInvalid);
}

// Equal size plus every listed key present leaves no room for an extra one: three listed keys
// against an object of four fail on size. It also ensures that the later at() calls find their
// keys.
bool hasExactKeys(const Json &json, std::initializer_list<const char *> keys)
{
    return json.is_object() && json.size() == keys.size()
           && std::all_of(keys.begin(), keys.end(), [&json](const char *key) { return json.contains(key); });
}

// A value of another type becomes none, so comparing it with the expected text fails instead of
// raising a JSON type error.
std::optional<QString> stringOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

PatientDirectoryChartEntry PatientDirectoryChartEntry::fromJson(const nlohmann::ordered_json &json)
{
    require(hasExactKeys(json, {"schemaVersion", "patient", "access"}));
    require(stringOf(json.at("schemaVersion")) == QStringLiteral("treatment-chart-entry-v1"));
    const Json &patient = json.at("patient");
    require(patient.is_object());

    const Json &access = json.at("access");
    require(hasExactKeys(access, {"basis", "participationId", "organizationId"}));
    require(stringOf(access.at("basis")) == QStringLiteral("treatment"));
    const auto participationId = stringOf(access.at("participationId"));
    require(participationId && kParticipationId.match(*participationId).hasMatch());
    const auto organizationId = stringOf(access.at("organizationId"));
    require(organizationId && isValidIdentifier(*organizationId));

    PatientDirectoryChartEntry entry{Patient::fromJson(patient)};
    require(isValidIdentifier(entry.patient.id));
    // The chart opens only in the organisation the access was granted in.
    require(entry.patient.workspaceOrganizationId == organizationId);
    return entry;
}

} // namespace np
