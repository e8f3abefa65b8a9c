/*
 * Holds the state of one chart-connection review and turns the clinician's actions into requests.
 * Creating, loading, reviewing and activating copy their inputs and hand run() a request with a
 * success handler; runRequest() awaits the answer, stores either the case or an error text, clears
 * the busy flag and emits changed(). Activation passes through a dialog in askToActivate() first.
 * Both coroutines hold the model through a QPointer and test it after their await, since the model
 * can be destroyed while they are suspended. A container must be attached before a request can
 * succeed; without one the request ends as an error.
 */
#include "app/care_team/provider_patient_link_review_model.h"

#include "app/care_team/provider_patient_link_api.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace np {

namespace {

// Keeps the order of the array, so a position in the returned list is the index the setters accept
// and createCase() looks up.
QStringList labelsOf(const auto &choices)
{
    QStringList labels;
    for (const patient_link::Choice &choice : choices)
        labels << QString::fromUtf8(choice.label);
    return labels;
}

} // namespace

const QString ProviderPatientLinkReviewModel::failureContext =
    QStringLiteral("Unable to update this chart-connection review");

ProviderPatientLinkReviewModel::ProviderPatientLinkReviewModel(QObject *parent)
    : QObject(parent)
{
}

ProviderPatientLinkReviewModel::~ProviderPatientLinkReviewModel() = default;

// Only the address is kept, so the container has to outlive the requests that read it.
void ProviderPatientLinkReviewModel::attach(ProviderContainer &container)
{
    m_container = &container;
}

void ProviderPatientLinkReviewModel::classBegin() {}

void ProviderPatientLinkReviewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

QVariant ProviderPatientLinkReviewModel::patient() const
{
    return m_patient ? QVariant::fromValue(*m_patient) : QVariant();
}

// A variant of another type is ignored without a signal, and patientId() stays empty until a
// patient is taken.
void ProviderPatientLinkReviewModel::setPatient(const QVariant &patient)
{
    // The chart is chosen once, by whoever opened the screen.
    if (m_patient || patient.metaType() != QMetaType::fromType<Patient>())
        return;
    m_patient = patient.value<Patient>();
    emit changed();
}

// Stored as typed; canCreateCase() and createCase() trim it when they use it.
void ProviderPatientLinkReviewModel::setPairingCode(const QString &value)
{
    if (value == m_pairingCode)
        return;
    m_pairingCode = value;
    emit changed();
}

void ProviderPatientLinkReviewModel::setEvidenceReference(const QString &value)
{
    // Cut before the comparison: 300 characters are stored as the first 256, and a 301st then
    // gives the same text and emits nothing.
    const QString limited = value.left(evidenceReferenceMaximum);
    if (limited == m_evidenceReference)
        return;
    m_evidenceReference = limited;
    emit changed();
}

void ProviderPatientLinkReviewModel::setCaseReference(const QString &value)
{
    if (value == m_caseReference)
        return;
    m_caseReference = value;
    emit changed();
}

// Refused while a request runs, so the attestation on screen stays the one the request was started
// under.
void ProviderPatientLinkReviewModel::setConsentAttested(bool value)
{
    if (value == m_consent || m_busy)
        return;
    m_consent = value;
    emit changed();
}

void ProviderPatientLinkReviewModel::setEligibilityAttested(bool value)
{
    if (value == m_eligibility || m_busy)
        return;
    m_eligibility = value;
    emit changed();
}

void ProviderPatientLinkReviewModel::setEvidenceAttested(bool value)
{
    if (value == m_evidence || m_busy)
        return;
    m_evidence = value;
    emit changed();
}

// The range check is what lets createCase() index the array without one of its own: with four
// entries 0 to 3 pass, while -1 or 4 changes nothing.
void ProviderPatientLinkReviewModel::setEvidenceTypeIndex(int index)
{
    // A list that reports no choice keeps the one it had.
    if (index < 0 || index >= int(patient_link::evidenceTypes.size()) || index == m_evidenceType || m_busy)
        return;
    m_evidenceType = index;
    emit changed();
}

void ProviderPatientLinkReviewModel::setVerificationMethodIndex(int index)
{
    if (index < 0 || index >= int(patient_link::verificationMethods.size()) || index == m_verificationMethod
        || m_busy)
        return;
    m_verificationMethod = index;
    emit changed();
}

QStringList ProviderPatientLinkReviewModel::evidenceTypeLabels()
{
    return labelsOf(patient_link::evidenceTypes);
}

QStringList ProviderPatientLinkReviewModel::verificationMethodLabels()
{
    return labelsOf(patient_link::verificationMethods);
}

// The evidence reference is not a condition, because a blank one is simply left out of the
// request.
bool ProviderPatientLinkReviewModel::canCreateCase() const
{
    return !m_busy && !m_pairingCode.trimmed().isEmpty() && m_consent && m_eligibility && m_evidence;
}

