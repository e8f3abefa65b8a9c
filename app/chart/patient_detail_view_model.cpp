#include "app/chart/patient_detail_view_model.h"

#include "app/chart/patient_detail_notifier.h"
#include "app/chart/patient_notes_section.h"
#include "app/encounters/encounter_service.h"
#include "app/identity/auth_service.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/patient_notes/patient_notes_route_seams.h"
#include "app/ui/app_navigator.h"
#include "app/ui/format_dob.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/workspace/workspace_opening.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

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
    return m_loadingEncounters || (m_notifier && m_notifier->state().isLoading());
}

QString PatientDetailViewModel::errorText() const
{
    if (!m_encountersError.isEmpty())
        return m_encountersError;
    return m_notifier ? m_notifier->state().errorMessage.value_or(QString()) : QString();
}

QVariantList PatientDetailViewModel::openEncounters() const
{
    QVariantList rows;
    if (m_notifier) {
        for (const Encounter &encounter : m_openEncounters)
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
    if (!loading())
        reload();
}

void PatientDetailViewModel::reload()
{
    if (m_notifier) {
        m_notifier->clearError();
        spawn(m_notifier->refreshAll());
    }
    if (m_container != nullptr)
        spawn(loadEncounters(QPointer(this), ++m_encountersGeneration));
}

QCoro::Task<void> PatientDetailViewModel::loadEncounters(QPointer<PatientDetailViewModel> self,
                                                         quint64 generation)
{
    self->m_loadingEncounters = true;
    self->m_encountersError.clear();
    emit self->chartChanged();
    // The list belongs to whoever was signed in when it was asked for.
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    std::exception_ptr failure;
    QList<Encounter> encounters;
    try {
        encounters = co_await fetchEncountersForPatient(*self->m_container, self->m_args.patient.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_encountersGeneration != generation || !AuthService::isCurrentIdentity(binding))
        co_return;
    self->m_loadingEncounters = false;
    if (failure) {
        self->m_encountersError = sanitizeErrorForDisplay(failure);
    } else {
        self->m_openEncounters.clear();
        for (const Encounter &encounter : std::as_const(encounters)) {
            if (encounter.status == QLatin1String("open") || encounter.status == QLatin1String("in-progress"))
                self->m_openEncounters.append(encounter);
        }
    }
    emit self->chartChanged();
}

std::optional<Note> PatientDetailViewModel::canonicalDraftOf(const Encounter &encounter,
                                                             const QList<Note> &notes)
{
    std::optional<Note> found;
    for (const Note &note : notes) {
        const QString mode = note.captureMode.trimmed().toLower();
        const bool canonical =
            mode == QLatin1String("ambient") || mode == QLatin1String("transient_conversion");
        const QString status = note.status.trimmed().toLower();
        const bool draft = status == QLatin1String("draft") || status == QLatin1String("in-progress")
                           || status == QLatin1String("preliminary");
        if (!canonical || !draft || note.encounterId != encounter.id)
            continue;
        if (found)
            return std::nullopt;
        found = note;
    }
    return found;
}

void PatientDetailViewModel::openEncounter(int index)
{
    if (!m_notifier || index < 0 || index >= m_openEncounters.size())
        return;
    spawn(resume(QPointer(this), m_openEncounters.at(index)));
}

QCoro::Task<void> PatientDetailViewModel::resume(QPointer<PatientDetailViewModel> self, Encounter encounter)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr || self->m_container == nullptr)
        co_return;
    const std::optional<Note> draft = canonicalDraftOf(encounter, self->m_notifier->state().notes);
    if (!draft) {
        const QVariantMap arguments{
            {QString::fromLatin1("patient"), QVariant::fromValue(self->m_args.patient)},
            {QString::fromLatin1("user"), QVariant::fromValue(self->m_args.user)},
            {QString::fromLatin1("encounterId"), encounter.id}};
        navigator->pushNamed(QString(route::newNote), arguments);
        co_return;
    }
    const auto args = CanonicalWorkspaceRouteArgs::capture(encounter.id, draft->id, self->m_args.patient.id);
    if (!args)
        co_return;
    const std::function<bool()> stillShown = [self] { return !self.isNull(); };
    const CanonicalWorkspaceOpening opening(*self->m_container, *args, stillShown);
    const CanonicalWorkspaceOpenResult result = co_await openCanonicalWorkspace(opening);
    if (result.changed && self)
        self->reload();
}

QUrl PatientDetailViewModel::noteScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/NoteViewEditScreen.qml"));
}

void PatientDetailViewModel::openNote(int index)
{
    if (!m_notifier || index < 0 || index >= m_notifier->state().notes.size())
        return;
    spawn(showNote(QPointer(this), m_notifier->state().notes.at(index)));
}

QCoro::Task<void> PatientDetailViewModel::showNote(QPointer<PatientDetailViewModel> self, Note note)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    // Only while signed in: the note screen's calls need the session.
    if (!AuthService::isAuthenticated())
        co_return;
    const QVariantMap properties{{QString::fromLatin1("note"), QVariant::fromValue(note)},
                                 {QString::fromLatin1("patient"), QVariant::fromValue(self->m_args.patient)}};
    const QVariant saved = co_await navigator->push(noteScreenUrl(), properties);
    if (saved.toBool() && self)
        self->reload();
}

void PatientDetailViewModel::openPatientWorkspace(bool startOnCareTeam)
{
    if (m_container != nullptr)
        openPatientNotesWorkspace(*m_container, m_args.patient, startOnCareTeam);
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
    spawn(loadEncounters(QPointer(this), ++m_encountersGeneration));
}

} // namespace np
