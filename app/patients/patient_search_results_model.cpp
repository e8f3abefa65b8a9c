/*
 * Turns a list of patients into ready-made card texts for QML. setPatients hands over new rows
 * keyed by patient id, data builds the text for a role when a view asks for it, and a missing
 * detail yields an empty text without its label. The same id is the row key that keyAt gives to
 * the base model.
 */
#include "app/patients/patient_search_results_model.h"

#include "app/ui/format_dob.h"

namespace np {
namespace {

QString line(const QString &label, const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return {};
    return label + *value;
}

} // namespace

int PatientSearchResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_patients.size());
}

QVariant PatientSearchResultsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_patients.size())
        return {};
    const Patient &patient = m_patients[index.row()];
    switch (role) {
    case PatientIdRole:
        return patient.id;
    case Qt::DisplayRole:
    case TitleRole:
        return titleOf(patient);
    case AvatarRole:
        // The letter comes from the title the card shows, so a patient with an empty name still
        // gets the initial of the name parts.
        return avatarOf(titleOf(patient));
    case DobRole:
        // A blank date is caught here so that no bare "DOB: " appears on the card.
        return patient.dob && !patient.dob->trimmed().isEmpty()
                   ? QStringLiteral("DOB: ") + formatDob(patient.dob)
                   : QString();
    case GenderRole:
        return line(QStringLiteral("Gender: "), patient.gender);
    case PhoneRole:
        return line(QStringLiteral("Phone: "), patient.primaryPhone);
    case EmailRole:
        return line(QStringLiteral("Email: "), patient.email);
    case RelevanceRole:
        return relevanceOf(patient);
    case OpeningRole:
        return isOpening(patient.id);
    default:
        return {};
    }
}

QHash<int, QByteArray> PatientSearchResultsModel::roleNames() const
{
    return {{PatientIdRole, "patientId"}, {TitleRole, "title"},         {AvatarRole, "avatar"},
            {DobRole, "dobLine"},         {GenderRole, "genderLine"},   {PhoneRole, "phoneLine"},
            {EmailRole, "emailLine"},     {RelevanceRole, "relevance"}, {OpeningRole, "opening"}};
}

void PatientSearchResultsModel::setPatients(const QList<Patient> &patients)
{
    syncRows(m_patients, patients, [](const Patient &patient) -> const QString & { return patient.id; });
}

QString PatientSearchResultsModel::titleOf(const Patient &patient)
{
    if (!patient.name.isEmpty())
        return patient.name;
    const QStringList parts{patient.firstName.value_or(QString()), patient.middleName.value_or(QString()),
                            patient.lastName.value_or(QString())};
    // Trimming drops the spaces that empty parts leave at the ends: a last name alone joins to "
    // Lee" and becomes "Lee".
    return parts.join(QLatin1Char(' ')).trimmed();
}

QString PatientSearchResultsModel::avatarOf(const QString &title)
{
    return title.isEmpty() ? QStringLiteral("?") : title.left(1).toUpper();
}

QString PatientSearchResultsModel::relevanceOf(const Patient &patient)
{
    if (!patient.searchScore)
        return {};
    // A lower score reads as more relevant: 0 still counts as a score and gives 100.0%, 40 gives
    // 60.0%.
    return QStringLiteral("Relevance: %1%").arg(100.0 - *patient.searchScore, 0, 'f', 1);
}

QString PatientSearchResultsModel::keyAt(int row) const
{
    return m_patients[row].id;
}

} // namespace np
