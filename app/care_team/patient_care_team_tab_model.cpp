/*
 * Holds the state behind the care team screen and runs its server work as coroutines. setInputs()
 * supplies the presentation, the actions and the live flag; the getters compute texts and button
 * states from them on demand, and the single changed() signal tells the view to read them again.
 * Commands check their conditions, copy what they need into a request and go through mutate(),
 * some after a confirmation dialog; mutate() runs the action and then reloads. Runs that write
 * back carry the m_generation they started with and a QPointer to the model, and drop their result
 * once either is outdated. m_busy keeps such runs apart, while searching uses m_searching.
 */
#include "app/care_team/patient_care_team_tab_model.h"

#include "app/ui/app_navigator.h"
#include "app/ui/date_formats.h"
#include "foundation/spawn.h"

#include <QDateTime>
#include <QStringList>

#include <exception>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

// The catch blocks below discard the exception, so these sentences are what the user reads
// whatever the cause was.
const QString kUpdateFailed = QStringLiteral("Care Team could not be updated. Try again.");
const QString kRefreshFailed = QStringLiteral("Care Team could not be refreshed. Try again.");
const QString kSearchFailed = QStringLiteral("Clinician search could not be completed. Try again.");
const QString kMoreFailed = QStringLiteral("More invitations could not be loaded. Try again.");
const QString kDetailFailed = QStringLiteral("Invitation details could not be loaded. Try again.");

// Puts the separator only between parts that have text: "Cardiology" and "North Clinic" give
// "Cardiology · North Clinic", while "Cardiology" with an absent or empty second part gives just
// "Cardiology". With neither, the result is empty, which callers test for to choose a fallback.
QString joinPresent(const std::optional<QString> &first, const std::optional<QString> &second)
{
    QStringList parts;
    for (const std::optional<QString> &part : {first, second}) {
        if (part && !part->isEmpty())
            parts << *part;
    }
    return parts.join(QStringLiteral(" · "));
}

// Gives one line per role. A role with neither specialty nor organization adds no blank line, and
// the fallback appears when no role yields any text, which includes an empty role list.
QString rolesText(const PatientCareTeamClinicianSearchResult &result)
{
    QStringList lines;
    for (const PatientCareTeamClinicianRole &role : result.roles) {
        const QString line = joinPresent(role.specialtyDisplay, role.organizationName);
        if (!line.isEmpty())
            lines << line;
    }
    return lines.isEmpty() ? QStringLiteral("Active clinician") : lines.join(u'\n');
}

} // namespace

// The presentation starts as an empty object rather than null, and later assignments put only
// non-null ones in its place, so the getters dereference m_presentation without a check. The two
// lists are children of this object, which deletes them; the raw member pointers stay valid for
// its whole life.
PatientCareTeamTabModel::PatientCareTeamTabModel(QObject *parent)
    : QObject(parent)
    , m_presentation(std::make_shared<const PatientCareTeamTabPresentation>())
    , m_sent(new PatientCareTeamInvitationListModel(PatientCareTeamInvitationDirection::sent, this))
    , m_received(new PatientCareTeamInvitationListModel(PatientCareTeamInvitationDirection::received, this))
{
}

PatientCareTeamTabModel::~PatientCareTeamTabModel()
{
    // Members are destroyed before the QObject base drops its connections. Cutting the watch here
    // keeps a flag change in that interval from calling close() on members that are already gone.
    QObject::disconnect(m_liveWatch);
}

