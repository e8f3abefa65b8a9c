/*
 * Serves a stateful fake of the patient-link API to tests: a patient's pairing code becomes a
 * case, which passes two reviews and is then activated. create() matches the code to a patient
 * account, decide() moves the state for both the API reviews and the control route's, and
 * connectionFollows() carries the result over to what the patient reads in connectionStatus(). The
 * routes share the maps of one object, so an answer depends on the calls before it. The full path
 * is review_ready, second_review_pending, approved, activated; either review may end it in hold or
 * rejected instead.
 */
#include "tests/support/patient_link_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_control.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/patients_contract.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"

#include <QUrl>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// The install() paths are built on this, and with a slash added it is also the prefix given to the
// fault control, so both move together.
const QString kBase = QStringLiteral("/api/v2/patient-link");
const QString kControl = QStringLiteral("/contract-control/patient-link");
// Feeds both "expiresAt" and "expiresInSeconds" in challenge(), which keeps the two in agreement.
constexpr qint64 kChallengeSeconds = 600;

// An outcome with the one reason code review() accepts for it. "approved" with
// "identity_not_confirmed" is refused with 400 although both strings occur in the table.
struct Pair {
    const char *outcome;
    const char *reasonCode;
};
constexpr Pair kDecisions[] = {{"approved", "identity_and_authority_confirmed"},
                               {"hold", "additional_review_required"},
                               {"rejected", "identity_not_confirmed"}};

// Allowed types for the third evidence row. Type and method are tested separately, so any type
// here goes with any entry of kMethods.
constexpr const char *kChosenEvidence[] = {"government_identity", "in_person_knowledge", "notarized_or_legal",
                                           "organization_governed_remote"};
// Methods for the third row only; the two fixed rows name theirs in validCreateBody(), so a change
// here leaves them alone.
constexpr const char *kMethods[] = {"in_person", "live_video", "records_custodian", "legal_document_review",
                                    "other_governed"};

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing key and a value that is no string both come back as a null QString, so callers can
// compare or test isEmpty() without a type check. Use find() on the object where the two must be
// told apart.
QString textOf(const Json &object, const char *key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return QString();
    return QString::fromStdString(found->get<std::string>());
}

// The double braces matter: a list holding one key-value pair becomes an object, while a single
// pair of braces would make a two-element array.
ContractReply ok(int status, Json data)
{
    return ContractReply::json(status, {{"data", std::move(data)}});
}

ContractReply unauthorized()
{
    return ContractReply::error(401, "UNAUTHORIZED", "Authentication required");
}

// The list may be a C array or an initializer_list, as decide() passes one inline. The match is
// exact, letter case included.
bool oneOf(const QString &value, const auto &list)
{
    for (const char *entry : list) {
        if (value == QLatin1String(entry))
            return true;
    }
    return false;
}

// The query's value as a form decodes it: "+" is a blank, then percent-decoding.
QString formValue(const ContractRequest &request, const QString &key)
{
    // FullyEncoded keeps an escaped "&" or "=" inside a value from being taken for a separator, so
    // the splitting has to come before the decoding. The first pair with the key wins.
    const QStringList pairs = request.query.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(u'=');
        const QString name = equals < 0 ? pair : pair.left(equals);
        if (QUrl::fromPercentEncoding(name.toUtf8().replace('+', ' ')) != key)
            continue;
        // Blanks replace "+" before percent-decoding, so an escaped plus survives: "a+b%2Bc" gives
        // "a b+c". In the reverse order it would give "a b c". A key without "=" has an empty
        // value.
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1).toUtf8();
        return QUrl::fromPercentEncoding(value.replace('+', ' '));
    }
    return QString();
}

// A fixed row must not carry "evidenceReference" at all; even a null one fails, since contains()
// looks at the key and not the value.
bool isEvidenceRow(const Json &row, const char *type, const char *method)
{
    return row.is_object() && textOf(row, "evidenceType") == QLatin1String(type)
           && textOf(row, "verificationMethod") == QLatin1String(method)
           && textOf(row, "outcome") == QLatin1String("verified") && !row.contains("evidenceReference");
}

