/*
 * Holds the form state behind a QML view and turns it into one ClinicianProfessionalDetails. Text
 * setters cut their input to a length cap and store it through set(), which raises the changed
 * signal the editable properties share. The error getters store nothing: they work out their text
 * from the fields on demand and stay silent until submit() sets m_validating. submit() then runs
 * the checks, builds a JSON object, lets fromJson judge it and emits submitted.
 */
#include "app/clinician/clinician_professional_details_form_model.h"

#include "app/clinician/clinician_enrollment.h"
#include "foundation/format_exception.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace np {

namespace {

const QString kOtherDesignation = u"Other designation"_s;

} // namespace

const QString ClinicianProfessionalDetailsFormModel::formatErrorText =
    u"Check your professional details and try again."_s;

ClinicianProfessionalDetailsFormModel::ClinicianProfessionalDetailsFormModel(QObject *parent)
    : QObject(parent)
{
}

QStringList ClinicianProfessionalDetailsFormModel::designations()
{
    // chooseDesignation() takes a position in this list, while customDesignationShown() knows the
    // free-text choice by its text, so kOtherDesignation may move but must stay in the list.
    return {u"MD"_s,
            u"DO"_s,
            u"NP"_s,
            u"PA"_s,
            u"RN"_s,
            u"APRN"_s,
            u"DNP"_s,
            u"CRNA"_s,
            u"Other practicing clinician"_s,
            u"MA"_s,
            u"Practice admin"_s,
            u"Hospital admin"_s,
            kOtherDesignation};
}

void ClinicianProfessionalDetailsFormModel::set(QString &field, const QString &value)
{
    // An equal value raises no signal, so a binding that writes back what it has just read ends
    // here.
    if (field == value)
        return;
    field = value;
    emit changed();
}

void ClinicianProfessionalDetailsFormModel::setEnabled(bool enabled)
{
    // The flag holds back chooseDesignation() and submit() only; the text setters and prefill()
    // also work while the form is disabled.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    emit changed();
}

void ClinicianProfessionalDetailsFormModel::setFirstName(const QString &value)
{
    set(m_firstName, value.left(maxTextLength));
}

void ClinicianProfessionalDetailsFormModel::setMiddleInitial(const QString &value)
{
    set(m_middleInitial, value.left(1));
}

void ClinicianProfessionalDetailsFormModel::setLastName(const QString &value)
{
    set(m_lastName, value.left(maxTextLength));
}

void ClinicianProfessionalDetailsFormModel::setOrganization(const QString &value)
{
    set(m_organization, value.left(maxTextLength));
}

void ClinicianProfessionalDetailsFormModel::setNpi(const QString &value)
{
    // The field takes digits only; anything else that reaches here is the
    // checks' to refuse.
    set(m_npi, value.left(maxTextLength));
}

void ClinicianProfessionalDetailsFormModel::setNotes(const QString &value)
{
    set(m_notes, value.left(maxNotesLength));
}

void ClinicianProfessionalDetailsFormModel::setCustomDesignation(const QString &value)
{
    set(m_customDesignation, value.left(maxCustomDesignationLength));
}

bool ClinicianProfessionalDetailsFormModel::customDesignationShown() const
{
    // The sign test comes first because at() needs a valid index. The upper bound holds because
    // chooseDesignation(), the only writer, checks it.
    return m_designationIndex >= 0 && designations().at(m_designationIndex) == kOtherDesignation;
}

void ClinicianProfessionalDetailsFormModel::chooseDesignation(int index)
{
    if (!m_enabled || index < 0 || index >= designations().size())
        return;
    m_designationIndex = index;
    // Text typed for an earlier choice is dropped, even when the same row is chosen again.
    m_customDesignation.clear();
    emit changed();
}

