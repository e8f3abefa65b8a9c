/*
 * Plays damaged answers to four note calls and checks that the client fails with the expected
 * error and then succeeds on a retry. Each endpoint row joins a route, a way to spoil its JSON, a
 * coroutine that makes the call and two predicates that recognise the resulting errors. The rows
 * are multiplied with the hostile cases to give the test parameters.
 */
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "tests/encounters/nolder_api_fixture.h"
#include "tests/support/hostile_answers.h"

#include <string>

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The note history client's JSON answers, bent on the way by a proxy. Its
// requests have no time-out of their own, so a stalled answer is not played.
class HostileNoteAnswers : public NolderApiFixture,
                           public ::testing::WithParamInterface<HostileCase<HostileNoteAnswers>> {
public:
    using Endpoint = HostileEndpoint<HostileNoteAnswers>;

    // Gives the free coroutines below public access to the fixture's api().
    NolderApi client() const { return api(); }
};

const QString kNote = QStringLiteral("/api/v2/notes/{noteId}");

bool isTransportFailure(const std::exception_ptr &error)
{
    return isAnyOf<HttpTransportException>(error);
}

bool isFormatFailure(const std::exception_ptr &error)
{
    return isAnyOf<FormatException>(error);
}

// A share answer without its link is refused in words of its own.
bool isUnusableShareAnswer(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const FormatException &) {
        // A FormatException passes whatever its text; another runtime_error passes just with the
        // exact sentence below. An absent error or a different type ends in false.
        return true;
    } catch (const std::runtime_error &other) {
        return std::string(other.what()) == "Note share response missing data payload";
    } catch (...) {
    }
    return false;
}

void asList(Json &answer)
{
    // Keeps the JSON valid but gives it the wrong shape: {"a": 1} becomes [{"a": 1}].
    answer = Json::array({answer});
}

QCoro::Task<void> history(HostileNoteAnswers &f)
{
    // The client is a local of the coroutine, so it lives until the awaited call has finished.
    const NolderApi api = f.client();
    co_await api.getNoteHistory(QString::fromLatin1("note-1"));
}

QCoro::Task<void> version(HostileNoteAnswers &f)
{
    const NolderApi api = f.client();
    co_await api.getNoteVersion(QString::fromLatin1("note-1"), 2);
}

QCoro::Task<void> revert(HostileNoteAnswers &f)
{
    const NolderApi api = f.client();
    co_await api.revertNoteToVersion(QString::fromLatin1("note-1"), 1);
}

QCoro::Task<void> share(HostileNoteAnswers &f)
{
    const NolderApi api = f.client();
    co_await api.createNoteShareLink(QString::fromLatin1("note-1"), QString::fromLatin1("pdf"));
}

std::vector<HostileNoteAnswers::Endpoint> noteEndpoints()
{
    // Where asList is not used, one field is replaced by text, so the outer object is still right
    // and the fault lies inside it. Of the two predicates, the first is for an answer of the wrong
    // shape and the second for a failed transport.
    return {
        {"History", "GET", kNote + QStringLiteral("/history"), [](Json &answer) { answer["history"] = "v1"; },
         history, isFormatFailure, isTransportFailure},
        {"Version", "GET", kNote + QStringLiteral("/history/{version}"), asList, version, isFormatFailure,
         isTransportFailure},
        {"Revert", "POST", kNote + QStringLiteral("/revert/{version}"), asList, revert, isFormatFailure,
         isTransportFailure},
        {"ShareLink", "POST", kNote + QStringLiteral("/export/share"),
         [](Json &answer) { answer["data"] = "link"; }, share, isUnusableShareAnswer, isTransportFailure},
    };
}

TEST_P(HostileNoteAnswers, AnswerWithTheClientsErrorAndARetrySucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile);
}

INSTANTIATE_TEST_SUITE_P(NotesApi, HostileNoteAnswers, ::testing::ValuesIn(hostileCases(noteEndpoints())),
                         hostileCaseName<HostileNoteAnswers>);

} // namespace
} // namespace np::test