QString ProviderPatientLinkReviewModel::caseExpires() const
{
    if (!m_case || !m_case->expiresAt)
        return QString();
    return formatExpiry(*m_case->expiresAt, m_case->expiresAtMicroseconds);
}

// Each entry is humanized before joining, so "legal_document" and "in_person" read "Legal
// document, In person", and a blank entry reads "Unknown".
QString ProviderPatientLinkReviewModel::caseMissingEvidence() const
{
    if (!m_case)
        return QString();
    QStringList entries;
    for (const QString &entry : m_case->missingEvidence)
        entries << humanize(entry);
    return entries.join(QStringLiteral(", "));
}

// Compares the raw wire state, not the humanized text that caseState() returns. A held, rejected
// or unrecognised case gives "none", which is distinct from the empty string of having no case.
QString ProviderPatientLinkReviewModel::caseStage() const
{
    if (!m_case)
        return QString();
    const QString &state = m_case->state;
    if (state == QLatin1String(patient_link::stateReviewReady))
        return QStringLiteral("firstReview");
    if (state == QLatin1String(patient_link::stateSecondReviewPending))
        return QStringLiteral("secondReview");
    if (state == QLatin1String(patient_link::stateApproved))
        return QStringLiteral("activation");
    if (state == QLatin1String(patient_link::stateActivated))
        return QStringLiteral("active");
    return QStringLiteral("none");
}

QString ProviderPatientLinkReviewModel::humanize(const QString &value)
{
    QString text = value;
    // Replacing before trimming also removes underscores at the ends: "_second_review_" becomes
    // "Second review".
    text.replace(u'_', u' ');
    text = text.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Unknown");
    return text.left(1).toUpper() + text.mid(1);
}

QString ProviderPatientLinkReviewModel::formatExpiry(const QDateTime &instant, int microseconds)
{
    QString text = instant.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Padded to three digits because it continues the milliseconds: .120 with 7 microseconds must
    // read .120007, and without the zeros it would read .1207.
    if (microseconds != 0)
        text += QStringLiteral("%1").arg(microseconds, 3, 10, QLatin1Char('0'));
    return text;
}

QUrl ProviderPatientLinkReviewModel::activationDialogUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProviderPatientLinkActivationDialog.qml"));
}

QUrl ProviderPatientLinkReviewModel::screenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/CareTeam/ProviderPatientLinkReviewScreen.qml"));
}

// Refused while busy, since the pending answer would otherwise put a case back on the screen just
// cleared. Typed text and attestations are left as they are.
void ProviderPatientLinkReviewModel::chooseStartNew(bool startNew)
{
    if (m_busy)
        return;
    m_startNew = startNew;
    m_case.reset();
    m_error.reset();
    emit changed();
}

void ProviderPatientLinkReviewModel::createCase()
{
    if (!canCreateCase())
        return;
    const auto &type = patient_link::evidenceTypes[static_cast<std::size_t>(m_evidenceType)];
    const auto &method = patient_link::verificationMethods[static_cast<std::size_t>(m_verificationMethod)];
    const QList<ProviderPatientLinkEvidence> evidence = patient_link::caseEvidence(
        {QString::fromLatin1(type.wire), QString::fromLatin1(method.wire), m_evidenceReference.trimmed()});
    const QString key = ProviderPatientLinkApi::newIdempotencyKey();
    const QString patient = patientId();
    const QString code = m_pairingCode.trimmed();
    // The two literal true arguments are reached only after canCreateCase() has found all three
    // attestations set. The lambda captures copies, so edits made during the request do not alter
    // it.
    run([patient, code, evidence, key](
            ProviderPatientLinkApi &api) { return api.createCase(patient, code, evidence, key, true, true); },
        [](ProviderPatientLinkReviewModel &model, ProviderPatientLinkCase result) {
            // The id has to be copied before the result is moved into setCase(). Filling the
            // reference lets loadCase() fetch the new case again.
            model.m_caseReference = result.caseId;
            model.m_startNew = false;
            model.setCase(std::move(result));
        });
}

// A blank reference sets an error without sending anything. The case on display is replaced only
// when an answer succeeds, so a failed load leaves it in place.
void ProviderPatientLinkReviewModel::loadCase()
{
    if (m_busy)
        return;
    const QString reference = m_caseReference.trimmed();
    if (reference.isEmpty()) {
        m_error = QStringLiteral("Enter the case reference.");
        emit changed();
        return;
    }
    const QString patient = patientId();
    run([reference, patient](ProviderPatientLinkApi &api) { return api.getCase(reference, patient); },
        [](ProviderPatientLinkReviewModel &model, ProviderPatientLinkCase result) {
            model.setCase(std::move(result));
        });
}

