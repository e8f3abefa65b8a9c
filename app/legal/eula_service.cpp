/*
 * Reads the legal documents carried with the application, checks them against what the server says
 * the account has accepted, sends the registration acceptance and keeps a local note of the
 * outcome. The manifest and each document's header line supply version and digest; coverage then
 * needs the server's flag, an intact body for each document and a matching entry in the server's
 * list. Answers pass through reader functions that turn a failed status into an ApiException
 * before any JSON is interpreted. The fixed document table drives the lookup, the order sent and
 * the completeness check, so these steps agree on which documents exist. The preference record is
 * written only after the server's answer has been read.
 */
#include "app/legal/eula_service.h"

#include "app/legal/bundled_asset_loader.h"
#include "app/legal/legal_document_exception.h"
#include "app/net/api_exception.h"
#include "foundation/clock.h"
#include "foundation/debug_print.h"
#include "foundation/digest.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"
#include "platform/build_app_version_info.h"
#include "platform/preference_store.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace np {

namespace {

using Json = nlohmann::ordered_json;

// The slug ties a document to its manifest entry and to the server's lists, so it must match both
// exactly. The asset path is used only when the manifest names none.
struct DocumentDefinition {
    QString slug;
    QString title;
    QString defaultAssetPath;
};

// The carried documents in the order of every list the service returns or sends.
const QList<DocumentDefinition> &documentTable()
{
    // A row added here makes a manifest entry for its slug mandatory, and statusCovers then
    // returns false until the server lists that document too.
    static const QList<DocumentDefinition> table = {
        {u"terms-of-service"_s, u"Terms of Service"_s, u"assets/legal/tos.md"_s},
        {u"privacy-policy"_s, u"Privacy Policy"_s, u"assets/legal/privacy-policy.md"_s},
        {u"eula"_s, u"End User License Agreement"_s, u"assets/legal/eula.md"_s},
        {u"baa-schedule-a"_s, u"Schedule A Business Associate Agreement"_s,
         u"assets/legal/baa-schedule-a.md"_s},
    };
    return table;
}

const QString kManifestAssetPath = u"assets/legal/legal-documents-manifest.json"_s;
const QString kEulaAssetPath = u"assets/legal/eula.md"_s;
const QString kStatusPath = u"/api/v2/legal/acceptances/status"_s;
const QString kAcceptancesPath = u"/api/v2/legal/acceptances"_s;
const QString kHeaderStart = u"<!-- legal-document-meta:"_s;

// These keys name values that outlast a run. Renaming one leaves the value stored under the old
// name unread.
const QString kCoveredKey = u"legal_acceptance_covered"_s;
const QString kUpdatedAtKey = u"legal_acceptance_updated_at"_s;
const QString kLatestIdKey = u"legal_acceptance_latest_id"_s;
const QString kEulaVersionKey = u"accepted_eula_version"_s;

// The limit counts UTF-8 bytes, not characters, because the text is converted before it is parsed.
constexpr qsizetype kMaxManifestBytes = 1024 * 1024;
// A document's header line names a version and a digest.
constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

// --- JSON as text -------------------------------------------------------------

// A value as text as the server's tooling prints it: strings as they are,
// other values in their JSON form (a version 2.0 stays "2.0"); none for null.
std::optional<QString> jsonText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A member as text; none when the member is absent or null, or the value
// holding it is no object.
std::optional<QString> memberText(const Json &object, const char *key)
{
    return jsonText(StrictObject::lenientOrEmpty(object).member(key));
}

// Absent, null and empty text all come back as an empty string, so callers need a single isEmpty()
// test to fall back or refuse.
QString memberTextOrEmpty(const Json &object, const char *key)
{
    return memberText(object, key).value_or(QString());
}

// A member that must be a list when it is there; absent and null read as none.
const Json *optionalList(const StrictObject &object, const char *key)
{
    if (object.isNull(key))
        return nullptr;
    // A value of another type raises FormatException here, which is how a malformed list fails the
    // whole status instead of reading as empty.
    return &object.array(key, StrictObject::unlimited);
}

// Copies the objects out, so the result does not depend on the parsed answer staying alive. A null
// pointer or a value that is no list gives an empty result, and items that are not objects are
// skipped.
QList<Json> objectsOf(const Json *list)
{
    QList<Json> objects;
    if (list == nullptr || !list->is_array())
        return objects;
    for (const Json &item : *list) {
        if (item.is_object())
            objects.append(item);
    }
    return objects;
}

// --- The carried documents ----------------------------------------------------

QHash<QString, Json> manifestEntries()
{
    const QString text = BundledAssetLoader::loadString(kManifestAssetPath);
    const Json manifest = parseJsonDocument(text.toUtf8(), kMaxManifestBytes);
    QHash<QString, Json> entries;
    const Json &documents = StrictObject::lenient(manifest).member("documents");
    // Without a list the map stays empty, and readBundledLegalDocuments then throws for the first
    // slug in the table.
    if (!documents.is_array())
        return entries;
    for (const Json &item : documents) {
        // An item without a slug lands under the empty key, which no table row looks up. Slugs
        // unknown to the table are likewise kept but unused.
        if (item.is_object()) // a later item of the same slug replaces the earlier one
            entries.insert(memberTextOrEmpty(item, "slug").trimmed(), item);
    }
    return entries;
}

QString assetPathOf(const Json &entry, const DocumentDefinition &definition)
{
    QString asset = memberTextOrEmpty(entry, "toolkitAsset").trimmed();
    if (asset.isEmpty())
        return definition.defaultAssetPath;
    // Manifests may name the asset as the packager does, under the package's name.
    const QString packagePrefix = BuildAppVersionInfo().packageName() + QLatin1Char('/');
    // With a package named "pkg", "pkg/assets/legal/eula.md" becomes "assets/legal/eula.md", the
    // form that loadString resolves under the data folder. A path without the prefix passes
    // unchanged.
    if (asset.startsWith(packagePrefix))
        asset.remove(0, packagePrefix.size());
    return asset;
}

// The header object of a document's first line; none when the line is not a
// header or does not carry a JSON object (the document then simply has none).
std::optional<Json> documentHeader(const QString &markdown)
{
    // The braces are matched greedily up to the last closing one on the line, so a header holding
    // nested objects is captured whole.
    static const QRegularExpression pattern(u"^<!--\\s*legal-document-meta:\\s*(\\{.*\\})\\s*-->$"_s);
    const qsizetype lineEnd = markdown.indexOf(QLatin1Char('\n'));
    // Trimming also drops the carriage return left at the end of the line when the file uses CRLF;
    // a text without any line feed is treated as one line.
    const QString firstLine = (lineEnd < 0 ? markdown : markdown.left(lineEnd)).trimmed();
    const QRegularExpressionMatch match = pattern.match(firstLine);
    if (!match.hasMatch())
        return std::nullopt;
    return tryParseJsonDocument(match.captured(1).toUtf8(), {.maxBytes = kMaxHeaderBytes});
}

// Builds the list in table order, all or nothing: one missing entry or incomplete document throws,
// so callers never work with a partial set.
QList<LegalDocumentAsset> readBundledLegalDocuments()
{
    const QHash<QString, Json> entries = manifestEntries();
    QList<LegalDocumentAsset> documents;
    for (const DocumentDefinition &definition : documentTable()) {
        const auto entry = entries.constFind(definition.slug);
        if (entry == entries.constEnd())
            throw LegalDocumentException(u"Legal document manifest missing required slug: "_s
                                         + definition.slug);

        const QString markdown = BundledAssetLoader::loadString(assetPathOf(*entry, definition));
        const std::optional<Json> header = documentHeader(markdown);

        // The header wins over the manifest for each field separately. A header with a version but
        // no digest therefore keeps its version and takes only the digest from the manifest.
        QString version = header ? memberTextOrEmpty(*header, "version").trimmed() : QString();
        if (version.isEmpty())
            version = memberTextOrEmpty(*entry, "version").trimmed();
        // Lower case is the form both later comparisons rely on: bodyMatchesHash compares the
        // computed digest with it, and listsDocument lowers the server's digest before comparing.
        QString sha256 = header ? memberTextOrEmpty(*header, "sha256").trimmed().toLower() : QString();
        if (sha256.isEmpty())
            sha256 = memberTextOrEmpty(*entry, "sha256").trimmed().toLower();
        if (version.isEmpty() || sha256.isEmpty())
            throw LegalDocumentException(u"Legal document "_s + definition.slug
                                         + u" is missing version or sha256 metadata."_s);

        documents.append({definition.slug, definition.title, version, sha256, markdown});
    }
    return documents;
}

// --- Coverage -----------------------------------------------------------------

// The body the hash covers: everything after the first empty line, line ends
// as LF. A document that does not open with the header exactly as stamped is
// not taken as intact, even when a looser reading found its metadata.
bool bodyMatchesHash(const LegalDocumentAsset &document)
{
    QString text = document.markdown;
    // Line ends are unified first, since otherwise a CRLF file would have no "\n\n" to find and
    // its body would hash differently from the same text with LF.
    text.replace(u"\r\n"_s, u"\n"_s);
    if (!text.startsWith(kHeaderStart))
        return false;
    const qsizetype blankLine = text.indexOf(u"\n\n"_s);
    if (blankLine < 0)
        return false;
    // The offset of 2 skips both line feeds of the empty line. In "H\n\nBody" the search gives 1,
    // so hashing starts at index 3, the "B".
    return sha256Hex(QStringView(text).mid(blankLine + 2).toUtf8()) == document.sha256;
}

bool listsDocument(const QList<Json> &currentDocuments, const LegalDocumentAsset &document)
{
    return std::any_of(currentDocuments.cbegin(), currentDocuments.cend(), [&](const Json &current) {
        // Slug and version must match exactly, though a JSON number 2.0 reads as "2.0" and so
        // equals that version text. A missing digest becomes empty text, which cannot match
        // because readBundledLegalDocuments refuses documents without one.
        return memberText(current, "slug") == document.slug
               && memberText(current, "version") == document.version
               && memberText(current, "sha256").value_or(QString()).toLower() == document.sha256;
    });
}

// Tells whether the server's acceptance applies to the very texts carried here. An account that
// accepted an older version can be covered for the server and still get false, because its list
// does not name the carried version or digest.
bool statusCovers(const LegalAcceptanceStatus &status)
{
    // Checked first so that a plain refusal by the server needs no document to be read, and cannot
    // fail on a packaging fault.
    if (!status.covered)
        return false;
    const QList<LegalDocumentAsset> documents = readBundledLegalDocuments();
    for (const LegalDocumentAsset &document : documents) {
        if (!bodyMatchesHash(document))
            return false;
    }
    // The check runs from the carried documents to the server's list, so additional documents on
    // the server's side do not affect the result.
    for (const LegalDocumentAsset &document : documents) {
        if (!listsDocument(status.currentDocuments, document))
            return false;
    }
    return documents.size() == documentTable().size();
}

// --- Requests -----------------------------------------------------------------

// The service sets no time-out of its own: the client's connection time-out
// applies.
ApiRequest statusRequest(const std::optional<QString> &purpose)
{
    ApiRequest request = ApiRequest::get(ApiPath(kStatusPath));
    // A missing and a blank purpose are treated alike: the parameter is left out instead of being
    // sent empty.
    const QString trimmedPurpose = purpose.value_or(QString()).trimmed();
    if (!trimmedPurpose.isEmpty())
        request.withQuery(u"purpose"_s, trimmedPurpose);
    return request;
}

// A slug outside the table gets the table's size, 4 with the present rows, and so sorts behind the
// known ones at 0 to 3.
qsizetype tableIndex(const QString &slug)
{
    const auto &table = documentTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (table[i].slug == slug)
            return i;
    }
    return table.size();
}

