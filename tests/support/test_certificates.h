#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>

namespace np::test {

// What a TLS server presents: its certificate, its key and the intermediates
// it sends along.
struct ServerIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QList<QSslCertificate> intermediates;
};

// A certificate authority of its own and a server certificate it issued.
struct IssuedIdentity {
    QSslCertificate root;
    QSslCertificate intermediate; // null unless made with an intermediate
    ServerIdentity server;
};

// Fresh EC P-256 certificates made through OpenSSL at test time, valid for
// localhost, 127.0.0.1, ::1 and the object-store hosts of the build's S3
// service domain ("s3.<domain>", "*.s3.<domain>" and the same in the
// region "us-east-1") and the speech service's regional streaming hosts.
class TestCertificates {
public:
    TestCertificates() = delete;

    // A self-signed server certificate that is also its own CA; without the
    // speech hosts when asked.
    static ServerIdentity selfSigned(bool speechHosts = true);

    // A root CA and a server certificate signed by it (or by an intermediate
    // the root signed, which the server then sends along).
    static IssuedIdentity issuedByNewAuthority(bool withIntermediate = false);

    // Reads a PEM certificate and key from files; throws std::runtime_error.
    static ServerIdentity fromPemFiles(const QString &certificatePath, const QString &keyPath);
};

} // namespace np::test
