/*
 * Runs patient registration from the sign-in screen: it resumes a stored continuation or asks for
 * eligibility, then opens account creation, then starts the hosted sign-in. Screens are shown
 * through the state's showStep hook and answer with a QVariant, which is accepted only if it holds
 * the expected type. Each wait is followed by a mounted() check before the state's texts are
 * written or another screen is opened. A guard object keeps registrationRunning set for the whole
 * run.
 */
#include "app/signin/patient_registration_flow.h"

#include "app/signin/hosted_sign_in_flow.h"
#include "app/signin/patient_account_creation_result.h"
#include "app/signin/patient_eligibility_decision.h"
#include "foundation/debug_print.h"

#include <QUrl>
#include <QVariantMap>

namespace np {

namespace {

const QString kStorageUnavailable =
    QStringLiteral("Secure device storage is unavailable. Patient account creation cannot continue "
                   "safely on this device.");
const QString kRegistrationNotAvailable =
    QStringLiteral("Patient account creation is not available for this selection.");
const QString kContinuationNotClearedBeforeSignIn =
    QStringLiteral("Sign-in: the registration continuation could not be cleared before sign-in");
const QUrl kEligibilityScreen(
    QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/PatientRegistrationEligibilityScreen.qml"));
const QUrl kAccountCreationScreen(
    QStringLiteral("qrc:/qt/qml/NolderParvex/SignIn/PatientAccountCreationScreen.qml"));

bool isFilled(const std::optional<QString> &text)
{
    return text && !text->trimmed().isEmpty();
}

// Account creation goes on only with an eligible decision that names the
// token and the document versions the user accepted.
bool isUsable(const PatientEligibilityDecision &decision)
{
    // For example, an eligible decision with a token and a terms version but a privacy version of
    // " " is refused, since blanks count as missing.
    return decision.eligible && isFilled(decision.eligibilityToken) && isFilled(decision.termsVersion)
           && isFilled(decision.privacyVersion);
}

template<typename T>
std::optional<T> resultOf(const QVariant &answer)
{
    // The types must match exactly, with no conversion. An invalid QVariant, as left by a screen
    // that could not be shown, gives none.
    if (answer.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return answer.value<T>();
}

// Ends the registration flow's guard however the flow ends.
class RegistrationRunning {
public:
    explicit RegistrationRunning(LoginScreenStatePtr state)
        : m_state(std::move(state))
    {
        m_state->registrationRunning = true;
    }
    // The guard shares ownership of the state, so this write is valid even after the view model is
    // gone.
    ~RegistrationRunning() { m_state->registrationRunning = false; }
    // A copy would clear the flag when destroyed, while the flow was still running.
    RegistrationRunning(const RegistrationRunning &) = delete;
    RegistrationRunning &operator=(const RegistrationRunning &) = delete;

private:
    LoginScreenStatePtr m_state;
};

} // namespace

QCoro::Task<void> runPatientRegistrationFlow(LoginScreenStatePtr state)
{
    // Lives in the coroutine's frame, so it covers every early return and also the hosted sign-in
    // awaited at the end.
    const RegistrationRunning running(state);
    // This copy keeps the store alive across the waits, whatever happens to the state's own
    // pointer.
    const std::shared_ptr<PatientRegistrationContinuationStore> continuations = state->continuations;
    std::optional<PatientRegistrationContinuation> continuation;
    try {
        continuation = co_await continuations->read();
    } catch (...) {
        if (state->mounted()) {
            state->errorText = kStorageUnavailable;
            state->notify();
        }
        co_return;
    }
    if (!state->mounted())
        co_return;
    // A pass is repeated only for restartEligibility. With a stored continuation the first pass
    // goes straight to account creation; if that asks for a restart, the second pass opens the
    // eligibility screen first.
    for (;;) {
        std::optional<PatientEligibilityDecision> decision;
        if (!continuation) {
            const QVariantMap form{{QStringLiteral("addPatientAccess"), false}};
            const QVariant answer = co_await state->showStep(kEligibilityScreen, form);
            if (!state->mounted())
                co_return;
            decision = resultOf<PatientEligibilityDecision>(answer);
            // No answer ends the flow without a message, unlike an unusable decision, which sets
            // the error text.
            if (!decision)
                co_return;
            if (!isUsable(*decision)) {
                state->errorText = kRegistrationNotAvailable;
                state->notify();
                co_return;
            }
        }
        QVariantMap properties;
        // Exactly one of the two arguments is passed, because a decision is obtained only when
        // there is no continuation.
        if (decision)
            properties.insert(QStringLiteral("decision"), QVariant::fromValue(*decision));
        if (continuation)
            properties.insert(QStringLiteral("continuation"), QVariant::fromValue(*continuation));
        const QVariant answer = co_await state->showStep(kAccountCreationScreen, properties);
        if (!state->mounted())
            co_return;
        const std::optional<PatientAccountCreationResult> result =
            resultOf<PatientAccountCreationResult>(answer);
        if (!result)
            co_return;
        switch (result->outcome) {
        case PatientAccountCreationOutcome::restartEligibility:
            continuation.reset();
            // This continues the for loop, not the switch; with the continuation reset,
            // eligibility is asked again.
            continue;
        case PatientAccountCreationOutcome::secureSignIn:
            // Nothing is left to complete, so both the pending registration and the stored one are
            // dropped before sign-in. A failed deletion is only printed, since the user can still
            // sign in.
            state->pendingRegistration.reset();
            try {
                co_await continuations->clear();
            } catch (...) {
                debugPrint(kContinuationNotClearedBeforeSignIn);
            }
            if (!state->mounted())
                co_return;
            break;
        case PatientAccountCreationOutcome::emailConfirmed:
            // Kept in the state for the sign-in that follows; the stored copy is left in place
            // here.
            state->pendingRegistration = result->continuation;
            break;
        }
        co_await startHostedUiFlow(state, false, false);
        co_return;
    }
}

} // namespace np
