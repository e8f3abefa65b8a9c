/*
 * Turns a patient record from JSON into a Patient and back, and answers which name to show and
 * whether access is restricted. Reading accepts several spellings of a key: a table built at
 * start-up maps each spelling to its field and rank, and fromJson walks the record once, keeping
 * the best-ranked usable value whatever order the keys come in. The name is settled after that
 * walk, since it may have to be put together from other fields. Writing goes through the same
 * field table but uses one spelling per field.
 */
#include "app/patients/patient.h"

#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/strict_object.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

namespace np {
namespace {

using Json = nlohmann::ordered_json;
using TextMember = Patient::Text Patient::*;

// One text field: the keys read, best first, and the key written. Assignment
// fields are written only when set.
struct TextField {
    TextMember member;
    // Fields with fewer than three spellings leave the remaining places empty; the key table skips
    // those.
    std::array<std::string_view, 3> keysRead;
    std::string_view keyWritten;
    bool writtenWhenNull;
};

// In the order the record writes them.
const std::array<TextField, 50> kTextFields{{
    {&Patient::dob, {"dob", "dateOfBirth", "date_of_birth"}, "dob", true},
    {&Patient::gender, {"gender"}, "gender", true},
    {&Patient::history, {"history", "medicalHistory", "medical_history"}, "history", true},
    {&Patient::contactInfo, {"contactInfo", "contact_info"}, "contact_info", true},
    {&Patient::firstName, {"firstName", "first_name"}, "first_name", true},
    {&Patient::middleName, {"middleName", "middle_name"}, "middle_name", true},
    {&Patient::lastName, {"lastName", "last_name"}, "last_name", true},
    {&Patient::nameSuffix, {"nameSuffix", "name_suffix"}, "name_suffix", true},
    {&Patient::preferredName, {"preferredName", "preferred_name"}, "preferred_name", true},
    {&Patient::sexAssignedAtBirth,
     {"sexAssignedAtBirth", "sex_assigned_at_birth"},
     "sex_assigned_at_birth",
     true},
    {&Patient::genderIdentity, {"genderIdentity", "gender_identity"}, "gender_identity", true},
    {&Patient::pronouns, {"pronouns"}, "pronouns", true},
    {&Patient::ssn, {"ssn"}, "ssn", true},
    {&Patient::primaryPhone, {"primaryPhone", "primary_phone", "phone"}, "primary_phone", true},
    {&Patient::secondaryPhone, {"secondaryPhone", "secondary_phone"}, "secondary_phone", true},
    {&Patient::email, {"email"}, "email", true},
    {&Patient::addressLine1, {"addressLine1", "address_line1", "address"}, "address_line1", true},
    {&Patient::addressLine2, {"addressLine2", "address_line2"}, "address_line2", true},
    {&Patient::city, {"city"}, "city", true},
    {&Patient::state, {"state"}, "state", true},
    {&Patient::zipCode, {"zipCode", "zip_code"}, "zip_code", true},
    {&Patient::country, {"country"}, "country", true},
    {&Patient::insuranceProvider, {"insuranceProvider", "insurance_provider"}, "insurance_provider", true},
    {&Patient::insurancePolicyNumber,
     {"insurancePolicyNumber", "insurance_policy_number", "insuranceNumber"},
     "insurance_policy_number",
     true},
    {&Patient::insuranceGroupNumber,
     {"insuranceGroupNumber", "insurance_group_number"},
     "insurance_group_number",
     true},
    {&Patient::maritalStatus, {"maritalStatus", "marital_status"}, "marital_status", true},
    {&Patient::preferredLanguage, {"preferredLanguage", "preferred_language"}, "preferred_language", true},
    {&Patient::race, {"race"}, "race", true},
    {&Patient::ethnicity, {"ethnicity"}, "ethnicity", true},
    {&Patient::emergencyContactName,
     {"emergencyContactName", "emergency_contact_name", "emergencyContact"},
     "emergency_contact_name",
     true},
    {&Patient::emergencyContactPhone,
     {"emergencyContactPhone", "emergency_contact_phone"},
     "emergency_contact_phone",
     true},
    {&Patient::emergencyContactRelationship,
     {"emergencyContactRelationship", "emergency_contact_relationship"},
     "emergency_contact_relationship",
     true},
    {&Patient::occupation, {"occupation"}, "occupation", true},
    {&Patient::employer, {"employer"}, "employer", true},
    {&Patient::educationLevel, {"educationLevel", "education_level"}, "education_level", true},
    {&Patient::religion, {"religion"}, "religion", true},
    {&Patient::primaryCareProvider,
     {"primaryCareProvider", "primary_care_provider"},
     "primary_care_provider",
     true},
    {&Patient::mrn, {"mrn"}, "mrn", true},
    {&Patient::birthCity, {"birthCity", "birth_city"}, "birth_city", true},
    {&Patient::birthState, {"birthState", "birth_state"}, "birth_state", true},
    {&Patient::birthCountry, {"birthCountry", "birth_country"}, "birth_country", true},
    {&Patient::secondaryInsuranceProvider,
     {"secondaryInsuranceProvider", "secondary_insurance_provider"},
     "secondary_insurance_provider",
     true},
    {&Patient::secondaryInsurancePolicyNumber,
     {"secondaryInsurancePolicyNumber", "secondary_insurance_policy_number"},
     "secondary_insurance_policy_number",
     true},
    {&Patient::secondaryInsuranceGroupNumber,
     {"secondaryInsuranceGroupNumber", "secondary_insurance_group_number"},
     "secondary_insurance_group_number",
     true},
    {&Patient::assignmentId, {"assignmentId", "assignment_id"}, "assignment_id", false},
    {&Patient::assignmentAccessMode,
     {"assignmentAccessMode", "assignment_access_mode"},
     "assignment_access_mode",
     false},
    {&Patient::assignmentAccessCutoffAt,
     {"assignmentAccessCutoffAt", "assignment_access_cutoff_at"},
     "assignment_access_cutoff_at",
     false},
    {&Patient::assignmentEffectiveAccessEnd,
     {"assignmentEffectiveAccessEnd", "assignment_effective_access_end"},
     "assignment_effective_access_end",
     false},
    {&Patient::assignmentRestrictedAt,
     {"assignmentRestrictedAt", "assignment_restricted_at"},
     "assignment_restricted_at",
     false},
    {&Patient::assignmentRestrictionReason,
     {"assignmentRestrictionReason", "assignment_restriction_reason"},
     "assignment_restriction_reason",
     false},
}};

// The fields outside the text table, each read under its own rule.
enum class Special : int {
    // Negative, so that one int can hold either one of these or an index into kTextFields, which
    // starts at 0. A new entry has to stay below 0 and needs its own case in fromJson.
    Id = -1,
    Name = -2,
    SearchScore = -3,
    Restricted = -4,
    Managing = -5,
    Workspace = -6
};

// Where a key goes: a text field (its index) or a special field, and its rank
// among the keys of that field (0 is tried first).
struct KeySlot {
    int field;
    int rank;
};

// Built once from the table, so a record is read in one pass over its keys
// instead of one search per key tried: the roster and search lists carry
// thousands of records.
const std::unordered_map<std::string_view, KeySlot> kKeySlots = [] {
    // The keys are views of string literals, which live as long as the program, so the table owns
    // no text. It reads kTextFields and therefore has to be defined after it.
    std::unordered_map<std::string_view, KeySlot> table;
    for (int field = 0; field < int(kTextFields.size()); ++field) {
        const auto &keys = kTextFields[std::size_t(field)].keysRead;
        for (int rank = 0; rank < int(keys.size()); ++rank) {
            // Without this check an empty key in a record would be taken for the first field that
            // has a spare place, here the gender.
            if (!keys[std::size_t(rank)].empty())
                table.emplace(keys[std::size_t(rank)], KeySlot{field, rank});
        }
    }
    table.emplace("id", KeySlot{int(Special::Id), 0});
    table.emplace("name", KeySlot{int(Special::Name), 0});
    table.emplace("search_score", KeySlot{int(Special::SearchScore), 0});
    table.emplace("patientAccessRestricted", KeySlot{int(Special::Restricted), 0});
    table.emplace("patient_access_restricted", KeySlot{int(Special::Restricted), 1});
    table.emplace("managingOrganizationId", KeySlot{int(Special::Managing), 0});
    table.emplace("workspaceOrganizationId", KeySlot{int(Special::Workspace), 0});
    return table;
}();

// Larger than every real rank (0 to 2), so the first usable value of a field is accepted whichever
// spelling it came under.
constexpr int kUnread = 99;

// The value's text form, trimmed; none when it is null or blank.
std::optional<QString> trimmedText(const Json &value)
{
    if (value.is_string()) {
        const auto &raw = value.get_ref<const Json::string_t &>();
        if (raw.empty())
            return std::nullopt;
        QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size())).trimmed();
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }
    // Values that are not strings get their text from StrictObject::textForm, and are then trimmed
    // and checked for blankness just like strings.
    auto text = StrictObject::textForm(value);
    if (!text)
        return std::nullopt;
    *text = text->trimmed();
    if (text->isEmpty())
        return std::nullopt;
    return text;
}