// Takes the documents by value because it sorts them; the caller's list keeps its order.
// Everything is built before sending, so an invalid authority basis throws without a request going
// out.
ApiRequest acceptanceRequest(const QString &acceptingPartyName, const QString &acceptingPartyTitle,
                             LegalAuthorityBasis authorityBasis, QList<LegalDocumentAsset> documents,
                             bool isCoveredEntity, const QString &organizationName)
{
    // The stable sort keeps documents of equal rank, such as several unknown slugs, in the order
    // the caller gave them.
    std::stable_sort(documents.begin(), documents.end(),
                     [](const LegalDocumentAsset &a, const LegalDocumentAsset &b) {
                         return tableIndex(a.slug) < tableIndex(b.slug);
                     });
    Json accepted = Json::array();
    // Only slug, version and digest are sent for each document; title and text stay local.
    for (const LegalDocumentAsset &document : documents)
        accepted.push_back(document.toAcceptanceDocument());

    const QString organization = organizationName.trimmed();
    Json body = Json::object();
    body["acceptanceMethod"] = "registration_clickwrap";
    body["acceptingPartyName"] = acceptingPartyName.trimmed().toStdString();
    body["acceptingPartyTitle"] = acceptingPartyTitle.trimmed().toStdString();
    // The member is present even without an organization, as an explicit JSON null, so the body
    // has the same members in both cases.
    body["organizationName"] = organization.isEmpty() ? Json(nullptr) : Json(organization.toStdString());
    body["authorityBasis"] = legalAuthorityBasisValue(authorityBasis).toStdString();
    body["isCoveredEntity"] = isCoveredEntity;
    body["documents"] = std::move(accepted);

    return ApiRequest::post(ApiPath(kAcceptancesPath), body);
}