void PatientCareTeamTabModel::setInputs(std::shared_ptr<const PatientCareTeamTabPresentation> presentation,
                                        std::shared_ptr<const PatientCareTeamActions> actions,
                                        PatientNotesLiveFlag *liveFlag)
{
    // The watch is replaced only when the flag object differs, so repeated calls with the same
    // flag don't pile up connections, each of which would call close().
    if (m_live != liveFlag) {
        QObject::disconnect(m_liveWatch);
        m_live = liveFlag;
        if (liveFlag != nullptr)
            m_liveWatch = connect(liveFlag, &PatientNotesLiveFlag::valueChanged, this, [this](bool value) {
                if (!value)
                    close();
            });
    }
    if (m_closed)
        return;
    // The watch reports changes only. A flag that was already down when it was handed over sends
    // no signal, so its present state is checked here.
    if (!live()) {
        close();
        return;
    }
    // The actions are replaced even if the presentation is the same. Runs already under way hold
    // their own shared pointer and finish with the actions they started with.
    m_actions = std::move(actions);
    // Compares pointers, not contents: an equal presentation in a new object still resets the tab.
    // A null one is ignored and the present one stays.
    if (presentation && presentation != m_presentation) {
        // Must change before the flags below are cleared for new work. A run started at 4 finds 5
        // here when it resumes, so it can neither overwrite the new presentation nor clear a busy
        // flag that a later run has set.
        ++m_generation;
        // The work it drops would have cleared these.
        m_busy = false;
        m_searching = false;
        m_error.reset();
        take(std::move(presentation));
    }
    emit changed();
}

// There is no way to reopen: m_closed is never set back to false. Raising the generation makes
// running work drop its result, and the clinician and invitation data is released at once. A
// second call returns early and sends no further signal.
void PatientCareTeamTabModel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    m_results.clear();
    m_chosen.reset();
    m_opened.reset();
    m_error.reset();
    emit changed();
}

bool PatientCareTeamTabModel::live() const
{
    return PatientNotesLiveFlag::isLive(m_live);
}

bool PatientCareTeamTabModel::available() const
{
    return !m_closed && live();
}

// The test a coroutine makes after an await and before it writes to the model. Callers check their
// QPointer first, since this is a member call and needs a living object.
bool PatientCareTeamTabModel::isCurrent(quint64 generation) const
{
    return !m_closed && live() && generation == m_generation;
}

QString PatientCareTeamTabModel::view() const
{
    switch (m_view) {
    case View::invite:
        return QStringLiteral("invite");
    case View::received:
        return QStringLiteral("received");
    case View::overview:
        break;
    }
    return QStringLiteral("overview");
}

// Shared by setInputs() and by successful reloads. The pointer is assigned first because
// resetInvitationPages() reads the lists and cursors from the new m_presentation.
void PatientCareTeamTabModel::take(std::shared_ptr<const PatientCareTeamTabPresentation> presentation)
{
    m_presentation = std::move(presentation);
    resetInvitationPages();
    resetToOverview();
}

// Clears the draft of an invitation and the opened one together, so a chosen clinician or a ticked
// box can't carry over to the next visit. It emits nothing; callers do so once their own changes
// are complete.
void PatientCareTeamTabModel::resetToOverview()
{
    m_view = View::overview;
    m_opened.reset();
    m_results.clear();
    m_chosen.reset();
    m_includePracticeNotes = false;
    m_confirmCurrentChart = false;
    m_searchText.clear();
}

// Each cursor continues the page it came with, so lists and cursors are replaced together. Pages
// added by loadMore() are discarded, and loading resumes after the presentation's first page.
void PatientCareTeamTabModel::resetInvitationPages()
{
    m_sent->reset(m_presentation->sentPage.entries);
    m_received->reset(m_presentation->receivedPage.entries);
    m_sentCursor = m_presentation->sentPage.nextCursor;
    m_receivedCursor = m_presentation->receivedPage.nextCursor;
}

// Not the opposite of departed(): with no membership, or with a pending one, both return false.
bool PatientCareTeamTabModel::activeMember() const
{
    const auto &membership = m_presentation->membership;
    return membership && membership->status == PatientCareTeamMembershipStatus::active;
}

bool PatientCareTeamTabModel::departed() const
{
    const auto &membership = m_presentation->membership;
    return membership && membership->status == PatientCareTeamMembershipStatus::departed;
}

bool PatientCareTeamTabModel::hasIdentity() const
{
    return m_presentation->identity.has_value();
}

// Overview.

bool PatientCareTeamTabModel::inviteShown() const
{
    const auto &p = *m_presentation;
    return !departed() && ((p.canInvite && p.identity) || p.canBootstrap);
}