// The create body the clinician side must send: both attestations, the two
// fixed rows first and one chosen, verified row.
bool validCreateBody(const Json &body)
{
    // contains() has to come before each lookup, because reading an absent key of a const Json
    // with [] is not allowed.
    if (!body.contains("patientId") || !body["patientId"].is_string() || !body.contains("pairingCode")
        || !body["pairingCode"].is_string())
        return false;
    // Compared with a JSON true, so 1 or "true" fails, and so does an absent key, which reads as
    // null here. value() throws on anything but an object, so the caller must pass one.
    if (body.value("patientRequestOrConsent", Json()) != Json(true)
        || body.value("requiresSecondReview", Json()) != Json(true))
        return false;
    // Exactly three rows, in a fixed order. The size test also guards the index lookups below.
    const auto evidence = body.find("evidence");
    if (evidence == body.end() || !evidence->is_array() || evidence->size() != 3)
        return false;
    if (!isEvidenceRow((*evidence)[0], "patient_request_or_consent", "other_governed")
        || !isEvidenceRow((*evidence)[1], "adult_eligibility_review", "records_custodian"))
        return false;
    const Json &chosen = (*evidence)[2];
    if (!chosen.is_object() || !oneOf(textOf(chosen, "evidenceType"), kChosenEvidence)
        || !oneOf(textOf(chosen, "verificationMethod"), kMethods)
        || textOf(chosen, "outcome") != QLatin1String("verified"))
        return false;
    // The reference is optional, but when present it must be a string that is not blank. The limit
    // of 256 counts the untrimmed text: 250 letters followed by 10 blanks make 260 and are
    // refused.
    if (const auto reference = chosen.find("evidenceReference"); reference != chosen.end()) {
        if (!reference->is_string()
            || QString::fromStdString(reference->get<std::string>()).trimmed().isEmpty()
            || QString::fromStdString(reference->get<std::string>()).size() > 256)
            return false;
    }
    return true;
}

} // namespace

// Also the marker create() tests to decide whether a used code is kept, so the demo challenge must
// be issued with this exact text.
QString PatientLinkContract::demoCode()
{
    return QStringLiteral("NP-4821-7730-KQ2M");
}

QString PatientLinkContract::demoPatientAccountId()
{
    return QStringLiteral("demo-patient");
}

// Stands in as the reviewer when the control review names none.
QString PatientLinkContract::secondReviewerId()
{
    return QStringLiteral("demo-second-reviewer");
}

// By default any non-empty token belongs to the demo clinician. A test that calls the patient
// routes needs setTokenHolder() with a holder that returns an account from m_patientAccounts, or
// refusePatient() turns it away.
PatientLinkContract::PatientLinkContract(std::shared_ptr<PatientsContract> patients)
    : m_patients(patients)
    , m_tokenHolder([](const QString &token) -> std::optional<QString> {
        if (token.isEmpty())
            return std::nullopt;
        return PatientsContract::demoClinicianId();
    })
    , m_patientAccounts({demoPatientAccountId()})
{
    issueChallenge(demoPatientAccountId(), demoCode());
}

// The object must already be owned by a shared_ptr, or shared_from_this() throws; that also rules
// out calling this from the constructor. The handlers hold a strong reference, so the contract
// lives as long as they do.
void PatientLinkContract::install(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route("POST", kBase + QStringLiteral("/cases"),
                  [self](const ContractRequest &request) { return self->create(request); });
    backend.route("GET", kBase + QStringLiteral("/cases/{caseId}"),
                  [self](const ContractRequest &request) { return self->read(request); });
    // Both review routes share review(); the flag fixes which state the case must be in, so a
    // second review sent to the first route is refused instead of being sorted out by state.
    backend.route("POST", kBase + QStringLiteral("/cases/{caseId}/first-review"),
                  [self](const ContractRequest &request) { return self->review(request, false); });
    backend.route("POST", kBase + QStringLiteral("/cases/{caseId}/second-review"),
                  [self](const ContractRequest &request) { return self->review(request, true); });
    backend.route("POST", kBase + QStringLiteral("/cases/{caseId}/activate"),
                  [self](const ContractRequest &request) { return self->activate(request); });
    backend.route("GET", kBase + QStringLiteral("/connection-status"),
                  [self](const ContractRequest &request) { return self->connectionStatus(request); });
    backend.route("POST", kBase + QStringLiteral("/challenge"),
                  [self](const ContractRequest &request) { return self->challenge(request); });
    backend.route("POST", kBase + QStringLiteral("/challenge/current/actions/cancel"),
                  [self](const ContractRequest &request) { return self->cancelChallenge(request); });
}

void PatientLinkContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    // The prefix covers the API routes only. The control paths lie outside it, so a test can still
    // reach them while faults are set.
    installFaultControl(backend, kControl, {kBase + QStringLiteral("/")});
    // Records a review without the checks review() makes on chart, version and reason code. The
    // state, the outcome and the independence of the reviewer still count, as recordReview() goes
    // through decide().
    backend.route(
        "POST", kControl + QStringLiteral("/cases/{caseId}/review"), [self](const ContractRequest &request) {
            // A blank body counts as {}, which leaves the outcome empty. On a case awaiting review
            // that ends in 400 "INVALID_DECISION".
            const std::optional<Json> body =
                request.body.trimmed().isEmpty() ? Json::object() : request.objectBody();
            if (!body)
                return controlRefusal("the body must be an object");
            const QString outcome = textOf(*body, "outcome");
            QString reviewer = textOf(*body, "reviewer");
            // The default applies to either review. Two calls without "reviewer" on a new case
            // name the same person twice, so the second is refused with 403; name another reviewer
            // for one of them.
            if (reviewer.isEmpty())
                reviewer = secondReviewerId();
            const QString caseId = request.pathParameter("caseId");
            if (!self->findCase(caseId))
                return ContractReply::error(404, "CASE_NOT_FOUND", "No such case");
            // The unknown case was answered above, so 409 is left for a case that is in neither
            // review state.
            if (const std::optional<QString> refused = self->recordReview(caseId, reviewer, outcome)) {
                const int status = *refused == QLatin1String("INDEPENDENT_REVIEWER_REQUIRED") ? 403
                                   : *refused == QLatin1String("INVALID_DECISION")            ? 400
                                                                                              : 409;
                return ContractReply::json(status,
                                           {{"error", {{"code", utf8(*refused)}, {"message", "Refused"}}}});
            }
            // The case is fetched again because findCase() returns a copy; one taken before the
            // review would still show the old state and version. Control answers carry the
            // document bare, without the "data" wrapper.
            return ContractReply::json(200, caseDocument(*self->findCase(caseId)));
        });
    backend.route("GET", kControl + QStringLiteral("/cases/{caseId}"),
                  [self](const ContractRequest &request) {
                      const std::optional<Case> found = self->findCase(request.pathParameter("caseId"));
                      if (!found)
                          return ContractReply::error(404, "CASE_NOT_FOUND", "No such case");
                      // Adds the reviewers, which the API's own document leaves out. Each is null
                      // until that review has been recorded.
                      Json document = caseDocument(*found);
                      document["firstReviewer"] =
                          found->firstReview ? Json(utf8(found->firstReview->reviewer)) : Json();
                      document["secondReviewer"] =
                          found->secondReview ? Json(utf8(found->secondReview->reviewer)) : Json();
                      return ContractReply::json(200, document);
                  });
    backend.route("POST", kControl + QStringLiteral("/challenge"), [self](const ContractRequest &request) {
        const std::optional<Json> body =
            request.body.trimmed().isEmpty() ? Json::object() : request.objectBody();
        if (!body)
            return controlRefusal("the body must be an object");
        QString code = textOf(*body, "code").trimmed();
        // Draws on the counter challenge() also uses, so the numbers do not repeat between the
        // two: at 1 this gives "NP-1001-0000-DEMO" and the next code made is numbered from 2.
        if (code.isEmpty())
            code = QStringLiteral("NP-%1-0000-DEMO").arg(1000 + self->m_nextCode++);
        self->issueChallenge(demoPatientAccountId(), code);
        return ContractReply::json(200, {{"code", utf8(code)}});
    });
}

void PatientLinkContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_tokenHolder = std::move(holder);
}

// An account has one challenge at a time, so a new one replaces the old code. Without expiresAt
// the code does not lapse, since create() checks the time only when one is set.
void PatientLinkContract::issueChallenge(const QString &patientAccountId, const QString &code,
                                         std::optional<QDateTime> expiresAt)
{
    m_challenges.insert(patientAccountId, Challenge{code, std::move(expiresAt)});
}

// Returns a copy, so changes to it do not reach the contract; putCase() writes one back.
std::optional<PatientLinkContract::Case> PatientLinkContract::findCase(const QString &caseId) const
{
    const auto found = m_cases.constFind(caseId);
    if (found == m_cases.cend())
        return std::nullopt;
    return *found;
}

// Adds or replaces the case as given, with no check of its state. The patient's connection is not
// updated here and follows only at the next review or activation.
void PatientLinkContract::putCase(Case value)
{
    // Copied out first so that the key does not depend on a value that is being moved from.
    const QString id = value.caseId;
    m_cases.insert(id, std::move(value));
}

// The pointer leads into m_cases itself, so changes through it stick. Don't keep it across an
// insertion into the map.
PatientLinkContract::Case *PatientLinkContract::caseFor(const QString &caseId)
{
    const auto found = m_cases.find(caseId);
    return found == m_cases.end() ? nullptr : &*found;
}

// Returns the error code, or nothing on success. No route says which review is meant, so the state
// decides: second_review_pending takes the second, and everything else is tried as the first,
// which decide() refuses unless the case is review_ready.
std::optional<QString> PatientLinkContract::recordReview(const QString &caseId, const QString &reviewer,
                                                         const QString &outcome)
{
    Case *found = caseFor(caseId);
    if (found == nullptr)
        return QStringLiteral("CASE_NOT_FOUND");
    const bool second = found->state == QLatin1String("second_review_pending");
    const std::optional<ContractReply> refused = decide(*found, second, reviewer, outcome);
    if (!refused)
        return std::nullopt;
    // The code is read back from the reply decide() built, so this relies on error replies having
    // the form {"error": {"code"}}.
    const Json body = Json::parse(refused->body.constBegin(), refused->body.constEnd(), nullptr, false);
    return QString::fromStdString(body["error"]["code"].get<std::string>());
}

// The form shared by the API answers and the control routes. It leaves out the chart, the patient
// account and the reviewers; an expiry that is not valid becomes null.
PatientLinkContract::Json PatientLinkContract::caseDocument(const Case &value)
{
    Json missing = Json::array();
    for (const QString &entry : value.missingEvidence)
        missing.push_back(utf8(entry));
    return {{"caseId", utf8(value.caseId)},
            {"state", utf8(value.state)},
            {"patientSafeStatus", utf8(value.patientSafeStatus)},
            {"version", value.version},
            {"expiresAt",
             value.expiresAt.isValid() ? Json(utf8(formatInstantWithMillis(value.expiresAt))) : Json()},
            {"missingEvidence", std::move(missing)},
            {"requiresSecondReview", true}};
}

// No token, no holder function and a holder that returns nothing all count as not signed in, which
// the callers answer with 401.
std::optional<QString> PatientLinkContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token || !m_tokenHolder)
        return std::nullopt;
    return m_tokenHolder(*token);
}

// Returns the refusal, or nothing when the caller may go on. caller is set only in the second
// case, so read it after testing the result.
std::optional<ContractReply> PatientLinkContract::refuseClinician(const ContractRequest &request,
                                                                  QString &caller) const
{
    const std::optional<QString> who = holder(request);
    if (!who)
        return unauthorized();
    if (m_patientAccounts.contains(*who))
        return ContractReply::error(403, "HEALTHCARE_USER_REQUIRED", "Only healthcare users review cases");
    caller = *who;
    return std::nullopt;
}

std::optional<ContractReply> PatientLinkContract::refusePatient(const ContractRequest &request,
                                                                QString &caller) const
{
    const std::optional<QString> who = holder(request);
    if (!who)
        return unauthorized();
    if (!m_patientAccounts.contains(*who))
        return ContractReply::error(403, "PATIENT_ACCOUNT_REQUIRED", "Only patient accounts connect");
    caller = *who;
    return std::nullopt;
}