bool isSuccess(const HttpResponse &response)
{
    return response.status >= 200 && response.status <= 299;
}

// Given to the client as the reader of the status answer. The fallback code applies only when the
// error body names no code of its own, so callers can still tell this failure from a failed
// submission.
LegalAcceptanceStatus statusFromResponse(const HttpResponse &response)
{
    if (!isSuccess(response))
        throw ApiException::fromResponse(response, u"Failed to resolve legal acceptance status."_s,
                                         {.fallbackCode = u"LEGAL_ACCEPTANCE_STATUS_FAILED"_s});
    return LegalAcceptanceStatus::fromJson(response.json());
}

LegalAcceptanceResult resultFromResponse(const HttpResponse &response)
{
    if (!isSuccess(response))
        throw ApiException::fromResponse(response, u"Failed to submit legal acceptance."_s,
                                         {.fallbackCode = u"LEGAL_ACCEPTANCE_SUBMIT_FAILED"_s});
    return LegalAcceptanceResult::fromJson(response.json());
}

// --- The acceptance record ----------------------------------------------------

PreferenceStore &storeOf(PreferenceStore *preferences)
{
    // Both constructors take the store by reference, so the pointer is not null here. It is passed
    // as a pointer so that a coroutine can keep a copy after its service is gone.
    return *preferences;
}

