/*
 * Plays the two legal requests against answers spoilt on the way and expects each to fail with the
 * service's own error, then to succeed on a retry. legalEndpoints() ties each request to a
 * function that makes the call, one that bends a good answer, and two predicates that recognise
 * the expected errors. hostileCases() turns those rows into test parameters, and the single test
 * body hands the fixture, the backend and one case to the shared helper.
 */
#include "app/net/http_transport_exception.h"
#include "foundation/format_exception.h"
#include "tests/legal/legal_fixture.h"
#include "tests/support/hostile_answers.h"

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

// The legal acceptance answers, bent on the way by a proxy. Neither request
// has a time-out of its own, so a stalled answer is not played.
class HostileLegalAnswers : public LegalContractFixture,
                            public ::testing::WithParamInterface<HostileCase<HostileLegalAnswers>> {
public:
    using Endpoint = HostileEndpoint<HostileLegalAnswers>;

    EulaService &legal() { return *service; }
};

bool isTransportFailure(const std::exception_ptr &error)
{
    return isAnyOf<HttpTransportException>(error);
}

bool isFormatFailure(const std::exception_ptr &error)
{
    return isAnyOf<FormatException>(error);
}

QCoro::Task<void> fetchStatus(HostileLegalAnswers &f)
{
    EulaService &legal = f.legal();
    co_await legal.fetchAcceptanceStatus();
}

QCoro::Task<void> accept(HostileLegalAnswers &f)
{
    EulaService &legal = f.legal();
    // The submission takes the accepted documents as an argument, so they have to be loaded first.
    const QList<LegalDocumentAsset> documents = co_await legal.loadBundledLegalDocuments();
    const QString name = QStringLiteral("Ada Lovelace");
    const QString title = QStringLiteral("Owner");
    co_await legal.submitRegistrationAcceptance(name, title, LegalAuthorityBasis::selfCoveredEntity,
                                                documents, true, QString());
}

std::vector<HostileLegalAnswers::Endpoint> legalEndpoints()
{
    // Each bend puts a value of the wrong type in one member and leaves the answer valid JSON, so
    // that case should end in a format error, not a transport one.
    return {
        {"AcceptanceStatus", "GET", LegalContract::statusPath(),
         [](Json &answer) { answer["currentDocuments"] = "eula"; }, fetchStatus, isFormatFailure,
         isTransportFailure},
        {"Acceptance", "POST", LegalContract::acceptancesPath(),
         [](Json &answer) { answer["acceptance"] = Json::array(); }, accept, isFormatFailure,
         isTransportFailure},
    };
}

TEST_P(HostileLegalAnswers, AnswerWithTheServicesErrorAndARetrySucceeds)
{
    const auto &[endpoint, hostile] = GetParam();
    expectAnswersWithItsErrorAndRecovers(*this, backend, endpoint, hostile);
}

INSTANTIATE_TEST_SUITE_P(LegalApi, HostileLegalAnswers, ::testing::ValuesIn(hostileCases(legalEndpoints())),
                         hostileCaseName<HostileLegalAnswers>);

} // namespace
} // namespace np::test