void ProviderPatientLinkReviewModel::reviewCase(const QString &outcome)
{
    if (m_busy || !m_case)
        return;
    // The id and version are taken from the case on display, so the decision names exactly what
    // the clinician saw.
    const ProviderPatientLinkCase shown = *m_case;
    const QString patient = patientId();
    const QString reason = patient_link::reasonCodeFor(outcome);
    // Whether this is the second review follows from the case's state, not from the caller.
    const bool second = shown.state == QLatin1String(patient_link::stateSecondReviewPending);
    run(
        [shown, outcome, patient, reason, second](ProviderPatientLinkApi &api) {
            return api.reviewCase(shown.caseId, shown.version, outcome, patient, reason, second);
        },
        [](ProviderPatientLinkReviewModel &model, ProviderPatientLinkCase result) {
            model.setCase(std::move(result));
        });
}

void ProviderPatientLinkReviewModel::confirmActivation()
{
    if (m_busy || m_confirming || !m_case)
        return;
    // Set before the coroutine starts, because without a navigator it runs to its end at once and
    // clears the flag; setting it afterwards would leave it stuck at true. m_busy stays false
    // while the dialog is open, so other actions can still change the case.
    m_confirming = true;
    spawn(askToActivate(QPointer(this), *m_case));
}

// Static, with the case passed by value, so the suspended frame owns what it needs and does not
// rely on the model being alive.
QCoro::Task<void> ProviderPatientLinkReviewModel::askToActivate(QPointer<ProviderPatientLinkReviewModel> self,
                                                                ProviderPatientLinkCase shown)
{
    bool confirmed = false;
    if (AppNavigator *navigator = appNavigatorKey()) {
        const QVariantMap properties{{QStringLiteral("caseId"), shown.caseId},
                                     {QStringLiteral("patientName"), self->patientName()}};
        QCoro::Task<QVariant> asking = navigator->showDialog(activationDialogUrl(), properties);
        const QVariant answer = co_await std::move(asking);
        // Only a bool holding true counts as a yes. toBool() alone would also accept other types,
        // such as a non-zero number, and a dialog closed without an answer must mean no.
        confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
    }
    if (!self)
        co_return;
    self->m_confirming = false;
    // The case shown when the clinician said yes: a case changed meanwhile
    // is not the one they agreed to activate.
    if (!confirmed || !self->m_case || self->m_case->caseId != shown.caseId
        || self->m_case->version != shown.version)
        co_return;
    const QString patient = self->patientId();
    // run() tests m_busy again, so if another request started while the dialog was open and is
    // still running, the activation is dropped.
    self->run(
        [shown, patient](ProviderPatientLinkApi &api) {
            return api.activateCase(shown.caseId, shown.version, patient);
        },
        [](ProviderPatientLinkReviewModel &model, ProviderPatientLinkCase result) {
            model.setCase(std::move(result));
        });
}

void ProviderPatientLinkReviewModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey(); navigator != nullptr && navigator->canPop())
        navigator->pop();
}

void ProviderPatientLinkReviewModel::run(Request request, Success success)
{
    if (m_busy)
        return;
    // Must precede spawn(): with no container runRequest() finishes without suspending and clears
    // the flag, and setting it afterwards would leave the model busy for good.
    m_busy = true;
    m_error.reset();
    emit changed();
    spawn(runRequest(QPointer(this), m_container, std::move(request), std::move(success)));
}

QCoro::Task<void> ProviderPatientLinkReviewModel::runRequest(QPointer<ProviderPatientLinkReviewModel> self,
                                                             ProviderContainer *container, Request request,
                                                             Success success)
{
    std::exception_ptr failure;
    std::optional<ProviderPatientLinkCase> result;
    try {
        if (container == nullptr)
            throw std::logic_error("the chart-connection review has no state container");
        // Read at the moment of the request: the client of the signed-in
        // state of now. Held by this frame until the answer is read.
        const std::shared_ptr<ProviderPatientLinkApi> api = container->read(providerPatientLinkApiProvider);
        // Calling the request inside the try block means that an exception thrown before the first
        // suspension is reported like one from the awaited answer.
        QCoro::Task<ProviderPatientLinkCase> sending = request(*api);
        result = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    // The screen has closed: nobody is there to be told.
    if (!self)
        co_return;
    // A failure leaves m_case untouched, so the last case stays visible beside the error.
    if (failure)
        self->m_error = sanitizeErrorForDisplay(failure, failureContext);
    else
        success(*self, std::move(*result));
    // Cleared after the success handler has run, so the single changed() announces the new case
    // and the end of the request together.
    self->m_busy = false;
    emit self->changed();
}

// Emits nothing itself; its callers are success handlers, and runRequest() emits changed() after
// them.
void ProviderPatientLinkReviewModel::setCase(ProviderPatientLinkCase value)
{
    m_case = std::move(value);
}

} // namespace np
