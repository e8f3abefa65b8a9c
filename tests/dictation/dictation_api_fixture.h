/*
 * Gives dictation service tests a backend on loopback, a pinned client and helpers to shape
 * replies and read results. SetUp pins the certificate and installs the contracts; service() then
 * builds a service whose requests go there with a fixed token. A test usually calls answerOnce to
 * replace one reply, runs a call and compares the line that outcome() makes of its ending.
 */
#pragma once

#include "app/dictation/dictation_api_service.h"
#include "app/net/api_client.h"
#include "app/net/api_exception.h"
#include "app/net/app_config.h"
#include "app/net/pinned_http_client.h"
#include "foundation/format_exception.h"
#include "tests/support/contract_backend.h"
#include "tests/support/dictation_contract.h"
#include "tests/support/encounters_contract.h"
#include "tests/support/run_task.h"
#include "tests/support/signature_contract.h"
#include "tests/support/task_failures.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>

namespace np::test {

// The braces are placeholders of the route pattern used for matching injected faults; they are not
// filled in by the tests.
inline const QString kDictationRoute = QStringLiteral("/api/v2/encounters/{encounterId}/dictation");
inline const QString kContractToken = QStringLiteral("contract-token");

// The dictation client against the dictation contract on loopback, over the
// pinned connection that trusts only the backend's certificate. The runner
// hands every request an attempt with the test's token, as the workspace's
// runner does with the session's.
class DictationApiFixture : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    // The dictation contract is built from the other two, so it has to be installed last. The
    // certificate comes from this test's own backend and is pinned before the client is created.
    void SetUp() override
    {
        AppConfig::setPinnedCertificatesForTesting(QList<QSslCertificate>{backend.identity().certificate});
        client = createPinnedHttpClient();
        encounters = installEncountersContract(backend);
        signatures = installSignatureContract(backend);
        dictation = installDictationContract(backend, encounters, signatures);
    }

    // The pinned certificates are a static setting that would outlive this fixture, so they are
    // reset for whatever test runs next.
    void TearDown() override
    {
        client->close();
        AppConfig::setPinnedCertificatesForTesting(std::nullopt);
    }

    // The origin and the client are captured by value, so the returned service does not refer back
    // to the fixture object. A new attempt is made for each request.
    DictationApiService service()
    {
        const QString origin = backend.origin().toString(QUrl::StripTrailingSlash);
        const HttpClientPtr on = client;
        return DictationApiService([origin, on](DictationRequest request) {
            return request(AuthorizedAttempt(ApiClient(origin, on), SecretText(kContractToken)));
        });
    }

    // The next request to the route is answered with `body` instead.
    void answerOnce(const QByteArray &method, const QString &pattern, const Json &body, int status = 200)
    {
        // once() limits the replacement to a single request; the next one reaches the installed
        // contract again.
        backend.injectFault(method, pattern, ContractFault::answer(ContractReply::json(status, body)).once());
    }

    // Needs at least one request to have been recorded, since it takes the last element of the
    // list.
    const ContractRequest &lastRequest() const { return backend.requests().last(); }
    std::string lastBody() const { return lastRequest().body.toStdString(); }

    // How a call ended, in one line: "ok", "format: message", "api: status
    // code", "argument: message" or "other: text".
    template<typename T>
    static std::string outcome(QCoro::Task<T> task)
    {
        // Runs the task to its end and drops its value. The std::exception handler has to stay
        // last, because it would also take std::invalid_argument. An API error without a code
        // leaves the line ending in a blank.
        const std::exception_ptr failure = failureOf(std::move(task));
        if (!failure)
            return "ok";
        try {
            std::rethrow_exception(failure);
        } catch (const FormatException &error) {
            return std::string("format: ") + error.what();
        } catch (const ApiException &error) {
            return "api: " + std::to_string(error.statusCode()) + " "
                   + error.code().value_or(QString()).toStdString();
        } catch (const std::invalid_argument &error) {
            return std::string("argument: ") + error.what();
        } catch (const std::exception &error) {
            return std::string("other: ") + error.what();
        }
    }

    // Times follow from the sequence number: number 2 gives result-2 from 2000 to 2800 ms, and
    // number 0 starts at 0. Stream times equal the result times.
    static DictationFinalResultUpload upload(const QString &awsSessionId, qint64 sequenceNo,
                                             const QString &text)
    {
        DictationFinalResultUpload made;
        made.awsSessionId = awsSessionId;
        made.resultId = QStringLiteral("result-%1").arg(sequenceNo);
        made.sequenceNo = sequenceNo;
        made.startMs = 1000 * sequenceNo;
        made.endMs = 1000 * sequenceNo + 800;
        made.streamStartMs = 1000 * sequenceNo;
        made.streamEndMs = 1000 * sequenceNo + 800;
        made.finalText = text;
        return made;
    }

    // Declared first and therefore destroyed last, after the client and the contracts.
    ContractBackend backend;
    HttpClientPtr client;
    std::shared_ptr<EncountersContract> encounters;
    std::shared_ptr<SignatureContract> signatures;
    std::shared_ptr<DictationContract> dictation;
};

} // namespace np::test