QString PatientCareTeamTabModel::departedNotice() const
{
    if (!departed())
        return {};
    if (m_presentation->canRejoin)
        return tr("You left this Care Team. You keep your own notes and shared history available during your "
                  "prior membership, subject to current permissions. Later shared notes are not added unless "
                  "you rejoin. Other team members are no longer shown here.");
    return tr("Your Care Team membership is not active. Available records depend on your current access "
              "permissions. Other team members are no longer shown here.");
}

QVariantList PatientCareTeamTabModel::roster() const
{
    QVariantList rows;
    for (const PatientCareTeamMember &member : m_presentation->visibleRoster()) {
        const QString detail = joinPresent(member.specialtyDisplay, member.organizationName);
        // "Member" is the default, so a status other than departed or pending gets it too.
        QString label = tr("Member");
        if (member.status == PatientCareTeamMembershipStatus::departed)
            label = tr("Left team");
        else if (member.status == PatientCareTeamMembershipStatus::pending)
            label = tr("Pending");
        rows << QVariantMap{
            {QStringLiteral("avatar"), member.isSelf ? tr("You") : member.displayName.left(1)},
            {QStringLiteral("name"), member.isSelf ? member.displayName + tr(" (You)") : member.displayName},
            {QStringLiteral("detail"), detail.isEmpty() ? tr("Individual clinician") : detail},
            {QStringLiteral("label"), label}};
    }
    return rows;
}

QString PatientCareTeamTabModel::sharingStatus() const
{
    // Departure is tested first, so a departed member reads the departure text even if the sharing
    // permission still says active.
    if (departed())
        return tr("Your prior sharing remains as authorized. New notes are not shared after departure.");
    if (m_presentation->ownSharing.status == PatientCareTeamPermissionStatus::active)
        return tr("Your signed notes for this patient are shared automatically. Drafts remain private.");
    return tr("Your sharing permission is not active.");
}

QString PatientCareTeamTabModel::practiceBasisLine() const
{
    if (m_presentation->practiceBasis
        && m_presentation->ownSharing.status == PatientCareTeamPermissionStatus::active)
        return tr("An authorized practice basis may cover this patient only.");
    return {};
}

// leave() dereferences identity and membership on the strength of this test, so both checks have
// to stay in it. A pending member passes as well when canLeave is set.
bool PatientCareTeamTabModel::leaveShown() const
{
    const auto &p = *m_presentation;
    return p.identity && p.canLeave && p.membership && !departed();
}

// departed() is true only with a membership present, which is why rejoin() may read
// membership->ref after this test.
bool PatientCareTeamTabModel::rejoinShown() const
{
    const auto &p = *m_presentation;
    return p.identity && p.canRejoin && departed();
}

bool PatientCareTeamTabModel::practiceSharingShown() const
{
    return m_presentation->practiceSharing.has_value();
}

QString PatientCareTeamTabModel::practiceSharingLine() const
{
    const auto &sharing = m_presentation->practiceSharing;
    if (!sharing)
        return {};
    if (sharing->basisCurrent)
        return tr("This permission covers new signed notes only while its current basis remains authorized.");
    return tr(
        "Its authorization basis is no longer current. New notes are not shared through this permission.");
}

// withdrawPractice() relies on this for both practiceSharing and identity before it dereferences
// them.
bool PatientCareTeamTabModel::withdrawPracticeShown() const
{
    const auto &p = *m_presentation;
    return p.practiceSharing && p.identity && p.practiceSharing->canWithdraw;
}

// Invite view.

QString PatientCareTeamTabModel::inviteLine() const
{
    return tr("To ") + m_presentation->patientDisplayName + tr("’s Care Team");
}

// Text beyond searchLimit is cut off: a paste of 95 characters keeps the first 80. If the cut text
// equals the stored one, no signal is sent.
void PatientCareTeamTabModel::setSearchText(const QString &text)
{
    const QString limited = text.left(searchLimit);
    if (limited == m_searchText)
        return;
    m_searchText = limited;
    emit changed();
}