// The one place where a review changes a case. All checks come before the first write, so a
// refused review leaves state, version and recorded reviews as they were. Their order picks the
// error: a case in the wrong state answers 409 even if the outcome is unknown too.
std::optional<ContractReply> PatientLinkContract::decide(Case &found, bool second, const QString &reviewer,
                                                         const QString &outcome)
{
    const char *expected = second ? "second_review_pending" : "review_ready";
    if (found.state != QLatin1String(expected))
        return ContractReply::error(409, "INVALID_STATE_TRANSITION", "The case is not at this review");
    if (!oneOf(outcome, std::initializer_list<const char *>{"approved", "hold", "rejected"}))
        return ContractReply::error(400, "INVALID_DECISION", "Unknown outcome");
    // Reviewers are compared by id. A case put in at second_review_pending without a first review
    // has nobody to compare with, so any reviewer passes.
    if (second && found.firstReview && found.firstReview->reviewer == reviewer)
        return ContractReply::error(403, "INDEPENDENT_REVIEWER_REQUIRED",
                                    "The second review needs a different reviewer");
    const Review decision{reviewer, outcome};
    if (second)
        found.secondReview = decision;
    else
        found.firstReview = decision;
    // A held or rejected case fits neither expected state above, so no further review is accepted
    // for it.
    if (outcome == QLatin1String("hold")) {
        found.state = QStringLiteral("hold");
        found.patientSafeStatus = QStringLiteral("connection_on_hold");
    } else if (outcome == QLatin1String("rejected")) {
        found.state = QStringLiteral("rejected");
        // Approval by both reviewers is not yet a connection: the patient goes on reading
        // "second_review" until activate() runs.
        found.patientSafeStatus = QStringLiteral("connection_declined");
    } else if (second) {
        found.state = QStringLiteral("approved");
        found.patientSafeStatus = QStringLiteral("second_review");
    } else {
        found.state = QStringLiteral("second_review_pending");
        found.patientSafeStatus = QStringLiteral("second_review");
    }
    // Clients must send the new number next time. A case approved twice and activated goes from
    // version 1 at creation to 2, 3 and 4, with 1, 2 and 3 as the expected versions.
    ++found.version;
    connectionFollows(found);
    return std::nullopt;
}

// Call this after state and patientSafeStatus are final, since it copies both. There is one
// connection per account, so it tells of whichever case changed last. States without a branch of
// their own, "approved" among them, show as "pending_review".
void PatientLinkContract::connectionFollows(const Case &value)
{
    if (value.patientAccountId.isEmpty())
        return;
    Connection &connection = m_connections[value.patientAccountId];
    connection.caseId = value.caseId;
    connection.patientSafeStatus = value.patientSafeStatus;
    connection.connectionState = value.state == QLatin1String("activated") ? QStringLiteral("connected")
                                 : value.state == QLatin1String("hold")    ? QStringLiteral("on_hold")
                                 : value.state == QLatin1String("rejected")
                                     ? QStringLiteral("not_connected")
                                     : QStringLiteral("pending_review");
}

