#pragma once

#include "tests/patients/patients_fixture.h"
#include "tests/support/problem_review_contract.h"

#include <QUrl>

namespace np::test {

// A signed-in clinician with the patients and problem review contracts on
// loopback: every request goes through the session's authorised client.
class ProblemReviewFixture : public PatientsContractFixture {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override
    {
        PatientsContractFixture::SetUp();
        review = installProblemReviewContract(backend, patients);
    }

    // The problem review requests sent so far, as "METHOD path?query", the
    // path as sent (its percent-encoding kept).
    QStringList reviewRequests() const
    {
        QStringList sent;
        for (const ContractRequest &request : backend.requests()) {
            if (!request.path.startsWith(QLatin1String("/api/v2/nlp/")))
                continue;
            const QString query = request.query.toString(QUrl::FullyEncoded);
            sent << QString::fromLatin1(request.method) + u' ' + request.encodedPath
                        + (query.isEmpty() ? QString() : u'?' + query);
        }
        return sent;
    }

    const ContractRequest &lastReviewRequest() const
    {
        for (qsizetype i = backend.requests().size() - 1; i > 0; --i) {
            if (backend.requests()[i].path.startsWith(QLatin1String("/api/v2/nlp/")))
                return backend.requests()[i];
        }
        return backend.requests().first();
    }

    // The answer of the next request to a route, replaced.
    void answerNext(const QByteArray &method, const QString &pattern, ContractReply reply, int times = 1)
    {
        ContractFault fault = ContractFault::answer(std::move(reply));
        fault.times = times;
        backend.injectFault(method, pattern, std::move(fault));
    }

    static QString queuePattern()
    {
        return QStringLiteral("/api/v2/nlp/patients/{patientId}/problem-review-queue");
    }
    static QString detailPattern()
    {
        return QStringLiteral("/api/v2/nlp/problem-review-queue/{queueItemId}");
    }
    static QString specificityPattern()
    {
        return detailPattern() + QStringLiteral("/specificity-suggestions");
    }
    static QString actionsPattern() { return detailPattern() + QStringLiteral("/actions"); }

    std::shared_ptr<ProblemReviewContract> review;
};

} // namespace np::test