bool PatientCareTeamTabModel::searchEnabled() const
{
    // Surrounding blanks don't count: "  ab " has two characters and leaves the search disabled, "
    // abc " has three and enables it. search() trims the same way, so what is measured here is
    // what is sent.
    const qsizetype length = m_searchText.trimmed().size();
    return length >= 3 && length <= searchLimit && !m_searching && !m_busy;
}

QVariantList PatientCareTeamTabModel::searchResults() const
{
    QVariantList rows;
    // The comparison of the optional m_chosen with an id is false while nothing is chosen, so no
    // row is then marked.
    for (const PatientCareTeamClinicianSearchResult &result : m_results)
        rows << QVariantMap{{QStringLiteral("practitionerId"), result.practitionerId},
                            {QStringLiteral("name"), result.displayName},
                            {QStringLiteral("roles"), rolesText(result)},
                            {QStringLiteral("chosen"), m_chosen == result.practitionerId}};
    return rows;
}

bool PatientCareTeamTabModel::practiceNotesShown() const
{
    return m_presentation->canIncludePracticeNotes && m_presentation->practiceBasis.has_value();
}

// Refused while an operation runs or after closing. The equality test also stops a two-way binding
// from setting off needless signals.
void PatientCareTeamTabModel::setIncludePracticeNotes(bool value)
{
    if (value == m_includePracticeNotes || m_busy || m_closed)
        return;
    m_includePracticeNotes = value;
    emit changed();
}

// Guarantees identity and a chosen clinician to sendInvitation(), which adds its own check for a
// membership.
bool PatientCareTeamTabModel::canSend() const
{
    return m_chosen.has_value() && !m_busy && hasIdentity();
}

// Received view.

QString PatientCareTeamTabModel::invitedByLine() const
{
    if (!m_opened)
        return {};
    return tr("Invited by ") + m_opened->invitation.inviterDisplayName.value_or(tr("a clinician"));
}

QString PatientCareTeamTabModel::receivedPatientName() const
{
    return m_opened ? m_opened->patientDisplayName : QString();
}

QString PatientCareTeamTabModel::receivedBorn() const
{
    return m_opened ? bornText(m_opened->patientBirthDate) : QString();
}

// Empty while no invitation is open, like the other getters of the received view.
QString PatientCareTeamTabModel::linkState() const
{
    return m_opened ? patientCareTeamWireName(m_opened->linkState) : QString();
}

QString PatientCareTeamTabModel::currentChartLine() const
{
    return m_presentation->patientDisplayName + QStringLiteral(" · ")
           + bornText(m_presentation->patientBirthDate);
}

void PatientCareTeamTabModel::setConfirmCurrentChart(bool value)
{
    if (value == m_confirmCurrentChart || m_busy || m_closed)
        return;
    m_confirmCurrentChart = value;
    emit changed();
}

QString PatientCareTeamTabModel::acceptLabel() const
{
    if (m_opened && m_opened->linkState == PatientCareTeamPatientLinkState::currentChartNeedsConfirmation)
        return tr("Confirm and join");
    return tr("Accept and share my notes");
}

// The server's canAccept is required but not enough. A conflict blocks joining whatever the box
// says, a chart that needs confirmation requires the tick, and a verified link requires nothing
// more. While busy the answer is false, so a second press can't send the decision twice.
bool PatientCareTeamTabModel::canAccept() const
{
    if (!m_opened || !m_opened->canAccept || m_busy)
        return false;
    switch (m_opened->linkState) {
    case PatientCareTeamPatientLinkState::conflict:
        return false;
    case PatientCareTeamPatientLinkState::currentChartNeedsConfirmation:
        return m_confirmCurrentChart;
    case PatientCareTeamPatientLinkState::verifiedLinked:
        break;
    }
    return true;
}

// An invalid QDate is treated like a missing one.
QString PatientCareTeamTabModel::bornText(const std::optional<QDate> &birthDate)
{
    if (!birthDate || !birthDate->isValid())
        return tr("Date of birth not recorded");
    // Noon at UTC, written at UTC: the calendar date stays the one recorded
    // in every local zone.
    const QDateTime noon(*birthDate, QTime(12, 0), Qt::UTC);
    return tr("Born ") + DateFormats::skeleton(noon, QStringLiteral("yMMMEd"));
}

