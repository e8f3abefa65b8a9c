/*
 * Plays the server side of clinician enrollment as a small state machine with one record per
 * account. A request under the enrollment base path goes through handle(), which finds the account
 * from the token, gives out a planted failure if there is one, runs the route's own step on the
 * record and replies with document(). Sign-in events arrive from outside through
 * sessionRefreshed() and clinicalModeChosen(), which move the same record on. The control routes
 * read and set records directly by account name and ask for no token. As with other contracts that
 * use shared_from_this(), a shared_ptr must own the object before routes are installed.
 */
#include "tests/support/enrollment_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kBase = QStringLiteral("/api/v2/clinician-enrollments");
const QString kControl = QStringLiteral("/contract-control/clinician-enrollments/{account}");

// Missing keys, null and other types all come back as no value. An empty string does count as a
// value.
std::optional<QString> textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

bool isPurposeDocument(const std::optional<Json> &body)
{
    // The body is tested first because textOf() needs an object to look in. A missing field
    // compares unequal to the expected text, so it fails like a wrong one.
    return body && textOf(*body, "schemaVersion") == QStringLiteral("clinician-enrollment-v1")
           && textOf(*body, "purpose") == QStringLiteral("clinician_registration");
}

Json demoDetails()
{
    return {{"fullName", "Avery Quinn"},
            {"designation", "PHYSICIAN"},
            {"organization", "Harbor Clinic"},
            {"npi", "1234567890"},
            {"notes", nullptr}};
}

// The one place where a transition raises the version, by exactly one, so clients can see that the
// state moved. Passing no next action means that nothing is left to do.
void moveTo(EnrollmentContract::Enrollment &enrollment, const char *status, std::optional<QString> nextAction)
{
    enrollment.status = QString::fromLatin1(status);
    enrollment.nextAction = std::move(nextAction);
    enrollment.version += 1;
}

} // namespace

QString EnrollmentContract::pendingAccountId()
{
    return QStringLiteral("demo-pending");
}

QString EnrollmentContract::clinicianAccountId()
{
    return QStringLiteral("demo-clinician");
}

void EnrollmentContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_holder = std::move(holder);
}

// Creates the record the first time an account is named, so even a read through the control route
// stores one. The clinician account starts out finished, at version 1 with details; others start
// from the defaults of Enrollment. The reference is to the stored record, and callers change it in
// place.
EnrollmentContract::Enrollment &EnrollmentContract::enrollment(const QString &account)
{
    auto found = m_enrollments.find(account);
    if (found != m_enrollments.end())
        return *found;
    Enrollment fresh;
    if (account == clinicianAccountId()) {
        fresh.status = QStringLiteral("ready");
        fresh.nextAction.reset();
        fresh.version = 1;
        fresh.details = demoDetails();
        fresh.workspaceKind = QStringLiteral("existing");
    }
    return *m_enrollments.insert(account, std::move(fresh));
}

void EnrollmentContract::setWorkspacePrepared(std::function<void(const QString &account)> prepared)
{
    m_prepared = std::move(prepared);
}

// Acts only when the record is waiting for a session refresh, so ordinary refreshes at other times
// change nothing. Followed by clinicalModeChosen(), a record at version 4 goes to "select_hcp" at
// 5 and to "ready" at 6.
void EnrollmentContract::sessionRefreshed(const QString &account)
{
    Enrollment &stored = enrollment(account);
    if (stored.nextAction == QStringLiteral("refresh_session"))
        moveTo(stored, "preparing", QStringLiteral("select_hcp"));
}

// Finishes the enrollment, but only from "select_hcp"; choosing a mode earlier or again has no
// effect.
void EnrollmentContract::clinicalModeChosen(const QString &account)
{
    Enrollment &stored = enrollment(account);
    if (stored.nextAction == QStringLiteral("select_hcp"))
        moveTo(stored, "ready", std::nullopt);
}