// Flag and time are written together by every path that changes the record, so the time always
// belongs to the latest change of the flag.
void writeFlag(PreferenceStore &store, bool covered)
{
    store.setBool(kCoveredKey, covered);
    store.setString(kUpdatedAtKey, formatInstantWithMillis(Clock::current().now()));
}

void writeRequired(PreferenceStore *preferences)
{
    // Only the flag and its time change. An acceptance id and license version from an earlier
    // acceptance stay stored, so the flag alone says whether acceptance is still needed.
    writeFlag(storeOf(preferences), false);
}

void writeCovered(PreferenceStore *preferences, const std::optional<QString> &latestAcceptanceId)
{
    PreferenceStore &store = storeOf(preferences);
    writeFlag(store, true);
    const QString id = latestAcceptanceId.value_or(QString()).trimmed();
    // A missing or blank id leaves the previously stored one in place rather than erasing it.
    if (!id.isEmpty())
        store.setString(kLatestIdKey, id);
}

void writeResult(PreferenceStore *preferences, const LegalAcceptanceResult &result)
{
    PreferenceStore &store = storeOf(preferences);
    writeFlag(store, true);
    // The list may be empty, and first() must not be called on an empty QList. Only the first id
    // is kept, even when the answer holds several.
    const QString id = result.acceptanceIds.isEmpty() ? QString() : result.acceptanceIds.first().trimmed();
    if (!id.isEmpty())
        store.setString(kLatestIdKey, id);
    // The first license agreement listed decides, even when it has no version.
    for (const Json &document : result.documents) {
        if (memberTextOrEmpty(document, "slug").trimmed() != u"eula"_s)
            continue;
        const QString version = memberTextOrEmpty(document, "version").trimmed();
        if (!version.isEmpty())
            store.setString(kEulaVersionKey, version);
        // Stopping here means that with a first entry lacking a version and a second one at "3.0",
        // the stored version stays as it was.
        break;
    }
}

