// The contract backend as a program, for running the application against it:
//   np_contract_backend --port 8443 --cert local-backend.pem --key local-backend.key [--control-routes]
//                       [--speech-tunnel-port 8444]

#include "tests/support/contract_backend.h"
#include "tests/support/contracts.h"
#include "tests/support/speech_contract.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>

// Runs the contract backend as a process of its own: it reads the command line, builds the HTTPS
// backend, installs the contracts on it and serves from Qt's event loop until the application
// quits. Arguments are checked before anything is built, and a bad one ends with exit code 2. A
// standard exception thrown during setup is printed and ends with 1. The speech endpoint is a
// separate object on its own port, but its control routes are added to the main backend.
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
    // The speech endpoint sits behind a CONNECT tunnel, where the default
    // build's dictation stream looks for it.
    const QCommandLineOption speechTunnelPort(
        QStringLiteral("speech-tunnel-port"),
        QStringLiteral("port of the speech endpoint's tunnel, 0 for none"), QStringLiteral("port"),
        QStringLiteral("8444"));
    parser.addOptions({port, cert, key, control, speechTunnelPort});
    // For --help or an unknown option, process() ends the program itself, so the code below sees
    // only arguments that parsed.
    parser.process(application);

    bool portOk = false;
    const uint portNumber = parser.value(port).toUInt(&portOk);
    bool speechPortOk = false;
    const uint speechPortNumber = parser.value(speechTunnelPort).toUInt(&speechPortOk);
    // toUInt() clears its flag for text, an empty value or a negative number. The upper bound
    // keeps the quint16 casts below from wrapping: 65536 would become 0.
    if (!portOk || portNumber > 65535 || !speechPortOk || speechPortNumber > 65535 || !parser.isSet(cert)
        || !parser.isSet(key)) {
        std::fputs("np_contract_backend: --cert and --key are required, the ports must be port numbers\n",
                   stderr);
        return 2;
    }

    try {
        np::test::ContractBackend::Options options;
        options.port = quint16(portNumber);
        options.identity = np::test::TestCertificates::fromPemFiles(parser.value(cert), parser.value(key));
        np::test::ContractBackend backend(options);
        np::test::installAllContracts(backend, parser.isSet(control));
        // Declared outside the if so that it lives while exec() runs, and after the backend so
        // that it is destroyed first.
        std::unique_ptr<np::test::SpeechContract> speech;
        if (speechPortNumber != 0) {
            speech = std::make_unique<np::test::SpeechContract>(options.identity, quint16(speechPortNumber));
            speech->setScript(np::test::SpeechScript::demoDictation());
            if (parser.isSet(control))
                speech->installControlRoutes(backend);
        }
        std::printf("np_contract_backend: listening on %s\n", qPrintable(backend.origin().toString()));
        // Output to a pipe or file is buffered; without the flush, a script waiting for this line
        // might not see it while exec() runs.
        std::fflush(stdout);
        return application.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "np_contract_backend: %s\n", error.what());
        return 1;
    }
}
