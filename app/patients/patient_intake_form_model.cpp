/*
 * Keeps the texts of the six intake fields and the message under them for a QML form. Initial
 * demographics are only stored when set; componentComplete copies them into the texts once QML has
 * assigned the properties. From then on each edit filters the new text, stores it, rebuilds the
 * demographics, updates the message and finally reports, so whoever handles demographicsEdited
 * finds the model already up to date.
 */
#include "app/patients/patient_intake_form_model.h"

#include "app/patients/patient_intake_input.h"

namespace np {

PatientIntakeFormModel::PatientIntakeFormModel(QObject *parent)
    : QObject(parent)
{
}

QVariant PatientIntakeFormModel::initialDemographics() const
{
    return m_initial ? QVariant::fromValue(*m_initial) : QVariant();
}

// Stores the value without touching the texts, so setting it after componentComplete does not
// change the fields.
void PatientIntakeFormModel::setInitialDemographics(const QVariant &demographics)
{
    // The type must match exactly; a variant holding anything else clears the stored value.
    if (demographics.metaType() == QMetaType::fromType<PatientDemographics>())
        m_initial = demographics.value<PatientDemographics>();
    else
        m_initial.reset();
}

void PatientIntakeFormModel::componentComplete()
{
    if (!m_initial)
        return;
    // The order must follow the Field enumeration, whose values index this array. Nothing is
    // validated here, which is why a prefilled form starts without a message.
    m_texts = {m_initial->firstName(),
               m_initial->lastName(),
               m_initial->dateOfBirth(),
               m_initial->phone().value_or(QString()),
               m_initial->email().value_or(QString()),
               m_initial->medicalRecordNumber().value_or(QString())};
    emit textsChanged();
}

PatientDemographics PatientIntakeFormModel::demographics() const
{
    // Empty optional texts go in as present strings; the constructor turns them into absent ones.
    return PatientDemographics(m_texts[FirstName], m_texts[LastName], m_texts[DateOfBirth], m_texts[Phone],
                               m_texts[Email], m_texts[MedicalRecordNumber]);
}

QVariantMap PatientIntakeFormModel::edit(Field field, const QString &text, int cursor)
{
    // The field's number indexes m_texts, so one outside the enumeration is turned away first,
    // with an empty map, no change and no signal.
    if (field < FirstName || field > MedicalRecordNumber)
        return {};
    // The previous cursor is not stored, so it is taken to be at the end of the old text.
    const TextEditingValue before{m_texts[field], TextSelection::collapsed(int(m_texts[field].size())),
                                  TextRange::empty()};
    // The cast goes by number: both enumerations must list the fields in the same order.
    const TextEditingValue shown =
        applyIntakeInput(static_cast<PatientIntakeField>(field), before,
                         {text, TextSelection::collapsed(cursor), TextRange::empty()});
    m_texts[field] = shown.text;
    emit textsChanged();

    const PatientDemographics next = demographics();
    const std::optional<QString> message = next.validationError();
    // messageChanged is sent only when the message differs, while demographicsEdited below follows
    // each accepted edit.
    if (message != m_message) {
        m_message = message;
        emit messageChanged();
    }
    emit demographicsEdited(QVariant::fromValue(next));
    return {{QStringLiteral("text"), shown.text}, {QStringLiteral("cursor"), shown.selection.extentOffset}};
}

} // namespace np
