#include "app/chart/patient_detail_view_model.h"

#include "app/chart/patient_detail_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/format_dob.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"

namespace np {
namespace {

// "office_visit" and "in-progress" as a person writes them: "Office visit",
// "In progress".
QString readable(const QString &code)
{
    QString text = code.trimmed();
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    text.replace(QLatin1Char('-'), QLatin1Char(' '));
    text = text.simplified().toLower();
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

QString joinedNonEmpty(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept << part;
    }
    return kept.join(separator);
}

QVariantMap row(const QString &title, const QStringList &details, const QString &status)
{
    const QString detail = joinedNonEmpty(details, QStringLiteral(" · "));
    return {{QStringLiteral("title"), title},
            {QStringLiteral("detail"), detail},
            {QStringLiteral("status"), status},
            {QStringLiteral("accessibleName"),
             joinedNonEmpty(QStringList{title} + details + QStringList{status}, QStringLiteral(", "))}};
}

} // namespace

PatientDetailViewModel::PatientDetailViewModel(QObject *parent)
    : QObject(parent)
{
}

PatientDetailViewModel::~PatientDetailViewModel() = default;

void PatientDetailViewModel::setPatient(const QVariant &patient)
{
    m_args.patient = patient.value<Patient>();
    emit argumentsChanged();
}

void PatientDetailViewModel::setToken(const QString &token)
{
    m_args.token = token;
    emit argumentsChanged();
}

void PatientDetailViewModel::setUser(const QVariant &user)
{
    m_args.user = user.value<User>();
    emit argumentsChanged();
}

QString PatientDetailViewModel::displayName() const
{
    return m_args.patient.displayName();
}

QString PatientDetailViewModel::dobText() const
{
    return formatDob(m_args.patient.dob);
}

bool PatientDetailViewModel::accessRestricted() const
{
    return m_args.patient.isAccessRestricted();
}

bool PatientDetailViewModel::loading() const
{
    return m_notifier && m_notifier->state().loading;
}

QString PatientDetailViewModel::errorText() const
{
    return m_notifier ? m_notifier->state().errorText.value_or(QString()) : QString();
}

QVariantList PatientDetailViewModel::openEncounters() const
{
    QVariantList rows;
    if (m_notifier) {
        for (const Encounter &encounter : m_notifier->state().openEncounters)
            rows << encounterRow(encounter);
    }
    return rows;
}

QVariantList PatientDetailViewModel::notes() const
{
    QVariantList rows;
    if (m_notifier) {
        for (const Note &note : m_notifier->state().notes)
            rows << noteRow(note);
    }
    return rows;
}

QVariantMap PatientDetailViewModel::encounterRow(const Encounter &encounter)
{
    const QString title = encounter.type.trimmed().isEmpty() ? tr("Encounter") : readable(encounter.type);
    const QString date = encounter.date.isValid()
                             ? encounter.date.toLocalTime().toString(QStringLiteral("MM/dd/yyyy"))
                             : QString();
    return row(title, {date, encounter.reason.trimmed(), encounter.location.trimmed()},
               readable(encounter.status));
}

QVariantMap PatientDetailViewModel::noteRow(const Note &note)
{
    QString title = readable(note.intent);
    if (title.isEmpty())
        title = tr("Note");
    else if (!title.endsWith(QLatin1String("note"), Qt::CaseInsensitive))
        title += QStringLiteral(" note");
    return row(title, {formatDob(note.createdAt, QString())}, readable(note.status));
}

void PatientDetailViewModel::retry()
{
    if (m_notifier)
        m_notifier->retry();
}

void PatientDetailViewModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

void PatientDetailViewModel::classBegin() {}

void PatientDetailViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void PatientDetailViewModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto member = patientDetailProvider(m_args);
    // Runs after each new chart state and when the chart was rebuilt.
    m_subscription = container.watch(member, [this, member] {
        m_notifier = m_container->read(member);
        emit chartChanged();
    });
    m_notifier = container.read(member);
    emit chartChanged();
}

} // namespace np