ContractReply PatientLinkContract::create(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refuseClinician(request, caller))
        return *refusal;
    // A missing header and a blank one are treated alike. The key is trimmed, so surrounding
    // blanks don't make a different key.
    const QString key = QString::fromUtf8(request.header("idempotency-key").value_or(QByteArray())).trimmed();
    if (key.isEmpty())
        return ContractReply::error(400, "IDEMPOTENCY_KEY_REQUIRED", "An idempotency key is required");
    // A repeated key with the same bytes gets the first answer again and creates nothing;
    // different bytes get 409, even if the JSON means the same. This must come before the code is
    // looked up, as the first request may have used it up. The answer is the one from creation:
    // version 1, even if the case has moved on.
    if (const auto replay = m_replays.constFind(key); replay != m_replays.cend()) {
        if (replay->first != request.body)
            return ContractReply::error(409, "IDEMPOTENCY_KEY_REUSED",
                                        "The key was used for another request");
        return ContractReply::json(201, replay->second);
    }
    const std::optional<Json> body = request.objectBody();
    // Kept before validation so that tests can inspect refused bodies too. Replays have returned
    // already and are not recorded again.
    if (body)
        m_createBodies.append(*body);
    if (!body || !validCreateBody(*body))
        return ContractReply::error(400, "INVALID_CASE_REQUEST", "The case request is incomplete");
    const QString patientId = textOf(*body, "patientId").trimmed();
    // The reference is weak: with no patients contract, or one already gone, the chart is not
    // checked at all.
    if (const auto patients = m_patients.lock(); patients && !patients->patient(patientId))
        return ContractReply::error(404, "PATIENT_NOT_FOUND", "No such chart");
    const QString code = textOf(*body, "pairingCode").trimmed();
    const QDateTime now = Clock::current().now();
    QString account;
    // The code is matched in any letter case. A challenge that expires exactly now no longer
    // counts. If several accounts hold the same code, the last one visited is taken.
    for (auto it = m_challenges.cbegin(); it != m_challenges.cend(); ++it) {
        if (it->code.compare(code, Qt::CaseInsensitive) == 0 && (!it->expiresAt || *it->expiresAt > now))
            account = it.key();
    }
    if (account.isEmpty())
        return ContractReply::error(422, "PAIRING_CODE_INVALID", "The code is not valid");
    // The demo code stays for the next walk; any other is used up.
    if (m_challenges.value(account).code != demoCode())
        m_challenges.remove(account);

    Case created;
    created.caseId = QStringLiteral("plc-%1").arg(m_nextCase++);
    // Stored trimmed, while later requests are compared exactly: after creating with " patient-1 "
    // they must send "patient-1".
    created.patientId = patientId;
    created.patientAccountId = account;
    created.state = QStringLiteral("review_ready");
    created.patientSafeStatus = QStringLiteral("under_review");
    created.version = 1;
    created.expiresAt = now.toUTC().addDays(7);
    created.createdBy = caller;
    connectionFollows(created);
    const Json answer = {{"data", caseDocument(created)}};
    m_cases.insert(created.caseId, created);
    // Successful answers alone are remembered, so after a refusal the same key may be sent again
    // with a corrected body.
    m_replays.insert(key, {request.body, answer});
    return ContractReply::json(201, answer);
}

ContractReply PatientLinkContract::read(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refuseClinician(request, caller))
        return *refusal;
    const Case *found = caseFor(request.pathParameter("caseId"));
    // A case loads only for the chart it belongs to.
    if (found == nullptr || found->patientId != formValue(request, QStringLiteral("patientId")))
        return ContractReply::error(404, "CASE_NOT_FOUND", "No such case for this chart");
    return ok(200, caseDocument(*found));
}

// Checks the request in steps before decide() judges the state: chart, version, then outcome with
// reason. An unknown case, an unreadable body and a wrong chart give the same 404, so the answer
// doesn't reveal that a case exists for another chart.
ContractReply PatientLinkContract::review(const ContractRequest &request, bool second)
{
    QString caller;
    if (auto refusal = refuseClinician(request, caller))
        return *refusal;
    Case *found = caseFor(request.pathParameter("caseId"));
    const std::optional<Json> body = request.objectBody();
    if (found == nullptr || !body || textOf(*body, "patientId") != found->patientId)
        return ContractReply::error(404, "CASE_NOT_FOUND", "No such case for this chart");
    const auto version = body->find("expectedVersion");
    // Must be a JSON integer: "1" and 1.0 are refused with 400, while an integer that is merely
    // out of date gets 409.
    if (version == body->end() || !version->is_number_integer())
        return ContractReply::error(400, "INVALID_DECISION", "The expected version is required");
    if (version->get<qint64>() != found->version)
        return ContractReply::error(409, "CASE_VERSION_CONFLICT", "The case changed");
    const QString outcome = textOf(*body, "outcome");
    // Outcome and reason have to match within one row of the table; each being known by itself is
    // not enough.
    bool paired = false;
    for (const Pair &pair : kDecisions)
        paired = paired
                 || (outcome == QLatin1String(pair.outcome)
                     && textOf(*body, "reasonCode") == QLatin1String(pair.reasonCode));
    if (!paired)
        return ContractReply::error(400, "INVALID_DECISION", "The outcome and reason are no pair");
    if (auto refusal = decide(*found, second, caller, outcome))
        return *refusal;
    return ok(200, caseDocument(*found));
}

