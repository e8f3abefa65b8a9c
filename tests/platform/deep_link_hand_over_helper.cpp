// A second process as the desktop starts it for a link: the first argument is
// the socket name to use, the rest are the process's own arguments. It reports
// its role on standard output; as the listener it prints each link it gets and
// ends after the second one.
#include "platform/local_deep_link_source.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void report(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        return 64;
    }
    np::LocalDeepLinkSource source(arguments.at(1));
    using Outcome = np::LocalDeepLinkSource::StartOutcome;
    switch (source.start(arguments.mid(2))) {
    case Outcome::HandedOver:
        report("outcome handed-over");
        return 0;
    case Outcome::Refused:
        report("outcome refused");
        return 2;
    case Outcome::NotListening:
        report("outcome not-listening");
        return 3;
    case Outcome::Alone:
        report("outcome alone");
        return 4;
    case Outcome::Listening:
        report("outcome listening");
        break;
    }
    int received = 0;
    QObject::connect(&source, &np::DeepLinkSource::linkReceived, &application, [&received](const QUrl &link) {
        report("link " + link.toEncoded());
        if (++received == 2) {
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}