QUrl PatientCareTeamTabModel::confirmDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/PatientCareTeamConfirmDialog.qml"));
}

// Operations.

bool PatientCareTeamTabModel::startBusy()
{
    if (m_busy || m_closed || !live() || !m_actions)
        return false;
    m_busy = true;
    m_error.reset();
    emit changed();
    return true;
}

// An active member only changes view, with no server call. For others canBootstrap decides: the
// membership is started, the presentation reloaded, and the invite view opened only if the
// reloaded data allows inviting.
void PatientCareTeamTabModel::beginInvite()
{
    if (m_busy || m_closed)
        return;
    if (activeMember()) {
        if (m_presentation->canInvite && hasIdentity()) {
            m_view = View::invite;
            emit changed();
        }
        return;
    }
    if (!m_presentation->canBootstrap)
        return;
    mutate([](const PatientCareTeamActions &actions) { return actions.startMembership(); }, true);
}

void PatientCareTeamTabModel::backToOverview()
{
    if (m_busy || m_closed)
        return;
    resetToOverview();
    emit changed();
}

// The common way for commands to change something on the server. If another operation holds
// m_busy, the action is dropped, not queued.
void PatientCareTeamTabModel::mutate(Action action, bool thenInvite)
{
    // Read before startBusy(), because its changed() signal can run slots that replace the
    // presentation. The run then carries the older number and its result is dropped.
    const quint64 generation = m_generation;
    if (!startBusy())
        return;
    spawn(runMutate(Self(this), generation, m_actions, std::move(action), thenInvite));
}

