// Links of the application's scheme, as any local program may hand them over:
// the line a connection to the link socket sends, the same bytes as the
// arguments of a process the desktop starts for a link, and what the sign-in
// reads from a link it receives.
//
// Besides not crashing, a link the socket takes must cross it unchanged (a
// later process writes what it was started with, the listener reads it back),
// and what the sign-in reads must keep the promises of its reader.

#include "app/signin/deep_link_sign_in.h"
#include "fuzz/reader_fuzzing.h"
#include "platform/local_deep_link_source.h"

#include <QStringList>

#include <string>

using namespace np;
using namespace np::fuzzing;

namespace {

// What the listener makes of a link a sender wrote as its encoded form.
void checkCrossesTheSocket(const char *reader, const QUrl &link)
{
    const std::optional<QUrl> received = LocalDeepLinkSource::linkFromLine(link.toEncoded() + '\n');
    if (!received || !DeepLinkSource::isAcceptable(*received))
        fail(reader, "the listener refuses an acceptable link: " + link.toEncoded().toStdString());
    // Compared as the application sees a link, not by QUrl's ==, which also
    // tells apart internal forms of one and the same link.
    if (received->toEncoded() != link.toEncoded()
        || DeepLinkSignIn::kindOf(*received) != DeepLinkSignIn::kindOf(link)
        || DeepLinkSignIn::parametersOf(*received) != DeepLinkSignIn::parametersOf(link))
        fail(reader, "the listener reads " + received->toEncoded().toStdString() + " for "
                         + link.toEncoded().toStdString());
}

void checkLine(QByteArrayView bytes)
{
    constexpr char kReader[] = "LocalDeepLinkSource::linkFromLine";
    const std::optional<QUrl> link = LocalDeepLinkSource::linkFromLine(bytes);
    const qsizetype end = bytes.indexOf('\n');
    if (!link) {
        // Only an unfinished line that may still become a link is waited for.
        if (end >= 0 || bytes.size() > DeepLinkSource::kMaxLinkBytes)
            fail(kReader, "waits for more although the line cannot grow into a link");
        return;
    }
    if (end < 0 && bytes.size() <= DeepLinkSource::kMaxLinkBytes)
        fail(kReader, "decided on an unfinished line");
    if (!DeepLinkSource::isAcceptable(*link))
        return;
    if (link->scheme() != QLatin1String(DeepLinkSource::kScheme))
        fail(kReader, "accepted a link of another scheme");
    checkCrossesTheSocket(kReader, *link);
}

void checkArguments(QByteArrayView bytes)
{
    constexpr char kReader[] = "LocalDeepLinkSource::linkFromArguments";
    const QStringList arguments = QString::fromUtf8(bytes).split(QChar(u'\0'));
    const QUrl link = LocalDeepLinkSource::linkFromArguments(arguments);
    if (link.isEmpty() || !DeepLinkSource::isAcceptable(link))
        return;
    checkCrossesTheSocket(kReader, link);
}

void checkSignIn(const QUrl &link)
{
    constexpr char kReader[] = "DeepLinkSignIn::readSuccessParameters";
    if (DeepLinkSignIn::kindOf(link) != DeepLinkSignIn::LinkKind::AuthSuccess)
        return;
    const DeepLinkSignIn::QueryItems items = DeepLinkSignIn::parametersOf(link);
    const auto read = DeepLinkSignIn::readSuccessParameters(items);
    const auto *parameters = std::get_if<DeepLinkSignIn::SuccessParameters>(&read);
    if (parameters == nullptr) {
        if (std::get<QString>(read).isEmpty())
            fail(kReader, "refused without a message");
        return;
    }
    for (const auto &item : items) {
        for (const char *offered :
             {"access_token", "token", "refresh_token", "id_token", "user", "expires_in"}) {
            if (item.first == QLatin1String(offered))
                fail(kReader, std::string("took a link that offers ") + offered);
        }
    }
    if (parameters->code && !parameters->state)
        fail(kReader, "a code without a state");
    if (!parameters->code && !parameters->state && !parameters->session)
        fail(kReader, "names no sign-in");
    for (const auto &part : {parameters->code, parameters->state, parameters->session}) {
        if (part && (part->isEmpty() || *part != part->trimmed()))
            fail(kReader, "a blank or untrimmed part");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    checkLine(bytes);
    checkArguments(bytes);
    // What the sign-in receives is only ever a link the socket or the start
    // arguments accepted.
    if (const std::optional<QUrl> link = LocalDeepLinkSource::linkFromLine(bytes);
        link && DeepLinkSource::isAcceptable(*link)) {
        checkSignIn(*link);
    }
    return 0;
}