// true and false, also as text in any letter case; anything else decides nothing.
std::optional<bool> booleanOf(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (!value.is_string())
        return std::nullopt;
    // " TRUE " gives true, while "yes", "1" and the number 1 give no answer, which leaves the
    // caller free to use another spelling of the key.
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// An organization id, trimmed, or nothing when it is not a string or fails isValidIdentifier.
// Unlike trimmedText, it does not turn other kinds of value into text, so a number is dropped.
Patient::Text scopeIdOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (!isValidIdentifier(text))
        return std::nullopt;
    return text;
}

// Joins the parts that are set and not empty with single spaces, so a missing middle name leaves
// no double space: "Ann", unset, "Lee" gives "Ann Lee". With no part present the result is empty,
// which callers use to choose their fallback.
QString joined(std::initializer_list<const Patient::Text *> parts)
{
    QStringList present;
    for (const auto *part : parts) {
        if (*part && !(*part)->isEmpty())
            present << **part;
    }
    return present.join(QLatin1Char(' '));
}

// An unset text becomes a JSON null, not an empty string, so the key stays in the record and reads
// back as unset.
Json textJson(const Patient::Text &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

} // namespace

const QString Patient::historicalOnlyAccessMode = QStringLiteral("historical-only");

// Unknown keys are skipped, and text that is missing or blank just leaves its field unset. A value
// that is not an object, or a search score of the wrong kind, throws FormatException instead of
// giving a partly read patient.
Patient Patient::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatException(QStringLiteral("A patient is not a JSON object"));

    Patient patient;
    // For each text field, the rank of the key its current value came from; a later key replaces
    // the value only with a lower rank.
    std::array<int, kTextFields.size()> textRank;
    textRank.fill(kUnread);
    int restrictedRank = kUnread;
    std::optional<QString> name;

    for (auto it = json.begin(); it != json.end(); ++it) {
        const auto slot = kKeySlots.find(std::string_view(it.key()));
        if (slot == kKeySlots.end())
            continue;
        const auto [field, rank] = slot->second;
        const Json &value = it.value();
        if (field >= 0) {
            if (rank >= textRank[std::size_t(field)])
                continue;
            // The rank is taken only when there is text, so a blank value under a better key does
            // not hide a worse one. With "phone" (rank 2) set, "primary_phone" (rank 1) set and
            // "primaryPhone" (rank 0) null, the value of "primary_phone" is kept in any order.
            if (auto text = trimmedText(value)) {
                patient.*(kTextFields[std::size_t(field)].member) = std::move(text);
                textRank[std::size_t(field)] = rank;
            }
            continue;
        }
        switch (Special(field)) {
        case Special::Id:
            // A missing, null or blank id ends up as an empty string and is not an error here;
            // callers that need an id have to check for it.
            patient.id = trimmedText(value).value_or(QString());
            break;
        case Special::Name:
            // Held back rather than stored, because a null or blank name must lead to the composed
            // one below.
            name = trimmedText(value);
            break;
        case Special::SearchScore:
            // Null means no score, the same as a missing key; any other value that is not a number
            // is refused, a number written as text included.
            if (value.is_null())
                break;
            if (!value.is_number())
                throw FormatException(QStringLiteral("\"search_score\" must be a number"));
            patient.searchScore = value.get<double>();
            break;
        case Special::Restricted:
            if (rank < restrictedRank) {
                // A value that decides nothing leaves the rank open for the other spelling. A
                // plain false does decide: under "patientAccessRestricted" it wins over a true
                // under "patient_access_restricted", whichever comes first.
                if (const auto decided = booleanOf(value)) {
                    patient.patientAccessRestricted = decided;
                    restrictedRank = rank;
                }
            }
            break;
        case Special::Managing:
            patient.managingOrganizationId = scopeIdOf(value);
            break;
        case Special::Workspace:
            patient.workspaceOrganizationId = scopeIdOf(value);
            break;
        }
    }

    // This waits until every key has been read, because the name parts may stand anywhere in the
    // record.
    if (name) {
        patient.name = std::move(*name);
    } else {
        // The suffix is left out: it is not part of how the server names a patient.
        const QString composed =
            joined({&patient.firstName, &patient.middleName, &patient.lastName}).trimmed();
        patient.name = composed.isEmpty() ? QStringLiteral("Unknown Patient") : composed;
    }
    return patient;
}

