/*
 * Makes EC keys and X.509 certificates through OpenSSL and hands them out as Qt objects, by way of
 * PEM text in memory. The generating makers draw fresh keys, let issue() set the extensions and
 * sign, and convert with toQt(); the OpenSSL objects are freed on return, since the Qt ones do not
 * refer to them. Identities read from PEM files skip OpenSSL issuing and are parsed by Qt
 * directly.
 */
#include "tests/support/test_certificates.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace np::test {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509 *cert) const { X509_free(cert); }
};
struct BioDeleter {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

void check(bool ok, const char *step)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

KeyPtr newKey()
{
    KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

// The issuer supplies the authority key identifier, so a self-signed certificate passes itself.
// X509_add_ext stores a copy, which is why the extension made here is freed afterwards.
void addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// The loopback names, and the object-store hosts the application sends to
// this backend in a development build (any bucket without dots, with or
// without the region the contract uses).
std::string speechHostFor(const std::string &region)
{
    // The pattern must contain "{region}", which is 8 characters long; without it find() gives
    // npos and replace() throws.
    std::string host = NP_DICTATION_STREAM_HOST_PATTERN;
    host.replace(host.find("{region}"), 8, region);
    return host;
}

// The speech service's regional streaming hosts of the build's pattern: every
// region when the region sits in the first label, else the regions the
// contract uses.
std::string speechHostNames()
{
    std::string names;
    // These regions are named in either case; the wildcard below comes on top of them.
    for (const char *region : {"us-east-1", "us-west-2", "us-gov-west-1", "ca-central-1", "eu-west-2"})
        names += ",DNS:" + speechHostFor(region);
    const std::string pattern = NP_DICTATION_STREAM_HOST_PATTERN;
    const std::size_t firstDot = pattern.find('.');
    // A wildcard stands for one whole label, so it helps only when the region is in the first one:
    // "a-{region}.b.c" adds "*.b.c".
    if (pattern.find("{region}") < firstDot)
        names += ",DNS:*" + pattern.substr(firstDot);
    return names;
}

std::string serverNames(bool speechHosts)
{
    const std::string domain = NP_S3_SERVICE_DOMAIN;
    return "DNS:localhost,IP:127.0.0.1,IP:::1,DNS:s3." + domain + ",DNS:*.s3." + domain + ",DNS:s3.us-east-1."
           + domain + ",DNS:*.s3.us-east-1." + domain + (speechHosts ? speechHostNames() : std::string());
}

// Gives each certificate made in this process its own serial, from 1001 up, because issuer and
// serial together identify a certificate.
long nextSerial()
{
    static long serial = 1000;
    return ++serial;
}

// Issues a certificate for subjectKey; a null issuer makes it self-signed.
CertPtr issue(const char *commonName, EVP_PKEY *subjectKey, X509 *issuer, EVP_PKEY *issuerKey, bool authority,
              bool server, bool speechHosts = true)
{
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions are stored from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), nextSerial());
    // Starting an hour back tolerates a peer whose clock runs slightly behind; the end is 30 days
    // from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 30);
    X509_set_pubkey(cert.get(), subjectKey);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName),
                               -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so the subject name has to be
    // set before this.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    addExtension(cert.get(), signer, NID_basic_constraints,
                 authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer)
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // A self-signed server certificate gets no key usage: limiting it to signing certificates and
    // CRLs would bar its key from signing the TLS handshake.
    if (authority && !server)
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (server) {
        addExtension(cert.get(), signer, NID_subject_alt_name, serverNames(speechHosts).c_str());
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "signing");
    return cert;
}

QSslCertificate toQt(X509 *cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM certificate");
    char *data = nullptr;
    // data points into the BIO's own buffer, so QByteArray copies it before the BIO is freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QSslCertificate(QByteArray(data, int(size)), QSsl::Pem);
}

QSslKey toQt(EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QSslKey(QByteArray(data, int(size)), QSsl::Ec, QSsl::Pem);
}

} // namespace

ServerIdentity TestCertificates::selfSigned(bool speechHosts)
{
    const KeyPtr key = newKey();
    const CertPtr cert =
        issue("localhost", key.get(), nullptr, nullptr, /*authority=*/true, /*server=*/true, speechHosts);
    return {toQt(cert.get()), toQt(key.get()), {}};
}

IssuedIdentity TestCertificates::issuedByNewAuthority(bool withIntermediate)
{
    const KeyPtr rootKey = newKey();
    const CertPtr root = issue("Test Root Authority", rootKey.get(), nullptr, nullptr, true, false);

    IssuedIdentity result;
    result.root = toQt(root.get());
    X509 *signer = root.get();
    EVP_PKEY *signerKey = rootKey.get();

    // Declared outside the branch because signer and signerKey point into these until the server
    // certificate is signed.
    KeyPtr intermediateKey;
    CertPtr intermediate;
    if (withIntermediate) {
        intermediateKey = newKey();
        intermediate = issue("Test Intermediate Authority", intermediateKey.get(), root.get(), rootKey.get(),
                             true, false);
        result.intermediate = toQt(intermediate.get());
        signer = intermediate.get();
        signerKey = intermediateKey.get();
    }

    const KeyPtr serverKey = newKey();
    const CertPtr server = issue("localhost", serverKey.get(), signer, signerKey, false, true);
    result.server = {toQt(server.get()), toQt(serverKey.get()), {}};
    // The root is not sent along; a client has to trust it beforehand.
    if (withIntermediate)
        result.server.intermediates = {result.intermediate};
    return result;
}

ServerIdentity TestCertificates::fromPemFiles(const QString &certificatePath, const QString &keyPath)
{
    QFile certFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the certificate or key file");
    // The first certificate in the file is taken as the server's own and the rest as its
    // intermediates, in file order.
    const auto certificates = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    const QByteArray keyPem = keyFile.readAll();
    // QSslKey must be told the algorithm, so EC is tried first and RSA second; another kind of key
    // ends in the exception below.
    QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (certificates.isEmpty() || key.isNull())
        throw std::runtime_error("the certificate or key file holds no usable PEM");
    return {certificates.first(), key, certificates.mid(1)};
}

} // namespace np::test
