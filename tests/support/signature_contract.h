#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The clinician's signature preferences, one record per account:
//   GET /api/v2/clinician-signature/me
//   PUT /api/v2/clinician-signature/me   {"expectedVersion", "displayName",
//       "credentials", "image": {"action": "keep" | "remove" | "replace",
//       "mimeType", "contentBase64"}}
// Both want "Authorization: Bearer <token>" (401 otherwise); the token's
// holder is the demo clinician unless a test says otherwise. A save must name
// the saved version (409 otherwise) and makes the next one; a stale or
// malformed save changes nothing. A replaced image must be a PNG ("image/png"
// by its bytes, 415 otherwise) of 1 to 2,097,152 bytes (413 otherwise) and is
// stored with a new asset version and its SHA-256 digest. Malformed saves get
// 400 (not JSON) or 422.
//
// The demo clinician starts at version 3 with the names and image of
// signaturePreferencesJson(); any other account at version 0 with its
// default name only. Every route goes through the backend, so
// ContractBackend::injectFault works on each of them.
class SignatureContract : public std::enable_shared_from_this<SignatureContract> {
public:
    struct StoredImage {
        QString assetId;
        qint64 version = 1;
        int width = 360;
        int height = 120;
        QByteArray bytes;
    };
    struct Record {
        qint64 version = 0;
        QString defaultDisplayName;
        std::optional<QString> displayName;
        std::optional<QString> credentials;
        std::optional<StoredImage> image;
    };

    static QString demoClinicianId(); // "demo-clinician"

    // Who holds a bearer token: an account id, or none to refuse it (401).
    void setTokenHolder(std::function<std::optional<QString>(const QString &token)> holder);

    // The account's record as it stands (made on first use).
    Record &record(const QString &account);
    // The record as the routes answer it.
    nlohmann::ordered_json document(const QString &account);

    ContractReply handleGet(const ContractRequest &request);
    ContractReply handlePut(const ContractRequest &request);

private:
    std::optional<QString> holder(const ContractRequest &request) const;

    std::function<std::optional<QString>(const QString &)> m_holder;
    QMap<QString, Record> m_records;
};

std::shared_ptr<SignatureContract> installSignatureContract(ContractBackend &backend);

} // namespace np::test
