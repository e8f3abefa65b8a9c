// The contract backend as a program, for running the application against it:
//   np_contract_backend --port 8443 --cert local-backend.pem --key local-backend.key [--control-routes]

#include "tests/support/contract_backend.h"
#include "tests/support/contracts.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("HTTPS contract backend on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("port to listen on"),
                                  QStringLiteral("port"), QStringLiteral("8443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM certificate"),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key"),
                                 QStringLiteral("file"));
    const QCommandLineOption control(QStringLiteral("control-routes"),
                                     QStringLiteral("serve /contract-control/ for end-to-end tests"));
    parser.addOptions({port, cert, key, control});
    parser.process(application);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535 || !parser.isSet(cert) || !parser.isSet(key)) {
        std::fputs("np_contract_backend: --cert and --key are required, --port must be a port number\n",
                   stderr);
        return 2;
    }

    try {
        np::test::ContractBackend::Options options;
        options.port = quint16(portNumber);
        options.identity = np::test::TestCertificates::fromPemFiles(parser.value(cert), parser.value(key));
        np::test::ContractBackend backend(options);
        np::test::installAllContracts(backend, parser.isSet(control));
        std::printf("np_contract_backend: listening on %s\n", qPrintable(backend.origin().toString()));
        std::fflush(stdout);
        return application.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "np_contract_backend: %s\n", error.what());
        return 1;
    }
}
