/*
 * Decides which page an encounter screen shows and withdraws it once the signed-in identity no
 * longer matches the one captured at the start. The setters collect the route's arguments, start()
 * captures them once, and each later event (an argument, the identity, the dictation switch, the
 * chooser's answer) runs through dispatch(), which works out the page afresh and hands it to
 * show(). permitted() is the gate in front of showing, choosing and finishing. m_retired only ever
 * goes from false to true, so a retired screen stays on its sentence.
 */
#include "app/encounter_workspace/encounter_workspace_model.h"

#include "app/account/feature_switch_notifier.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/encounters/open_note_drafts.h"
#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/identity/user.h"
#include "app/patients/patient.h"
#include "app/ui/app_navigator.h"
#include "app/ui/page_names.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/format_exception.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {
namespace {

const QString kOpenAgain = QStringLiteral("Open this encounter again from an authorized patient chart.");
const QString kSelectDraftAgain = QStringLiteral("Select this Dictation draft again from patient Notes.");
const QString kSavedNoteOnly = QStringLiteral("Open this saved note from the patient chart. Its "
                                              "documentation mode cannot start a new Ambient recording.");
const QString kDictationDisabled = QStringLiteral("Dictation is not enabled for this account.");
const QString kSignedNoteMissing = QStringLiteral("Dictation sign-off response is missing the note");
const QString kDictationSigned =
    QStringLiteral("Dictation signed. Coding and documents continue in the background.");

// An empty string counts as present here; callers that treat blank text as absent have to test for
// it themselves.
std::optional<QString> optionalText(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<DictationDraftOpenBinding> draftBinding(const QVariant &value)
{
    // The type is compared exactly, because value() on another type would hand back a
    // default-constructed binding instead of telling that there is none.
    if (value.metaType() != QMetaType::fromType<DictationDraftOpenBinding>())
        return std::nullopt;
    return value.value<DictationDraftOpenBinding>();
}

// The same value for the purpose of telling whether the route now names
// another encounter: absent equals absent, records compare by their ids.
bool sameArgument(const QVariant &a, const QVariant &b)
{
    const bool aAbsent = !a.isValid() || a.isNull();
    const bool bAbsent = !b.isValid() || b.isNull();
    if (aAbsent || bAbsent)
        return aAbsent == bAbsent;
    // Values of different types differ even when they would convert to the same text, such as the
    // number 7 and the string "7".
    if (a.metaType() != b.metaType())
        return false;
    if (a.metaType() == QMetaType::fromType<Patient>())
        return a.value<Patient>().id == b.value<Patient>().id;
    if (a.metaType() == QMetaType::fromType<User>())
        return a.value<User>().id == b.value<User>().id;
    if (a.metaType() == QMetaType::fromType<DictationDraftOpenBinding>())
        return a.value<DictationDraftOpenBinding>() == b.value<DictationDraftOpenBinding>();
    return a == b;
}

} // namespace

EncounterWorkspaceModel::EncounterWorkspaceModel(QObject *parent)
    : QObject(parent)
{
}

EncounterWorkspaceModel::~EncounterWorkspaceModel()
{
    // Cut here because QObject drops its connections only in its own destructor, after the members
    // that identityChanged reads are gone.
    QObject::disconnect(m_bindingConnection);
}

void EncounterWorkspaceModel::setPatient(const QVariant &value)
{
    changeArgument(m_patient, value);
}

void EncounterWorkspaceModel::setUser(const QVariant &value)
{
    changeArgument(m_user, value);
}

void EncounterWorkspaceModel::setEncounterId(const QVariant &value)
{
    changeArgument(m_encounterId, value);
}

void EncounterWorkspaceModel::setInitialCaptureMode(const QVariant &value)
{
    changeArgument(m_initialCaptureMode, value);
}

void EncounterWorkspaceModel::setInitialNoteId(const QVariant &value)
{
    changeArgument(m_initialNoteId, value);
}

void EncounterWorkspaceModel::setDictationDraftBinding(const QVariant &value)
{
    changeArgument(m_dictationDraftBinding, value);
}

void EncounterWorkspaceModel::changeArgument(QVariant &argument, const QVariant &value)
{
    // A patient or user record with the same id but other fields is dropped here: the stored
    // record stays and no signal goes out.
    if (sameArgument(argument, value))
        return;
    argument = value;
    emit argumentsChanged();
    // The captured encounter is never swapped for another under the same
    // screen: whoever wants the other one opens it afresh.
    if (m_started && !m_retired) {
        // Set before dispatch(), whose permission check then fails and leads to the sentence.
        m_retired = true;
        dispatch();
    }
}

void EncounterWorkspaceModel::componentComplete()
{
    // Without a container nobody can be permitted: the screen says so.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
    else
        start();
}

void EncounterWorkspaceModel::attach(ProviderContainer &container)
{
    // Kept as a plain pointer and read on later events, so the container has to outlive this
    // model's use of it.
    m_container = &container;
    start();
}

void EncounterWorkspaceModel::start()
{
    // Both QML completion and attach() lead here; the capture must happen once, so a second call
    // does nothing.
    if (m_started)
        return;
    m_started = true;
    // When the capture yields nothing, permitted() stays false for good, since start() does not
    // run again. The user wants the screen opened afresh.
    m_encounterArgs = ClinicalEncounterRouteArgs::capture(
        optionalText(m_encounterId), m_patient.value<Patient>().id, m_user.value<User>().id);
    m_mode = documentationModeForCaptureMode(optionalText(m_initialCaptureMode));
    // permitted() depends on two sources, the published clinical binding and the auth state, so
    // both are watched; either may change without the other.
    m_bindingConnection =
        QObject::connect(&AuthService::events(), &IdentityRegistry::clinicalWorkspaceBindingChanged, this,
                         [this] { identityChanged(); });
    if (m_container) {
        m_authWatch = m_container->watch(authStateProvider, [this] { identityChanged(); });
        m_dictationWatch = m_container->watch(dictationModeEnabledProvider, [this] {
            emit dictationEnabledChanged();
            dispatch();
        });
    }
    dispatch();
}

bool EncounterWorkspaceModel::permitted() const
{
    if (!m_container)
        return false;
    return permittedWith(m_container->read(authStateProvider)->state());
}

// Compares the live auth state with the capture, beyond what isCurrent covers: signed in, no
// persona switch under way, the clinician persona active, and the same session and persona
// version. A binding captured at version 4 stops permitting once the state says 5, even for the
// same user.
bool EncounterWorkspaceModel::permittedWith(const AuthState &state) const
{
    if (m_retired || !m_encounterArgs || !m_encounterArgs->isCurrent())
        return false;
    if (!state.isAuthenticated() || state.isPersonaSwitching())
        return false;
    const auto &persona = state.personaState();
    if (!persona || persona->activePersona != AccountPersona::hcp)
        return false;
    // isCurrent above has already refused a null binding, so the dereferences below rely on that
    // check coming first.
    const ClinicalWorkspaceBindingPtr &binding = m_encounterArgs->workspaceBinding();
    if (persona->npSessionId != binding->sessionId() || persona->personaVersion != binding->personaVersion())
        return false;
    if (!state.token() || state.token()->isEmpty())
        return false;
    return state.user() && state.user()->id == binding->userId();
}

void EncounterWorkspaceModel::identityChanged()
{
    // One sign-out may arrive through both watches; the first call retires the screen and the
    // second ends here. Changes that leave the permission intact are ignored.
    if (m_retired || permitted())
        return;
    // Final: an identity that comes back later is a new visit from the
    // chart, with a new capture.
    m_retired = true;
    dispatch();
}

bool EncounterWorkspaceModel::dictationEnabled() const
{
    return m_container && m_container->read(dictationModeEnabledProvider)->state();
}

// Works from the strictest case down: permission, dictation, a saved note, the ambient page, a
// mode that cannot record, and last the chooser. The order matters, since a later case assumes
// that the earlier ones did not apply.
void EncounterWorkspaceModel::dispatch()
{
    if (!permitted())
        return show({}, {}, kOpenAgain);
    const std::optional<QString> noteId = optionalText(m_initialNoteId);
    const std::optional<DictationDraftOpenBinding> binding = draftBinding(m_dictationDraftBinding);
    // permitted() returned true, so m_encounterArgs holds a value here and below.
    const QString encounterId = m_encounterArgs->encounterId();
    if (m_mode == EncounterDocumentationMode::Dictation) {
        // A draft is reopened only when both name the same note.
        if ((noteId || binding) && (!noteId || !binding || binding->noteId() != *noteId))
            return show({}, {}, kSelectDraftAgain);
        QVariantMap properties{{QStringLiteral("patient"), m_patient},
                               {QStringLiteral("encounterId"), encounterId}};
        // Without a note id and a binding this is a fresh dictation, and the page gets only the
        // patient and the encounter.
        if (binding)
            properties.insert(QStringLiteral("dictationDraftBinding"), m_dictationDraftBinding);
        return show(page::dictationEncounterWorkspace, properties, {});
    }
    // Tested before the remaining modes, so a saved note opens in its workspace whatever other
    // mode the route names.
    if (noteId)
        return show(page::canonicalWorkspaceRoute,
                    {{QStringLiteral("encounterArgs"), QVariant::fromValue(*m_encounterArgs)},
                     {QStringLiteral("noteId"), *noteId}},
                    {});
    if (m_mode == EncounterDocumentationMode::Nolder)
        return show(page::ambientEncounterRoute,
                    {{QStringLiteral("encounterArgs"), QVariant::fromValue(*m_encounterArgs)}}, {});
    // A capture mode that still has text here matched neither mode above, so a new recording is
    // not offered. Blank text such as "  " counts as no choice and goes on to the chooser.
    const std::optional<QString> captureMode = optionalText(m_initialCaptureMode);
    if (captureMode && !captureMode->trimmed().isEmpty())
        return show({}, {}, kSavedNoteOnly);
    show(page::encounterDocumentationModeSelection,
         {{QStringLiteral("patient"), m_patient},
          {QStringLiteral("dictationEnabled"), dictationEnabled()},
          {QStringLiteral("dictationUnavailableMessage"), kDictationDisabled}},
         {});
}

void EncounterWorkspaceModel::show(QString pageName, QVariantMap properties, QString unavailableText)
{
    // The page shown stays as long as the same page is due: the chooser
    // follows the dictation switch through a binding, not a new page.
    if (m_dispatched && pageName == m_pageName && unavailableText == m_unavailableText)
        return;
    // Name, properties and sentence are all replaced before the signal, so a listener reads values
    // that belong together. Properties are not part of the comparison above: a new map for the
    // page already shown is discarded.
    m_dispatched = true;
    m_pageName = std::move(pageName);
    m_pageProperties = std::move(properties);
    m_unavailableText = std::move(unavailableText);
    emit dispatchChanged();
}

void EncounterWorkspaceModel::selectDocumentationMode(const QString &captureMode)
{
    // A mode that came with the route counts as a choice too, so the chooser cannot override it.
    if (m_mode || !permitted())
        return;
    const std::optional<EncounterDocumentationMode> chosen = documentationModeForCaptureMode(captureMode);
    // The switch is read again at the moment of choosing, because it may have gone off since the
    // chooser was drawn. Unknown text is ignored and leaves the chooser open.
    if (!chosen || (*chosen == EncounterDocumentationMode::Dictation && !dictationEnabled()))
        return;
    m_mode = chosen;
    dispatch();
}

void EncounterWorkspaceModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

void EncounterWorkspaceModel::handleDictationSigned(const QVariantMap &signResult)
{
    const QVariant note = signResult.value(QStringLiteral("note"));
    // A note that is not a map gives an empty id and so ends in the same exception as a missing
    // one.
    const QString noteId = note.metaType() == QMetaType::fromType<QVariantMap>()
                               ? note.toMap().value(QStringLiteral("id")).toString()
                               : QString();
    if (noteId.isEmpty())
        throw FormatException(kSignedNoteMissing);
    // Comes after the check of the response, so a missing note is reported even on a retired
    // screen. Without permission nothing is refreshed, announced or navigated; with it,
    // m_container is known to be set for the calls below.
    if (!permitted())
        return;
    // The drafts are invalidated before leaving, so that the signed note's entry is not served
    // from the earlier state.
    m_container->invalidate(openNoteDraftSummariesProvider);
    m_container->invalidate(openNoteDraftsProvider);
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(kDictationSigned, AppNavigator::SnackBarKind::Success);
    navigateToHcpDashboardAfterDictationSign();
}

QString EncounterWorkspaceModel::dictationSigned(const QVariantMap &signResult)
{
    // Only FormatException becomes text; other exceptions pass through. An empty answer also
    // covers the quiet return when the screen is no longer permitted.
    try {
        handleDictationSigned(signResult);
        return {};
    } catch (const FormatException &error) {
        return error.message();
    }
}

void navigateToHcpDashboardAfterDictationSign()
{
    // The navigation is a task that nobody here waits for, so it is handed to spawn and this
    // function returns at once.
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamedAndRemoveUntil(QString(route::hcpHome), AppNavigator::removeAll()));
}

} // namespace np