// The server has recorded the acceptance by now. The local record is only a
// note of it, so failing to write it must not report the acceptance as failed
// (the user would be asked to accept a second time).
void recordSubmittedAcceptance(PreferenceStore *preferences, const LegalAcceptanceResult &result)
{
    try {
        // This is the same write that cacheLegalAcceptanceResult makes, but there a failure
        // reaches the caller.
        writeResult(preferences, result);
    } catch (const std::exception &) {
        debugPrint(u"Legal acceptance was recorded, but the local acceptance record could not be written"_s);
    }
}

} // namespace

// --- Records ------------------------------------------------------------------

nlohmann::ordered_json LegalDocumentAsset::toAcceptanceDocument() const
{
    // Each inner pair begins with a string, which makes nlohmann build an object from the braces
    // and not an array.
    return {
        {"slug", slug.toStdString()}, {"version", version.toStdString()}, {"sha256", sha256.toStdString()}};
}

LegalAcceptanceStatus LegalAcceptanceStatus::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatException(u"The legal acceptance status is not a JSON object"_s);
    const auto document = StrictObject::lenient(json);
    LegalAcceptanceStatus status;
    const Json &covered = document.member("covered");
    // Only a JSON true counts. The text "true", the number 1, null and an absent member all read
    // as not covered.
    status.covered = covered.is_boolean() && covered.get<bool>();
    status.currentDocuments = objectsOf(optionalList(document, "currentDocuments"));
    optionalList(document, "missingOrStaleDocuments"); // checked for shape only
    // An id sent as a number is kept as its text, so 42 becomes "42".
    status.latestAcceptanceId = jsonText(document.member("latestAcceptanceId"));
    return status;
}

LegalAcceptanceResult LegalAcceptanceResult::fromJson(const nlohmann::ordered_json &json)
{
    if (!json.is_object())
        throw FormatException(u"The legal acceptance answer is not a JSON object"_s);
    const auto document = StrictObject::lenient(json);
    LegalAcceptanceResult result;
    // Unlike the lists of the status, an absent or misshapen id list is accepted and leaves no
    // ids: by this point the server has already answered with success.
    if (const Json &ids = document.member("acceptanceIds"); ids.is_array()) {
        for (const Json &item : ids) {
            // A null is no id at all, not the text "null".
            const std::optional<QString> id = jsonText(item);
            // Blank ids are dropped, but a kept one retains its surrounding spaces; writeResult
            // trims it before storing.
            if (id && !id->trimmed().isEmpty())
                result.acceptanceIds.append(*id);
        }
    }
    if (!document.isNull("acceptance")) {
        if (!document.member("acceptance").is_object())
            throw FormatException(u"The legal acceptance answer's acceptance is not a JSON object"_s);
        // A missing or non-list "documents" gives an empty list, and writeResult then leaves the
        // stored license version alone.
        result.documents = objectsOf(&document.lenientObject("acceptance").member("documents"));
    }
    return result;
}

QString legalAuthorityBasisValue(LegalAuthorityBasis basis)
{
    switch (basis) {
    case LegalAuthorityBasis::selfCoveredEntity:
        return u"self_covered_entity"_s;
    case LegalAuthorityBasis::authorizedByCoveredEntity:
        return u"authorized_by_covered_entity"_s;
    }
    // Reached only by a value cast from outside the enumeration. Having no default case lets
    // compilers warn when a new enumerator is left unhandled.
    throw std::invalid_argument("unknown legal authority basis");
}