void ClinicianProfessionalDetailsFormModel::prefill(const QString &displayName)
{
    if (m_prefilled)
        return;
    // Set before the blank test, so a call with an empty name also uses up the one prefill.
    m_prefilled = true;
    const QString name = displayName.trimmed();
    if (name.isEmpty())
        return;
    static const QRegularExpression whitespace(u"\\s"_s);
    // Trimming has removed leading blanks, so a gap is at least 1 and the first name is not empty:
    // "One Two Three" gives gap 3, first name "One" and last name "Two Three".
    const qsizetype gap = name.indexOf(whitespace);
    if (gap < 0) {
        setFirstName(name);
        return;
    }
    setFirstName(name.left(gap));
    setLastName(name.mid(gap + 1).trimmed());
}

QString ClinicianProfessionalDetailsFormModel::required(const QString &value, const QString &label) const
{
    if (!m_validating || !value.trimmed().isEmpty())
        return {};
    return label + tr(" is required");
}

QString ClinicianProfessionalDetailsFormModel::firstNameError() const
{
    return required(m_firstName, tr("First name"));
}

QString ClinicianProfessionalDetailsFormModel::lastNameError() const
{
    return required(m_lastName, tr("Last name"));
}

QString ClinicianProfessionalDetailsFormModel::designationError() const
{
    return m_validating && m_designationIndex < 0 ? tr("Select your designation") : QString();
}

QString ClinicianProfessionalDetailsFormModel::customDesignationError() const
{
    // Checked only while the field is shown, so a hidden empty text cannot hold back a submission.
    return customDesignationShown() ? required(m_customDesignation, tr("Designation")) : QString();
}

QString ClinicianProfessionalDetailsFormModel::npiError() const
{
    if (!m_validating)
        return {};
    const qsizetype length = m_npi.size();
    // Judges the length: 0 passes because the number is optional, 10 passes, 1 to 9 and 11 or more
    // fail. setNpi() keeps up to 200 characters, so an overlong entry is refused here instead of
    // being cut to ten.
    return (length >= 1 && length <= 9) || length > maxNpiLength ? tr("Enter a 10-digit NPI or leave blank")
                                                                 : QString();
}

bool ClinicianProfessionalDetailsFormModel::passes() const
{
    // Meaningful only once m_validating is set; before that the five texts are empty and even a
    // blank form would pass.
    return firstNameError().isEmpty() && lastNameError().isEmpty() && designationError().isEmpty()
           && customDesignationError().isEmpty() && npiError().isEmpty();
}

QString ClinicianProfessionalDetailsFormModel::fullNameOf(const QString &first, const QString &middle,
                                                          const QString &last)
{
    QStringList parts;
    for (const QString &part : {first.trimmed(), middle.trimmed(), last.trimmed()}) {
        if (!part.isEmpty())
            parts << part;
    }
    return parts.join(QLatin1Char(' '));
}

void ClinicianProfessionalDetailsFormModel::submit()
{
    if (!m_enabled)
        return;
    if (!m_validating) {
        m_validating = true;
        emit changed();
    }
    if (!passes())
        return;
    // passes() has ruled out index -1, so at() is in range.
    const QString designation =
        customDesignationShown() ? m_customDesignation.trimmed() : designations().at(m_designationIndex);
    // Name and designation go in trimmed, the other three as typed. toStdString() gives UTF-8,
    // which the JSON library expects.
    const nlohmann::ordered_json values{
        {"fullName", fullNameOf(m_firstName, m_middleInitial, m_lastName).toStdString()},
        {"designation", designation.toStdString()},
        {"organization", m_organization.toStdString()},
        {"npi", m_npi.toStdString()},
        {"notes", m_notes.toStdString()},
    };
    ClinicianProfessionalDetails details;
    // Values that pass the field checks can still be refused here; the form then shows one general
    // message and emits no details.
    try {
        details = ClinicianProfessionalDetails::fromJson(values);
    } catch (const FormatException &) {
        m_errorText = formatErrorText;
        emit changed();
        return;
    }
    if (!m_errorText.isEmpty()) {
        m_errorText.clear();
        emit changed();
    }
    emit submitted(QVariant::fromValue(details));
}

} // namespace np
