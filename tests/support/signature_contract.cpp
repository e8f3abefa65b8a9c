/*
 * Answers the signature preference routes from memory, with one record per account. A request's
 * bearer token is first turned into an account; a GET then writes out that account's record, while
 * a PUT checks the body, the version and the image before it changes the same record. Records come
 * into being through record(), so a read can create one as well as a save. A client reads the
 * version, sends it back with its save and takes the next version from the answer.
 */
#include "tests/support/signature_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/signature_documents.h"

#include <QCryptographicHash>
#include <QUuid>

namespace np::test {

namespace {

using Json = nlohmann::ordered_json;

const QString kRoute = QStringLiteral("/api/v2/clinician-signature/me");
constexpr qsizetype kMaxImageBytes = 2'097'152;

// One message serves all refusals here, so a test tells them apart by status and code.
ContractReply refusal(int status, const char *code)
{
    return ContractReply::error(status, code, "Signature settings could not be saved.");
}

bool isTextOrNull(const Json &value)
{
    return value.is_null() || value.is_string();
}

// Null and wrong types both become nullopt, so a caller that must tell them apart checks
// isTextOrNull() first.
std::optional<QString> textOf(const Json &value)
{
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get<std::string>());
}

} // namespace

QString SignatureContract::demoClinicianId()
{
    return QString::fromLatin1(kSignatureOwnerId);
}

// An empty function brings back the default, where any bearer token belongs to the demo clinician.
void SignatureContract::setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder)
{
    m_holder = std::move(holder);
}

// An account not seen before, say "a-1", starts as "Dr. a-1" at version 0 without an image, so its
// first save must send expectedVersion 0.
SignatureContract::Record &SignatureContract::record(const QString &account)
{
    auto found = m_records.find(account);
    if (found != m_records.end())
        return *found;
    Record fresh;
    fresh.defaultDisplayName = QStringLiteral("Dr. ") + account;
    if (account == demoClinicianId()) {
        const Json demo = signaturePreferencesJson();
        const Json &image = demo["image"];
        fresh.version = demo["version"].get<qint64>();
        fresh.defaultDisplayName = *textOf(demo["defaultDisplayName"]);
        fresh.displayName = textOf(demo["displayName"]);
        fresh.credentials = textOf(demo["credentials"]);
        // The drawing is made again at the size the document names, 360 by 120, so its bytes and
        // digest match those in signaturePreferencesJson().
        fresh.image = StoredImage{*textOf(image["assetId"]), image["version"].get<qint64>(),
                                  image["width"].get<int>(), image["height"].get<int>(),
                                  signatureDrawingPng(image["width"].get<int>(), image["height"].get<int>())};
    }
    return *m_records.insert(account, std::move(fresh));
}

// Absent names and images are written as null, so the keys are there either way. The image object
// is rebuilt from the stored bytes, which keeps its digest and length in step with them.
Json SignatureContract::document(const QString &account)
{
    const Record &stored = record(account);
    Json document{
        {"schemaVersion", "clinician-signature-v1"},
        {"version", stored.version},
        {"defaultDisplayName", stored.defaultDisplayName.toStdString()},
        {"displayName", stored.displayName ? Json(stored.displayName->toStdString()) : Json()},
        {"credentials", stored.credentials ? Json(stored.credentials->toStdString()) : Json()},
        {"image", Json()},
    };
    if (stored.image)
        document["image"] =
            storedSignatureImageJson(stored.image->bytes, stored.image->width, stored.image->height,
                                     stored.image->version, stored.image->assetId);
    return document;
}

std::optional<QString> SignatureContract::holder(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    if (!token)
        return std::nullopt;
    if (!m_holder)
        return demoClinicianId();
    return m_holder(*token);
}

ContractReply SignatureContract::handleGet(const ContractRequest &request)
{
    const auto account = holder(request);
    if (!account)
        return refusal(401, "UNAUTHORIZED");
    return ContractReply::json(200, document(*account));
}

ContractReply SignatureContract::handlePut(const ContractRequest &request)
{
    const auto account = holder(request);
    if (!account)
        return refusal(401, "UNAUTHORIZED");
    // With exceptions turned off, a body that cannot be parsed, an empty one included, comes back
    // as a discarded value instead of throwing.
    const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
    if (body.is_discarded())
        return refusal(400, "INVALID_JSON");
    // The order matters: value() throws on anything but an object, and operator[] on a const
    // object needs the key to exist, so is_object() and contains() come first. Names may be left
    // out, and a version of 3.0 does not count as an integer.
    if (!body.is_object() || !body.contains("expectedVersion") || !body["expectedVersion"].is_number_integer()
        || !isTextOrNull(body.value("displayName", Json()))
        || !isTextOrNull(body.value("credentials", Json())) || !body.contains("image")
        || !body["image"].is_object() || !body["image"].value("action", Json()).is_string())
        return refusal(422, "INVALID_SIGNATURE_PREFERENCES");

    Record &stored = record(*account);
    // Compared after the shape checks, so a body both malformed and stale gets 422, not 409.
    if (body["expectedVersion"].get<qint64>() != stored.version)
        return refusal(409, "SIGNATURE_VERSION_CONFLICT");

    const Json &image = body["image"];
    const std::string action = image["action"].get<std::string>();
    // The next image is prepared apart from the record, so a refusal further down leaves the
    // record as it was.
    std::optional<StoredImage> nextImage = stored.image;
    if (action == "remove") {
        nextImage.reset();
    } else if (action == "replace") {
        const auto content = textOf(image.value("contentBase64", Json()));
        if (!content)
            return refusal(422, "INVALID_SIGNATURE_IMAGE");
        // The abort option refuses characters outside the base64 alphabet, which decoding would
        // otherwise skip.
        const auto decoded =
            QByteArray::fromBase64Encoding(content->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return refusal(422, "INVALID_SIGNATURE_IMAGE");
        // Empty content decodes without an error and is caught here, so it gets 413 rather than
        // 415.
        if (decoded.decoded.isEmpty() || decoded.decoded.size() > kMaxImageBytes)
            return refusal(413, "SIGNATURE_IMAGE_TOO_LARGE");
        if (!decoded.decoded.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8))
            || image.value("mimeType", Json()) != "image/png")
            return refusal(415, "SIGNATURE_IMAGE_NOT_PNG");
        StoredImage replaced;
        replaced.assetId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Image version 1 is followed by 2; after a removal the count starts again at 1.
        replaced.version = stored.image ? stored.image->version + 1 : 1;
        replaced.bytes = decoded.decoded;
        nextImage = replaced;
    } else if (action != "keep") {
        return refusal(422, "INVALID_SIGNATURE_IMAGE");
    }

    // A name left out of the body reads as null and so clears the stored one.
    stored.displayName = textOf(body.value("displayName", Json()));
    stored.credentials = textOf(body.value("credentials", Json()));
    stored.image = nextImage;
    ++stored.version;
    return ContractReply::json(200, document(*account));
}

std::shared_ptr<SignatureContract> installSignatureContract(ContractBackend &backend)
{
    // Both handlers share ownership of one contract, so a PUT shows in the next GET and the state
    // outlives a caller that drops the returned pointer.
    auto contract = std::make_shared<SignatureContract>();
    backend.route("GET", kRoute,
                  [contract](const ContractRequest &request) { return contract->handleGet(request); });
    backend.route("PUT", kRoute,
                  [contract](const ContractRequest &request) { return contract->handlePut(request); });
    return contract;
}

} // namespace np::test