// Static, with everything passed by value: the coroutine frame owns its arguments, so the actions
// and whatever the action's lambda captured outlive each await even if the model is deleted
// meanwhile.
QCoro::Task<void> PatientCareTeamTabModel::runMutate(Self self, quint64 generation,
                                                     std::shared_ptr<const PatientCareTeamActions> actions,
                                                     Action action, bool thenInvite)
{
    bool failed = false;
    std::optional<PatientCareTeamTabPresentation> reloaded;
    try {
        QCoro::Task<> acting = action(*actions);
        co_await std::move(acting);
        // If the tab was closed, replaced or deleted during the action, nobody would use the
        // reloaded data, so the second request is skipped.
        if (self && self->isCurrent(generation)) {
            QCoro::Task<PatientCareTeamTabPresentation> reloading = actions->reload();
            reloaded = co_await std::move(reloading);
        }
    } catch (...) {
        failed = true;
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    // A reload that fails after a successful action ends here too. The old presentation stays on
    // screen with the error, although the server may already hold the change.
    if (failed || !reloaded) {
        self->m_error = kUpdateFailed;
    } else {
        // take() returns to the overview, so the switch to the invite view has to follow it. The
        // conditions are read from the new presentation, since the one before the action couldn't
        // yet show an active membership.
        self->take(std::make_shared<const PatientCareTeamTabPresentation>(std::move(*reloaded)));
        const PatientCareTeamTabPresentation &now = *self->m_presentation;
        if (thenInvite && self->activeMember() && now.canInvite && now.identity)
            self->m_view = View::invite;
    }
    // Cleared only after the new state is in place, so a slot that reacts to changed() sees a
    // finished result and may start the next operation.
    self->m_busy = false;
    emit self->changed();
}

void PatientCareTeamTabModel::reload()
{
    const quint64 generation = m_generation;
    if (!startBusy())
        return;
    spawn(runReload(Self(this), generation, m_actions));
}

QCoro::Task<void> PatientCareTeamTabModel::runReload(Self self, quint64 generation,
                                                     std::shared_ptr<const PatientCareTeamActions> actions)
{
    std::optional<PatientCareTeamTabPresentation> reloaded;
    // The exception is swallowed because an empty optional already marks the failure; runSearch()
    // and runOpenReceived() use the same pattern.
    try {
        QCoro::Task<PatientCareTeamTabPresentation> reloading = actions->reload();
        reloaded = co_await std::move(reloading);
    } catch (...) {
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    if (reloaded)
        self->take(std::make_shared<const PatientCareTeamTabPresentation>(std::move(*reloaded)));
    else
        self->m_error = kRefreshFailed;
    self->m_busy = false;
    emit self->changed();
}

void PatientCareTeamTabModel::retry()
{
    if (m_view == View::invite)
        search();
    else
        reload();
}

// Old hits and the choice are cleared together before the request. This keeps the rule that
// m_chosen, when set, names an entry of m_results, on which sendInvitation() depends to find the
// recipient.
void PatientCareTeamTabModel::search()
{
    const QString query = m_searchText.trimmed();
    if (m_searching || m_closed || query.size() < 3 || query.size() > searchLimit || !m_actions)
        return;
    m_searching = true;
    m_error.reset();
    m_results.clear();
    m_chosen.reset();
    emit changed();
    spawn(runSearch(Self(this), m_generation, m_actions, query));
}

QCoro::Task<void> PatientCareTeamTabModel::runSearch(Self self, quint64 generation,
                                                     std::shared_ptr<const PatientCareTeamActions> actions,
                                                     QString query)
{
    std::optional<QList<PatientCareTeamClinicianSearchResult>> found;
    try {
        QCoro::Task<QList<PatientCareTeamClinicianSearchResult>> searching = actions->searchClinicians(query);
        found = co_await std::move(searching);
    } catch (...) {
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    // Keeps at most resultLimit hits in the order received: of 35, the first 20 are shown and the
    // rest are dropped without notice.
    if (found)
        self->m_results = found->mid(0, resultLimit);
    else
        self->m_error = kSearchFailed;
    self->m_searching = false;
    emit self->changed();
}

// Accepts an id only if it is in the present results, so a click on a row from an earlier search
// has no effect.
void PatientCareTeamTabModel::choose(const QString &practitionerId)
{
    if (m_busy || m_closed)
        return;
    for (const PatientCareTeamClinicianSearchResult &result : std::as_const(m_results)) {
        if (result.practitionerId == practitionerId) {
            m_chosen = practitionerId;
            emit changed();
            return;
        }
    }
}

void PatientCareTeamTabModel::sendInvitation()
{
    if (!canSend() || !m_presentation->membership)
        return;
    const PatientCareTeamTabPresentation &p = *m_presentation;
    PatientCareTeamInviteRequest request;
    request.identity = *p.identity;
    request.membership = p.membership->ref;
    // The request needs the whole search result, while m_chosen holds only the id.
    for (const PatientCareTeamClinicianSearchResult &result : std::as_const(m_results)) {
        if (result.practitionerId == m_chosen)
            request.recipient = result;
    }
    request.expiresAt = p.invitationExpiresAt;
    request.includePracticeNotes = m_includePracticeNotes;
    // The basis goes along only when practice notes are included; otherwise the field keeps its
    // default.
    if (m_includePracticeNotes)
        request.practiceBasis = p.practiceBasis;
    // The request is captured by copy, so later changes to the selection, the tick or the
    // presentation can't alter what is sent.
    mutate([request](const PatientCareTeamActions &actions) { return actions.invite(request); });
}

// Asks first and passes the action to mutate() only after a yes. m_busy isn't held while the
// dialog is open, so mutate() checks again whether an operation may start at that point.
void PatientCareTeamTabModel::confirm(QString title, QString message, QString confirmLabel, Action action)
{
    if (m_closed || !live())
        return;
    spawn(runConfirm(Self(this), std::move(title), std::move(message), std::move(confirmLabel),
                     std::move(action)));
}

QCoro::Task<void> PatientCareTeamTabModel::runConfirm(Self self, QString title, QString message,
                                                      QString confirmLabel, Action action)
{
    // Without a navigator nobody can be asked, so the action isn't run.
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        co_return;
    QCoro::Task<QVariant> asking =
        navigator->showDialog(confirmDialogUrl(), {{QStringLiteral("title"), title},
                                                   {QStringLiteral("message"), message},
                                                   {QStringLiteral("confirmLabel"), confirmLabel}});
    const QVariant answer = co_await std::move(asking);
    // The dialog can stay open for any length of time, during which the tab may be deleted, closed
    // or lose its live flag.
    if (!self || self->m_closed || !self->live())
        co_return;
    // The type is tested because QVariant::toBool() also converts other values, such as a
    // non-empty string, to true. Anything but an explicit boolean true, including an empty answer,
    // counts as no.
    if (answer.typeId() == QMetaType::Bool && answer.toBool())
        self->mutate(std::move(action));
}

void PatientCareTeamTabModel::cancelInvitation(int row)
{
    const PatientCareTeamTabPresentation &p = *m_presentation;
    if (row < 0 || row >= m_sent->count() || !p.identity || !p.membership || m_busy)
        return;
    const PatientCareTeamInvitation &invitation = m_sent->at(row);
    // Only a pending invitation can be cancelled; for any other status the call does nothing,
    // without asking.
    if (invitation.status != PatientCareTeamInvitationStatus::pending)
        return;
    // Built before the dialog, so it names the invitation the user was asked about even if the
    // list changes and the row number then points to another one.
    const PatientCareTeamInvitationRequest request{*p.identity, p.membership->ref, invitation.ref};
    confirm(tr("Cancel this invitation?"),
            tr("The clinician will no longer be able to accept this invitation."), tr("Cancel invitation"),
            [request](const PatientCareTeamActions &actions) { return actions.cancel(request); });
}

void PatientCareTeamTabModel::leave()
{
    if (!leaveShown() || m_busy)
        return;
    const PatientCareTeamTabPresentation &p = *m_presentation;
    const PatientCareTeamLeaveRequest request{*p.identity, p.membership->ref};
    confirm(tr("Leave this Care Team?"),
            tr("Your signed notes remain part of the patient’s record. You keep your own notes and shared "
               "history available during your membership, subject to current permissions. The team retains "
               "your previously shared notes. New notes are not shared in either direction after you leave "
               "unless you rejoin."),
            tr("Leave Care Team"),
            [request](const PatientCareTeamActions &actions) { return actions.leave(request); });
}

void PatientCareTeamTabModel::rejoin()
{
    if (!rejoinShown() || m_busy)
        return;
    const PatientCareTeamTabPresentation &p = *m_presentation;
    const PatientCareTeamRejoinRequest request{*p.identity, p.membership->ref};
    confirm(tr("Rejoin this Care Team?"),
            tr("Rejoining resumes access to new shared history under your current permissions. It does not "
               "restore permissions that have already ended."),
            tr("Rejoin Care Team"),
            [request](const PatientCareTeamActions &actions) { return actions.rejoin(request); });
}

void PatientCareTeamTabModel::withdrawPractice()
{
    if (!withdrawPracticeShown() || m_busy)
        return;
    const PatientCareTeamTabPresentation &p = *m_presentation;
    const PatientCareTeamWithdrawPracticeRequest request{*p.identity, p.practiceSharing->permission};
    confirm(tr("End this practice sharing permission?"),
            tr("New notes will no longer be shared through this permission. Existing signed notes remain "
               "unchanged."),
            tr("End practice sharing"),
            [request](const PatientCareTeamActions &actions) { return actions.withdrawPractice(request); });
}

void PatientCareTeamTabModel::openReceived(int row)
{
    if (row < 0 || row >= m_received->count())
        return;
    // Copied before startBusy() emits changed(), because a slot could reset the list. The
    // coroutine also compares it with the reply.
    const PatientCareTeamVersionedId invitation = m_received->at(row).ref;
    const quint64 generation = m_generation;
    if (!startBusy())
        return;
    spawn(runOpenReceived(Self(this), generation, m_actions, invitation));
}

QCoro::Task<void>
PatientCareTeamTabModel::runOpenReceived(Self self, quint64 generation,
                                         std::shared_ptr<const PatientCareTeamActions> actions,
                                         PatientCareTeamVersionedId invitation)
{
    std::optional<PatientCareTeamReceivedInvitation> detail;
    try {
        QCoro::Task<PatientCareTeamReceivedInvitation> loading = actions->loadReceivedDetail(invitation);
        detail = co_await std::move(loading);
    } catch (...) {
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    if (!detail) {
        self->m_error = kDetailFailed;
    } else if (detail->invitation.ref == invitation) {
        // Another invitation's detail would be accepted in this one's name.
        self->m_view = View::received;
        self->m_opened = std::move(*detail);
        // The tick belongs to one invitation. If it carried over from the one opened before, this
        // chart would count as confirmed without the user having done so.
        self->m_confirmCurrentChart = false;
    }
    self->m_busy = false;
    emit self->changed();
}

// canAccept() ensures that an invitation is open and that any needed tick is set. The last field
// of the request can therefore follow from the link state alone: true when confirmation was
// required, false for a verified link.
void PatientCareTeamTabModel::accept()
{
    if (!canAccept())
        return;
    const PatientCareTeamInvitationDecisionRequest request{
        m_opened->invitation.ref, m_opened->expectedCurrentChartAlias,
        m_opened->linkState == PatientCareTeamPatientLinkState::currentChartNeedsConfirmation};
    mutate([request](const PatientCareTeamActions &actions) { return actions.accept(request); });
}

// Needs neither the server's canAccept nor a confirmed chart, so an invitation in conflict can
// still be declined. The confirmation field is always false here.
void PatientCareTeamTabModel::decline()
{
    if (!m_opened || m_busy)
        return;
    const PatientCareTeamInvitationDecisionRequest request{m_opened->invitation.ref,
                                                           m_opened->expectedCurrentChartAlias, false};
    mutate([request](const PatientCareTeamActions &actions) { return actions.decline(request); });
}

void PatientCareTeamTabModel::loadMore(bool received)
{
    // An absent cursor means the list is complete, and the call ends without touching the error or
    // the busy flag.
    const std::optional<QString> cursor = received ? m_receivedCursor : m_sentCursor;
    if (!cursor)
        return;
    const quint64 generation = m_generation;
    if (!startBusy())
        return;
    spawn(runLoadMore(Self(this), generation, m_actions,
                      received ? PatientCareTeamInvitationDirection::received
                               : PatientCareTeamInvitationDirection::sent,
                      *cursor));
}

QCoro::Task<void> PatientCareTeamTabModel::runLoadMore(Self self, quint64 generation,
                                                       std::shared_ptr<const PatientCareTeamActions> actions,
                                                       PatientCareTeamInvitationDirection direction,
                                                       QString cursor)
{
    bool failed = false;
    std::optional<PatientCareTeamInvitationPage> page;
    try {
        QCoro::Task<PatientCareTeamInvitationPage> loading = actions->loadInvitationPage(direction, cursor);
        page = co_await std::move(loading);
    } catch (...) {
        failed = true;
    }
    if (!self || !self->isCurrent(generation))
        co_return;
    // The page may be dereferenced because failed is false only when the await delivered one.
    if (!failed && page->direction == direction) {
        const bool received = direction == PatientCareTeamInvitationDirection::received;
        PatientCareTeamInvitationListModel *list = received ? self->m_received : self->m_sent;
        // A page that repeats an invitation, or a cursor that leads back to
        // itself, would list the same invitations again and again.
        if (page->nextCursor == cursor || !list->append(page->entries)) {
            failed = true;
        } else {
            (received ? self->m_receivedCursor : self->m_sentCursor) = page->nextCursor;
        }
    }
    if (failed)
        self->m_error = kMoreFailed;
    self->m_busy = false;
    emit self->changed();
}

// Doesn't take m_busy and reports no failure. The changePatient callable may be unset, in which
// case nothing happens.
void PatientCareTeamTabModel::changePatient()
{
    if (m_busy || m_closed || !live() || !m_actions || !m_actions->changePatient)
        return;
    // The actions are a parameter, not a capture: parameters are copied into the coroutine frame,
    // while captures live in the lambda object, which is gone after this statement although the
    // coroutine may still be suspended.
    spawn([](std::shared_ptr<const PatientCareTeamActions> actions) -> QCoro::Task<void> {
        try {
            QCoro::Task<> changing = actions->changePatient();
            co_await std::move(changing);
        } catch (...) {
        }
    }(m_actions));
}

} // namespace np