// The inverse of legalAuthorityBasisValue, so the two must change together. The comparison is
// exact: other letter case or surrounding spaces give none.
std::optional<LegalAuthorityBasis> legalAuthorityBasisFromValue(QStringView value)
{
    if (value == u"self_covered_entity")
        return LegalAuthorityBasis::selfCoveredEntity;
    if (value == u"authorized_by_covered_entity")
        return LegalAuthorityBasis::authorizedByCoveredEntity;
    return std::nullopt;
}

// --- The service --------------------------------------------------------------
//
// The coroutines copy what they need before their first wait and never touch
// the service afterwards: a screen may drop its service while a request runs.

EulaService::EulaService(AuthorizedClient api, PreferenceStore &preferences)
    : m_api(std::move(api))
    , m_preferences(&preferences)
{
}

EulaService::EulaService(PreferenceStore &preferences)
    : m_preferences(&preferences)
{
}

std::shared_ptr<EulaService> EulaService::forScreen(PreferenceStore &preferences)
{
    return std::make_shared<EulaService>(preferences);
}

const AuthorizedClient &EulaService::api() const
{
    // The coroutines call this inside their bodies, so the error is raised when their task is
    // awaited.
    if (!m_api)
        throw std::logic_error("this legal service was made without a client for the server");
    return *m_api;
}

QCoro::Task<QList<LegalDocumentAsset>> EulaService::loadBundledLegalDocuments()
{
    co_return readBundledLegalDocuments();
}

QCoro::Task<QString> EulaService::loadBundledEulaMarkdown()
{
    // Returns the file as it stands, header line included, from the fixed path. The manifest is
    // not consulted and the digest not checked.
    co_return BundledAssetLoader::loadString(kEulaAssetPath);
}

QCoro::Task<LegalAcceptanceStatus> EulaService::fetchAcceptanceStatus(std::optional<QString> purpose,
                                                                      AuthorizedClient::Retry retry)
{
    // A copy in the coroutine's own frame, because the reference from api() would dangle once the
    // service is destroyed during the wait.
    const AuthorizedClient client = api();
    ResponseReader<LegalAcceptanceStatus> read = statusFromResponse;
    co_return co_await client.send<LegalAcceptanceStatus>(statusRequest(purpose), std::move(read), retry);
}

QCoro::Task<bool> EulaService::statusCoversBundledDocuments(LegalAcceptanceStatus status)
{
    co_return statusCovers(status);
}

QCoro::Task<LegalAcceptanceResult> EulaService::submitRegistrationAcceptance(
    QString acceptingPartyName, QString acceptingPartyTitle, LegalAuthorityBasis authorityBasis,
    QList<LegalDocumentAsset> documents, bool isCoveredEntity, QString organizationName)
{
    const AuthorizedClient client = api();
    // The pointer is copied for the same reason as the client, but the store itself is not: it
    // must still exist when the answer arrives.
    PreferenceStore *const preferences = m_preferences;
    ApiRequest request = acceptanceRequest(acceptingPartyName, acceptingPartyTitle, authorityBasis,
                                           std::move(documents), isCoveredEntity, organizationName);
    ResponseReader<LegalAcceptanceResult> read = resultFromResponse;
    LegalAcceptanceResult result =
        co_await client.send<LegalAcceptanceResult>(std::move(request), std::move(read));
    // Reached only when the send and the reading of its answer succeeded; an exception from either
    // leaves the local record untouched.
    recordSubmittedAcceptance(preferences, result);
    co_return result;
}

QCoro::Task<> EulaService::cacheLegalAcceptanceResult(LegalAcceptanceResult result)
{
    writeResult(m_preferences, result);
    co_return;
}

QCoro::Task<> EulaService::markLegalAcceptanceCovered(std::optional<QString> latestAcceptanceId)
{
    writeCovered(m_preferences, latestAcceptanceId);
    co_return;
}

QCoro::Task<> EulaService::markLegalAcceptanceRequired()
{
    writeRequired(m_preferences);
    co_return;
}

} // namespace np