// Builds the reply from the record. The workspace counts as ready only if the status is "ready"
// and no action is pending, so setting the status alone through the control route may not be
// enough. Not const, because enrollment() may have to create the record.
Json EnrollmentContract::document(const QString &account)
{
    const Enrollment &stored = enrollment(account);
    const bool detailsRequired = stored.status == QStringLiteral("details_required");
    Json document{{"schemaVersion", "clinician-enrollment-state-v1"},
                  {"status", stored.status.toStdString()},
                  {"nextAction", stored.nextAction ? Json(stored.nextAction->toStdString()) : Json()},
                  {"clinicalWorkspaceReady", stored.status == QStringLiteral("ready") && !stored.nextAction},
                  {"canRetry", stored.status == QStringLiteral("retry_required")},
                  {"automaticAttemptsRemaining", 3}};
    // Version 0 is left out of the reply altogether, not sent as a number.
    if (stored.version > 0)
        document["version"] = stored.version;
    if (!detailsRequired) {
        // A test can jump to a later status without registering. The demo details then fill the
        // gap, so the reply has details in every status except "details_required".
        document["details"] = stored.details.value_or(demoDetails());
        document["workspace"] = {{"kind", stored.workspaceKind.toStdString()}};
    }
    if (stored.retryAt)
        document["retryAt"] = stored.retryAt->toStdString();
    return document;
}

// Shared path of the enrollment routes. The step returns a refusal to send, or nothing to go on to
// the usual 200 with the current document.
ContractReply EnrollmentContract::handle(const ContractRequest &request, const Step &step)
{
    const std::optional<QString> token = request.bearerToken();
    // Without a holder function every token stands for the pending account. With one, a token it
    // does not know yields no account and so a 401.
    const std::optional<QString> account =
        !token ? std::nullopt : (m_holder ? m_holder(*token) : std::optional<QString>(pendingAccountId()));
    if (!account)
        return ContractReply::error(401, "UNAUTHORIZED", "Sign in again.");
    Enrollment &stored = enrollment(*account);
    // A planted step requirement wins over a plain fault and borrows its status, or uses 409. Both
    // are cleared before the reply, so with a step and a fault of 403 one request gets a single
    // 403 and the next is handled normally.
    if (stored.requiredStep) {
        const Json body{{"requiredStep", stored.requiredStep->toStdString()}};
        const int status = stored.faultStatus.value_or(409);
        stored.requiredStep.reset();
        stored.faultStatus.reset();
        return ContractReply::json(status, body);
    }
    // Also used up by one request. Since it comes before the step, the failed request has not
    // changed the state and can simply be repeated.
    if (stored.faultStatus) {
        const int status = *stored.faultStatus;
        stored.faultStatus.reset();
        return ContractReply::error(status, "INJECTED", "Injected failure");
    }
    if (const auto refusal = step(stored, request))
        return *refusal;
    // Judged after the step, so it fires on the request that brings the record to one of these
    // actions. It fires again on each later request while the action is still pending, GET
    // included, so the callback must cope with repeats. The document is built afterwards and shows
    // what the callback changed in the record.
    if (m_prepared
        && (stored.nextAction == QStringLiteral("refresh_session")
            || stored.nextAction == QStringLiteral("select_hcp")))
        m_prepared(*account);
    return ContractReply::json(200, {{"success", true}, {"enrollment", document(*account)}});
}

void EnrollmentContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route("GET", kBase + QStringLiteral("/me"), [self](const ContractRequest &request) {
        return self->handle(request, [](Enrollment &, const ContractRequest &) { return std::nullopt; });
    });
    backend.route("POST", kBase, [self](const ContractRequest &request) {
        return self->handle(request, [](Enrollment &stored, const ContractRequest &request) {
            const auto body = request.objectBody();
            // Both returns of the lambda name the optional type in full, because a lambda without
            // a declared return type needs the same type in each.
            if (!isPurposeDocument(body) || !textOf(*body, "fullName") || !textOf(*body, "designation"))
                return std::optional<ContractReply>(
                    ContractReply::error(400, "INVALID_REGISTRATION", "The registration is not valid."));
            // The optional fields are stored as null when they were not sent, so the reply always
            // has the same five keys.
            stored.details = Json{{"fullName", body->at("fullName")},
                                  {"designation", body->at("designation")},
                                  {"organization", body->value("organization", Json())},
                                  {"npi", body->value("npi", Json())},
                                  {"notes", body->value("notes", Json())}};
            // The next action is taken from the record, so a test can decide through
            // "afterRegistration" which path follows.
            moveTo(stored, "preparing", stored.afterRegistration);
            return std::optional<ContractReply>();
        });
    });
    backend.route("POST", kBase + QStringLiteral("/resume"), [self](const ContractRequest &request) {
        return self->handle(request, [](Enrollment &stored, const ContractRequest &request) {
            if (!isPurposeDocument(request.objectBody()))
                return std::optional<ContractReply>(
                    ContractReply::error(400, "INVALID_REQUEST", "The request is not valid."));
            // From other statuses the call changes nothing and still gives 200 with the current
            // document. A successful resume also drops the retry time, which no longer applies.
            if (stored.status == QStringLiteral("preparing")
                || stored.status == QStringLiteral("interrupted")) {
                moveTo(stored, "preparing", QStringLiteral("select_hcp"));
                stored.retryAt.reset();
            }
            return std::optional<ContractReply>();
        });
    });
    backend.route("POST", kBase + QStringLiteral("/retry"), [self](const ContractRequest &request) {
        return self->handle(request, [](Enrollment &stored, const ContractRequest &request) {
            if (!isPurposeDocument(request.objectBody()))
                return std::optional<ContractReply>(
                    ContractReply::error(400, "INVALID_REQUEST", "The request is not valid."));
            // Leads only to the "resume" action: the client must then POST to /resume, which moves
            // on to "select_hcp". The retry time stays in the document until that call.
            if (stored.status == QStringLiteral("retry_required")
                || stored.status == QStringLiteral("action_required"))
                moveTo(stored, "preparing", QStringLiteral("resume"));
            return std::optional<ContractReply>();
        });
    });
}

void EnrollmentContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route("GET", kControl, [self](const ContractRequest &request) {
        return ContractReply::json(200, self->document(request.pathParameter("account")));
    });
    backend.route("POST", kControl, [self](const ContractRequest &request) {
        const auto body = request.objectBody();
        if (!body)
            return controlRefusal("the body must be a JSON object");
        const QString account = request.pathParameter("account");
        Enrollment &stored = self->enrollment(account);
        if (const auto status = textOf(*body, "status"))
            stored.status = *status;
        // Tested with contains(), so that an explicit null clears the value while a missing key
        // leaves it alone; retryAt works the same way. For status, afterRegistration and
        // requiredStep, null is ignored.
        if (body->contains("nextAction"))
            stored.nextAction = textOf(*body, "nextAction");
        if (body->contains("retryAt"))
            stored.retryAt = textOf(*body, "retryAt");
        if (const auto after = textOf(*body, "afterRegistration"))
            stored.afterRegistration = *after;
        if (body->contains("version")) {
            // The type is tested before the value is read. Setting 0 is allowed and removes the
            // version from the document. Values set here do not raise the version by themselves.
            if (!body->at("version").is_number_integer() || body->at("version").get<qint64>() < 0)
                return controlRefusal("version must be an integer of at least 0");
            stored.version = body->at("version").get<qint64>();
        }
        if (const auto step = textOf(*body, "requiredStep"))
            stored.requiredStep = *step;
        if (body->contains("faultStatus")) {
            const Json &status = body->at("faultStatus");
            // Limited to 400 to 599 because the value is sent as the status of a planted failure.
            if (!status.is_number_integer() || status.get<int>() < 400 || status.get<int>() > 599)
                return controlRefusal("faultStatus must be an error status from 400 to 599");
            stored.faultStatus = status.get<int>();
        }
        return ContractReply::json(200, self->document(account));
    });
}

std::shared_ptr<EnrollmentContract> installEnrollmentContract(ContractBackend &backend)
{
    auto contract = std::make_shared<EnrollmentContract>();
    // Installs the enrollment routes only. A caller that wants the control routes calls
    // installControlRoutes() on the returned object.
    contract->install(backend);
    return contract;
}

} // namespace np::test