// The object keeps its keys in the order they are added, so the order of the steps here is the
// order of the record. The managing and workspace organization ids are read by fromJson but not
// written.
nlohmann::ordered_json Patient::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["name"] = name.toStdString();
    for (const auto &field : kTextFields) {
        if (field.writtenWhenNull)
            json[std::string(field.keyWritten)] = textJson(this->*(field.member));
    }
    // Written as null when there is no score, which fromJson reads back as unset.
    json["search_score"] = searchScore ? Json(*searchScore) : Json(nullptr);
    // A second walk over the table, so the assignment fields come after the score; unset ones
    // leave no key at all instead of a null.
    for (const auto &field : kTextFields) {
        if (!field.writtenWhenNull && this->*(field.member))
            json[std::string(field.keyWritten)] = textJson(this->*(field.member));
    }
    if (patientAccessRestricted)
        json["patient_access_restricted"] = *patientAccessRestricted;
    return json;
}

// The preferred name stands alone when there is one, without the last name or suffix; otherwise
// the full name is used.
QString Patient::displayName() const
{
    if (preferredName && !preferredName->isEmpty())
        return *preferredName;
    return fullName();
}

// Includes the suffix, unlike the name fromJson composes. When no part is set it falls back to
// `name`, which after fromJson holds at least the "Unknown Patient" text.
QString Patient::fullName() const
{
    const QString full = joined({&firstName, &middleName, &lastName, &nameSuffix});
    return full.isEmpty() ? name : full;
}

// Either sign is enough: an explicit false in the flag does not lift the restriction of a
// historical-only assignment. An unset flag counts as false, and an unset mode equals no text. The
// mode is compared exactly, letter case included.
bool Patient::isAccessRestricted() const
{
    return patientAccessRestricted.value_or(false) || assignmentAccessMode == historicalOnlyAccessMode;
}

} // namespace np
