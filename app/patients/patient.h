#pragma once

#include <QMetaType>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The one patient record of the application: what the roster, the search,
// the directory's chart entry and every clinical screen pass around.
//
// Reading is lenient (camelCase or snake_case keys and a few older aliases,
// every text trimmed, the first non-empty value winning); writing is fixed
// (snake_case keys only). A changed patient is a new record, built field by
// field: `Patient{.id = …, .name = …, .firstName = …}`. Nothing is checked on
// construction; the rules of the record live in fromJson.
struct Patient {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QString fullName READ fullName)
    Q_PROPERTY(bool isAccessRestricted READ isAccessRestricted)

public:
    using Text = std::optional<QString>;

    QString id{};
    QString name{};
    Text dob{};
    Text gender{};
    Text history{};
    Text contactInfo{};
    Text firstName{};
    Text middleName{};
    Text lastName{};
    Text nameSuffix{};
    Text preferredName{};
    Text sexAssignedAtBirth{};
    Text genderIdentity{};
    Text pronouns{};
    Text ssn{};
    Text primaryPhone{};
    Text secondaryPhone{};
    Text email{};
    Text addressLine1{};
    Text addressLine2{};
    Text city{};
    Text state{};
    Text zipCode{};
    Text country{};
    Text insuranceProvider{};
    Text insurancePolicyNumber{};
    Text insuranceGroupNumber{};
    Text maritalStatus{};
    Text preferredLanguage{};
    Text race{};
    Text ethnicity{};
    Text emergencyContactName{};
    Text emergencyContactPhone{};
    Text emergencyContactRelationship{};
    Text occupation{};
    Text employer{};
    Text educationLevel{};
    Text religion{};
    Text primaryCareProvider{};
    Text mrn{};
    Text birthCity{};
    Text birthState{};
    Text birthCountry{};
    Text secondaryInsuranceProvider{};
    Text secondaryInsurancePolicyNumber{};
    Text secondaryInsuranceGroupNumber{};
    // Set only on full-text search results.
    std::optional<double> searchScore{};
    // The signed-in clinician's assignment to the patient, as the server
    // stated it; instants stay text the client does not interpret.
    Text assignmentId{};
    Text assignmentAccessMode{};
    Text assignmentAccessCutoffAt{};
    Text assignmentEffectiveAccessEnd{};
    Text assignmentRestrictedAt{};
    Text assignmentRestrictionReason{};
    std::optional<bool> patientAccessRestricted{};
    // Organisation scopes under which the chart opens: identifiers or none.
    // Read from camelCase only and never written back.
    Text managingOrganizationId{};
    Text workspaceOrganizationId{};

    // The assignment access mode that leaves only the past record open.
    static const QString historicalOnlyAccessMode; // "historical-only"

    // Throws FormatException when `json` is not an object or "search_score"
    // is present and not a number.
    static Patient fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    // The preferred name when there is one, else the full name.
    QString displayName() const;
    // The name parts and suffix joined by single spaces; `name` when there are none.
    QString fullName() const;
    // Every opener of a chart, a notes workspace or a note workspace asks this.
    bool isAccessRestricted() const;

    // Field by field; routes compare the arguments they were handed.
    bool operator==(const Patient &other) const = default;
};

} // namespace np
