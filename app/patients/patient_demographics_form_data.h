#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace np {

// The 36 text fields of the demographics form, in the form's order. One list
// drives the record, its field enumeration, the updaters and the copies, so
// a field added here is added everywhere.
#define NP_DEMOGRAPHICS_TEXT_FIELDS(X)                                                                       \
    X(firstName)                                                                                             \
    X(middleName)                                                                                            \
    X(lastName)                                                                                              \
    X(nameSuffix)                                                                                            \
    X(preferredName)                                                                                         \
    X(ssn)                                                                                                   \
    X(primaryPhone)                                                                                          \
    X(secondaryPhone)                                                                                        \
    X(email)                                                                                                 \
    X(addressLine1)                                                                                          \
    X(addressLine2)                                                                                          \
    X(city)                                                                                                  \
    X(state)                                                                                                 \
    X(zipCode)                                                                                               \
    X(country)                                                                                               \
    X(insuranceProvider)                                                                                     \
    X(insurancePolicyNumber)                                                                                 \
    X(insuranceGroupNumber)                                                                                  \
    X(emergencyContactName)                                                                                  \
    X(emergencyContactPhone)                                                                                 \
    X(emergencyContactRelationship)                                                                          \
    X(occupation)                                                                                            \
    X(employer)                                                                                              \
    X(primaryCareProvider)                                                                                   \
    X(secondaryInsuranceProvider)                                                                            \
    X(secondaryInsurancePolicyNumber)                                                                        \
    X(secondaryInsuranceGroupNumber)                                                                         \
    X(sexAssignedAtBirth)                                                                                    \
    X(genderIdentity)                                                                                        \
    X(pronouns)                                                                                              \
    X(maritalStatus)                                                                                         \
    X(preferredLanguage)                                                                                     \
    X(race)                                                                                                  \
    X(ethnicity)                                                                                             \
    X(educationLevel)                                                                                        \
    X(religion)

// One value per text field of the form, named like the field; the date of
// birth has none. Nothing depends on the order or the numbers of the values.
enum class PatientDemographicsField {
#define NP_DEMOGRAPHICS_ENUM_VALUE(name) name,
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_ENUM_VALUE)
#undef NP_DEMOGRAPHICS_ENUM_VALUE
};

// Every value, in the form's order.
const QList<PatientDemographicsField> &allPatientDemographicsFields();
// The field's name as written in code: "firstName". Screens name fields by it.
QString patientDemographicsFieldName(PatientDemographicsField field);
// The value whose name is `name` exactly; none for any other text.
std::optional<PatientDemographicsField> patientDemographicsFieldFromName(QStringView name);
// "PatientDemographicsField." and the name: "PatientDemographicsField.firstName".
QString toString(PatientDemographicsField field);

// What PatientDemographicsFormData::copyWith replaces: a text that is given
// replaces its field (an empty one included); one left out keeps it. The date
// is replaced when one is given, and also when none is given but
// setDateOfBirth is true: the only way to clear it.
struct PatientDemographicsFormDataChanges {
#define NP_DEMOGRAPHICS_CHANGE_MEMBER(name) std::optional<QString> name = std::nullopt;
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_CHANGE_MEMBER)
#undef NP_DEMOGRAPHICS_CHANGE_MEMBER
    std::optional<QDate> dateOfBirth = std::nullopt;
    bool setDateOfBirth = false;
};

// The editable demographics of one patient: 36 texts that are never absent
// (an empty text means no value) and an optional date of birth. Texts are kept
// as typed; they are trimmed only when written out.
struct PatientDemographicsFormData {
#define NP_DEMOGRAPHICS_DATA_MEMBER(name) QString name{};
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_DATA_MEMBER)
#undef NP_DEMOGRAPHICS_DATA_MEMBER
    std::optional<QDate> dateOfBirth{};

    PatientDemographicsFormData copyWith(const PatientDemographicsFormDataChanges &changes) const;

    // The text of one field, for screens that name fields by value.
    const QString &value(PatientDemographicsField field) const;

    bool operator==(const PatientDemographicsFormData &other) const = default;
};

// Applies a text edit to one field: a copy with exactly that field replaced.
using PatientDemographicsFieldUpdater =
    std::function<PatientDemographicsFormData(const PatientDemographicsFormData &, const QString &)>;

// One updater per field, made once on first use.
const QHash<PatientDemographicsField, PatientDemographicsFieldUpdater> &patientDemographicsFieldUpdaters();

// The copy of `data` with `field` set to `text`, through the updaters.
PatientDemographicsFormData updateDemographicsField(const PatientDemographicsFormData &data,
                                                    PatientDemographicsField field, const QString &text);

} // namespace np
