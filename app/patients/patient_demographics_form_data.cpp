/*
 * Turns the one list of text fields into the working parts of the form record: the enumeration's
 * list, the names, the copies and the updaters. A text edit runs from updateDemographicsField
 * through the updater of its field into copyWith, which returns a changed copy and leaves the
 * source record alone. Screens that know a field only by its name first pass through
 * patientDemographicsFieldFromName.
 */
#include "app/patients/patient_demographics_form_data.h"

namespace np {

const QList<PatientDemographicsField> &allPatientDemographicsFields()
{
    static const QList<PatientDemographicsField> fields{
#define NP_DEMOGRAPHICS_LIST_VALUE(name) PatientDemographicsField::name,
        NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_LIST_VALUE)
#undef NP_DEMOGRAPHICS_LIST_VALUE
    };
    return fields;
}

QString patientDemographicsFieldName(PatientDemographicsField field)
{
    switch (field) {
#define NP_DEMOGRAPHICS_NAME_CASE(name)                                                                      \
    case PatientDemographicsField::name:                                                                     \
        return QStringLiteral(#name);
        NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_NAME_CASE)
#undef NP_DEMOGRAPHICS_NAME_CASE
    }
    // Reached only by a number cast from outside the enumeration, since the list gives each value
    // its case.
    return {};
}

std::optional<PatientDemographicsField> patientDemographicsFieldFromName(QStringView name)
{
    for (const PatientDemographicsField field : allPatientDemographicsFields()) {
        // The comparison is exact and case-sensitive: "firstName" finds its field, "firstname"
        // finds none.
        if (patientDemographicsFieldName(field) == name)
            return field;
    }
    return std::nullopt;
}

QString toString(PatientDemographicsField field)
{
    return QStringLiteral("PatientDemographicsField.") + patientDemographicsFieldName(field);
}

PatientDemographicsFormData
PatientDemographicsFormData::copyWith(const PatientDemographicsFormDataChanges &changes) const
{
    PatientDemographicsFormData next = *this;
#define NP_DEMOGRAPHICS_COPY_FIELD(name)                                                                     \
    if (changes.name)                                                                                        \
        next.name = *changes.name;
    // Tests whether a text is given, not what it holds: {.email = ""} empties the e-mail and keeps
    // the other 35 texts.
    NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_COPY_FIELD)
#undef NP_DEMOGRAPHICS_COPY_FIELD
    if (changes.dateOfBirth || changes.setDateOfBirth)
        next.dateOfBirth = changes.dateOfBirth;
    return next;
}

// The reference points into this record, so it must not outlive the record.
const QString &PatientDemographicsFormData::value(PatientDemographicsField field) const
{
    switch (field) {
#define NP_DEMOGRAPHICS_VALUE_CASE(name)                                                                     \
    case PatientDemographicsField::name:                                                                     \
        return name;
        NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_VALUE_CASE)
#undef NP_DEMOGRAPHICS_VALUE_CASE
    }
    // A reference has to refer to something, so a number outside the enumeration reads the first
    // name.
    return firstName;
}

const QHash<PatientDemographicsField, PatientDemographicsFieldUpdater> &patientDemographicsFieldUpdaters()
{
    static const QHash<PatientDemographicsField, PatientDemographicsFieldUpdater> updaters{
#define NP_DEMOGRAPHICS_UPDATER(name)                                                                        \
    {PatientDemographicsField::name, [](const PatientDemographicsFormData &data, const QString &text) {      \
         return data.copyWith({.name = text});                                                               \
     }},
        NP_DEMOGRAPHICS_TEXT_FIELDS(NP_DEMOGRAPHICS_UPDATER)
#undef NP_DEMOGRAPHICS_UPDATER
    };
    return updaters;
}

PatientDemographicsFormData updateDemographicsField(const PatientDemographicsFormData &data,
                                                    PatientDemographicsField field, const QString &text)
{
    // The lookup finds an updater for each enumerator because both come from the same list. For
    // any other number it would yield an empty std::function, and calling that throws
    // std::bad_function_call.
    return patientDemographicsFieldUpdaters().value(field)(data, text);
}

} // namespace np
