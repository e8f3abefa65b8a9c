/*
 * Plays the backend's legal acceptance routes for tests, keeping its state in memory. The current
 * documents come from the manifest in the test data and can be replaced later. Each account,
 * worked out from the bearer token, has a list of accepted documents. The status route compares
 * that list with the current one, and the acceptance route replaces it once a request passes every
 * check. Coverage is worked out afresh on each question, so changing either list shows in the next
 * answer.
 */
#include "tests/support/legal_contract.h"

#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "tests/support/contract_backend.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

// Slugs that must be in the manifest; their order here is the order of the loaded documents.
const QStringList &carriedSlugs()
{
    static const QStringList slugs = {u"terms-of-service"_s, u"privacy-policy"_s, u"eula"_s,
                                      u"baa-schedule-a"_s};
    return slugs;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// A missing member and one that is not a string both come back empty, so callers need a single
// isEmpty() test.
QString stringMember(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

// The nested braces build {"error":{"code":...,"message":...}}.
ContractReply errorReply(int status, const char *code, const char *message)
{
    return ContractReply::json(status, {{"error", {{"code", code}, {"message", message}}}});
}

ContractReply unauthorized()
{
    return errorReply(401, "UNAUTHORIZED", "Authentication required");
}

ContractReply invalid(const char *message)
{
    return errorReply(400, "VALIDATION_ERROR", message);
}

// The scheme is matched with its exact case and one space, seven characters in all: "Bearer abc"
// gives "abc", while "Bearer" followed by blanks alone gives nothing.
std::optional<QString> bearerToken(const ContractRequest &request)
{
    const QByteArray value = request.header("authorization").value_or(QByteArray());
    if (!value.startsWith("Bearer "))
        return std::nullopt;
    const QString token = QString::fromUtf8(value.mid(7)).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

// Matching only the start of the content type lets "application/json; charset=utf-8" through. The
// parser is told not to throw, so bad JSON arrives as a discarded value and ends as nullopt, like
// an array or a bare number.
std::optional<Json> jsonBody(const ContractRequest &request)
{
    const QByteArray contentType = request.header("content-type").value_or(QByteArray()).trimmed();
    if (!contentType.toLower().startsWith("application/json"))
        return std::nullopt;
    Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::nullopt;
    return body;
}

// Slug and version must match exactly, but the hash is hexadecimal text whose letter case carries
// no meaning.
bool sameDocument(const LegalContract::Document &a, const LegalContract::Document &b)
{
    return a.slug == b.slug && a.version == b.version && a.sha256.toLower() == b.sha256.toLower();
}

bool contains(const QList<LegalContract::Document> &documents, const LegalContract::Document &document)
{
    return std::any_of(documents.cbegin(), documents.cend(), [&](const LegalContract::Document &candidate) {
        return sameDocument(candidate, document);
    });
}

Json toJson(const QList<LegalContract::Document> &documents)
{
    // Starting from an explicit array makes an empty list serialise as [] and not as null.
    Json list = Json::array();
    for (const auto &document : documents)
        list.push_back(document.toJson());
    return list;
}

} // namespace

Json LegalContract::Document::toJson() const
{
    return {{"slug", utf8(slug)}, {"version", utf8(version)}, {"sha256", utf8(sha256)}};
}

QString LegalContract::statusPath()
{
    return u"/api/v2/legal/acceptances/status"_s;
}

QString LegalContract::acceptancesPath()
{
    return u"/api/v2/legal/acceptances"_s;
}

QList<LegalContract::Document> LegalContract::carriedDocuments()
{
    return carriedDocuments(QStringLiteral(NP_TEST_DATA_DIR));
}

// Throws when the file cannot be read, has no document list or lacks a carried slug, so a test
// stops here and does not run with a partial list. Manifest entries with other slugs are ignored.
QList<LegalContract::Document> LegalContract::carriedDocuments(const QString &dataDir)
{
    const QString path = QDir(dataDir).filePath(u"assets/legal/legal-documents-manifest.json"_s);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("legal contract: cannot read " + utf8(path));
    const QByteArray bytes = file.readAll();
    const Json manifest = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    // The order matters: indexing a const object by a key it lacks is undefined, so contains() has
    // to come first.
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("documents")
        || !manifest["documents"].is_array())
        throw std::runtime_error("legal contract: the manifest has no document list: " + utf8(path));

    QList<Document> documents;
    for (const QString &slug : carriedSlugs()) {
        std::optional<Document> found;
        for (const Json &item : manifest["documents"]) {
            // The search does not stop at a match, so the last entry wins when a slug is repeated.
            if (item.is_object() && stringMember(item, "slug").trimmed() == slug)
                found = Document{slug, stringMember(item, "version").trimmed(),
                                 stringMember(item, "sha256").trimmed().toLower()};
        }
        if (!found || found->version.isEmpty() || found->sha256.isEmpty())
            throw std::runtime_error("legal contract: the manifest lacks " + utf8(slug));
        documents.append(*found);
    }
    return documents;
}

// Takes the account from the "sub" claim of a token with three dot-separated parts. Any token that
// does not yield one is its own account, so a plain string such as "token-a" works as an account
// key in a test.
QString LegalContract::accountOf(const QString &accessToken)
{
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() == 3) {
        // Token segments are base64url without padding, hence both options. Bytes that do not form
        // a JSON object are turned away by the parse below.
        const auto decoded = QByteArray::fromBase64Encoding(
            parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        if (decoded) {
            const Json payload =
                Json::parse(decoded.decoded.constBegin(), decoded.decoded.constEnd(), nullptr, false);
            if (!payload.is_discarded() && payload.is_object() && payload.contains("sub")) {
                const Json &sub = payload["sub"];
                // A subject that is not a string is kept as its JSON text: 42 becomes "42".
                return sub.is_string() ? QString::fromStdString(sub.get<std::string>())
                                       : QString::fromStdString(sub.dump());
            }
        }
    }
    return accessToken;
}

LegalContract::LegalContract(QList<Document> currentDocuments)
    : m_current(std::move(currentDocuments))
{
}

void LegalContract::install(ContractBackend &backend)
{
    // The handlers share ownership, so the contract lives as long as the backend keeps its routes.
    // This needs an object already held by a shared_ptr; otherwise shared_from_this() throws.
    auto self = shared_from_this();
    backend.route("GET", statusPath(),
                  [self](const ContractRequest &request) { return self->status(request); });
    backend.route("POST", acceptancesPath(),
                  [self](const ContractRequest &request) { return self->accept(request); });
}

// Accounts keep what they accepted, so one that was covered becomes stale if a new version is
// published here.
void LegalContract::setCurrentDocuments(QList<Document> documents)
{
    m_current = std::move(documents);
}

void LegalContract::setCoverage(const QString &account, QList<Document> accepted,
                                std::optional<QString> latestAcceptanceId)
{
    AccountState &state = m_accounts[account];
    state.accepted = std::move(accepted);
    // Without an id the account keeps its earlier one; passing nullopt does not clear it.
    if (latestAcceptanceId)
        state.latestAcceptanceId = std::move(latestAcceptanceId);
}

void LegalContract::setCovered(const QString &account)
{
    // Copies the list as it is now; a later setCurrentDocuments() can leave the account uncovered
    // again.
    setCoverage(account, m_current);
}

QList<LegalContract::Document> LegalContract::coverage(const QString &account) const
{
    // value() gives an empty state for an unknown account and adds no entry.
    return m_accounts.value(account).accepted;
}

bool LegalContract::isCovered(const QString &account) const
{
    return missingOrStale(account).isEmpty();
}

// Walks the current list, so the result keeps its order and outdated acceptances are ignored. If
// "eula" was accepted at version 1 and version 2 is current, the current entry is returned. With
// no current documents, every account counts as covered.
QList<LegalContract::Document> LegalContract::missingOrStale(const QString &account) const
{
    const QList<Document> accepted = coverage(account);
    QList<Document> missing;
    for (const Document &document : m_current) {
        if (!contains(accepted, document))
            missing.append(document);
    }
    return missing;
}

ContractReply LegalContract::status(const ContractRequest &request) const
{
    const auto token = bearerToken(request);
    if (!token)
        return unauthorized();
    // The purpose may be left out; only a different value is refused.
    if (request.query.hasQueryItem(u"purpose"_s)
        && request.query.queryItemValue(u"purpose"_s, QUrl::FullyDecoded) != u"clinician_enrollment"_s)
        return invalid("Unknown purpose");

    const QString account = accountOf(*token);
    const QList<Document> missing = missingOrStale(account);
    const auto state = m_accounts.constFind(account);
    // Stays null in the answer for an account that is unknown or has no acceptance id.
    Json latest = nullptr;
    if (state != m_accounts.constEnd() && state->latestAcceptanceId)
        latest = utf8(*state->latestAcceptanceId);
    return ContractReply::json(200, {{"covered", missing.isEmpty()},
                                     {"currentDocuments", toJson(m_current)},
                                     {"missingOrStaleDocuments", toJson(missing)},
                                     {"latestAcceptanceId", latest}});
}

// Checks run in a fixed order: token (401), body and its members (400), then document versions
// (409). Nothing is stored until all have passed, so a refused request leaves the account as it
// was.
ContractReply LegalContract::accept(const ContractRequest &request)
{
    const auto token = bearerToken(request);
    if (!token)
        return unauthorized();
    const auto body = jsonBody(request);
    if (!body)
        return invalid("The request body must be a JSON object");

    if (stringMember(*body, "acceptanceMethod") != u"registration_clickwrap"_s)
        return invalid("acceptanceMethod must be registration_clickwrap");
    if (stringMember(*body, "acceptingPartyName").trimmed().isEmpty()
        || stringMember(*body, "acceptingPartyTitle").trimmed().isEmpty())
        return invalid("acceptingPartyName and acceptingPartyTitle are required");
    // The member must be present even when there is no organization: null is accepted, leaving it
    // out is not.
    const auto organization = body->find("organizationName");
    if (organization == body->end() || !(organization->is_null() || organization->is_string()))
        return invalid("organizationName must be a string or null");
    const QString basis = stringMember(*body, "authorityBasis");
    if (basis != u"self_covered_entity"_s && basis != u"authorized_by_covered_entity"_s)
        return invalid("authorityBasis is not valid");
    const auto coveredEntity = body->find("isCoveredEntity");
    if (coveredEntity == body->end() || !coveredEntity->is_boolean())
        return invalid("isCoveredEntity must be a boolean");
    const auto documents = body->find("documents");
    if (documents == body->end() || !documents->is_array())
        return invalid("documents must be a list");

    // This also guarantees at least one acceptance id, which first() relies on below.
    if (documents->empty())
        return invalid("documents must not be empty");
    QList<Document> accepted;
    for (const Json &item : *documents) {
        if (!item.is_object())
            return invalid("documents must hold objects");
        const Document document{stringMember(item, "slug"), stringMember(item, "version"),
                                stringMember(item, "sha256")};
        if (document.slug.isEmpty() || document.version.isEmpty() || document.sha256.isEmpty())
            return invalid("each document needs slug, version and sha256");
        accepted.append(document);
    }
    // Only an acceptance of exactly the published versions is recorded.
    const bool current = accepted.size() == m_current.size()
                         && std::all_of(m_current.cbegin(), m_current.cend(), [&](const Document &document) {
                                // Order does not matter, and the size test and this search work
                                // together. Against current documents A and B, the list A, A has
                                // the right size but lacks B, and A, B, A holds both but is too
                                // long.
                                return contains(accepted, document);
                            });
    if (!current)
        return errorReply(409, "LEGAL_DOCUMENTS_OUTDATED",
                          "The legal documents have changed. Please review the current versions.");

    Acceptance acceptance;
    acceptance.account = accountOf(*token);
    // One id per document, from the counter the audit event shares: starting at 10 with four
    // documents, the acceptances get 10 to 13 and the audit event 14.
    for (qsizetype i = 0; i < accepted.size(); ++i)
        acceptance.acceptanceIds.append(u"legal-acceptance-%1"_s.arg(m_nextId++));
    acceptance.auditEventId = u"audit-event-%1"_s.arg(m_nextId++);
    // Read once, so the stored record and the reply carry the same instant.
    acceptance.acceptedAt = Clock::current().now().toUTC();
    acceptance.documents = accepted;
    // The whole body is kept, including members the checks above do not look at.
    acceptance.request = *body;
    m_acceptances.append(acceptance);

    // Creates the account on its first acceptance. The new list replaces the old one, and the
    // first document's id stands for the whole acceptance in later status answers.
    AccountState &state = m_accounts[acceptance.account];
    state.accepted = accepted;
    state.latestAcceptanceId = acceptance.acceptanceIds.first();

    Json ids = Json::array();
    for (const QString &id : acceptance.acceptanceIds)
        ids.push_back(utf8(id));
    return ContractReply::json(201, {{"acceptanceIds", ids},
                                     {"acceptance",
                                      {{"documents", toJson(accepted)},
                                       {"acceptedAt", utf8(formatInstantWithMillis(acceptance.acceptedAt))}}},
                                     {"auditEventId", utf8(acceptance.auditEventId)}});
}

// The manifest is loaded before any route is added, so a failure there leaves the backend
// untouched. The caller shares the contract with the routes and can change its documents or
// coverage while they are in use.
std::shared_ptr<LegalContract> installLegalContract(ContractBackend &backend)
{
    auto contract = std::make_shared<LegalContract>(LegalContract::carriedDocuments());
    contract->install(backend);
    return contract;
}

} // namespace np::test