// The last step, open only from "approved". Unlike review(), a missing or malformed version is
// answered with the same 409 as an outdated one. A second activation fails even with the current
// version, because the state is then "activated".
ContractReply PatientLinkContract::activate(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refuseClinician(request, caller))
        return *refusal;
    Case *found = caseFor(request.pathParameter("caseId"));
    const std::optional<Json> body = request.objectBody();
    if (found == nullptr || !body || textOf(*body, "patientId") != found->patientId)
        return ContractReply::error(404, "CASE_NOT_FOUND", "No such case for this chart");
    const auto version = body->find("expectedVersion");
    if (version == body->end() || !version->is_number_integer() || version->get<qint64>() != found->version)
        return ContractReply::error(409, "CASE_VERSION_CONFLICT", "The case changed");
    if (found->state != QLatin1String("approved"))
        return ContractReply::error(409, "INVALID_STATE_TRANSITION", "Only an approved case is activated");
    found->state = QStringLiteral("activated");
    found->patientSafeStatus = QStringLiteral("connected");
    ++found->version;
    connectionFollows(*found);
    return ok(200, caseDocument(*found));
}

ContractReply PatientLinkContract::connectionStatus(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refusePatient(request, caller))
        return *refusal;
    // value() gives a default Connection to an account that has none and, unlike [], does not add
    // it to the map.
    const Connection connection = m_connections.value(caller);
    const Case *current = connection.caseId.isEmpty() ? nullptr : caseFor(connection.caseId);
    // A rejected case puts the connection back to "not_connected", so the patient may start again;
    // one on hold or under review may not.
    const bool open = connection.connectionState == QLatin1String("not_connected");
    return ok(200, {{"connectionState", utf8(connection.connectionState)},
                    {"patientSafeStatus", utf8(connection.patientSafeStatus)},
                    {"canStartConnection", open},
                    {"caseId", current ? Json(utf8(current->caseId)) : Json()},
                    {"version", current ? Json(current->version) : Json(0)}});
}

ContractReply PatientLinkContract::challenge(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refusePatient(request, caller))
        return *refusal;
    const QDateTime expires = Clock::current().now().toUTC().addSecs(kChallengeSeconds);
    // With the counter at 1 this gives "NP-2001-3001-CODE". It holds only letters, digits and
    // hyphens, so it can go into the QR payload without percent-encoding.
    const QString code = QStringLiteral("NP-%1-%2-CODE").arg(2000 + m_nextCode).arg(3000 + m_nextCode);
    ++m_nextCode;
    // Stored for the signed-in account, which is how create() later learns whose code it was. An
    // earlier code of this account stops working.
    issueChallenge(caller, code, expires);
    return ok(200, {{"code", utf8(code)},
                    {"qrPayload", utf8(QStringLiteral("nolderparvex://patient-link?code=") + code)},
                    {"expiresAt", utf8(formatInstantWithMillis(expires))},
                    {"expiresInSeconds", kChallengeSeconds}});
}

ContractReply PatientLinkContract::cancelChallenge(const ContractRequest &request)
{
    QString caller;
    if (auto refusal = refusePatient(request, caller))
        return *refusal;
    // Answers 204 whether or not there was a code to remove. Cases already created from it, and
    // the connection, are untouched.
    m_challenges.remove(caller);
    return ContractReply{204, {}, {}};
}

// Sets up the API routes only; a test backend that needs the control routes has to call
// installControlRoutes() on the result.
std::shared_ptr<PatientLinkContract> installPatientLinkContract(ContractBackend &backend,
                                                                std::shared_ptr<PatientsContract> patients)
{
    auto contract = std::make_shared<PatientLinkContract>(std::move(patients));
    contract->install(backend);
    return contract;
}

} // namespace np::test
