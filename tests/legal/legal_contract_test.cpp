// The contract backend's legal API: who an account is, and what it refuses.

#include "app/net/api_exception.h"
#include "tests/legal/legal_fixture.h"

#include <gtest/gtest.h>

namespace np {
namespace {

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using test::LegalContract;
using test::runTask;

// Joins header, payload and a fixed third part with dots, the first two as unpadded base64url. The
// third part isn't computed from the payload, so the result has a token's shape but no real
// signature.
QString jwtShaped(const Json &payload)
{
    const auto part = [](const Json &json) {
        return QByteArray::fromStdString(json.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(part({{"alg", "none"}}) + '.' + part(payload) + ".c2ln");
}

class LegalContractApi : public test::LegalContractFixture {
protected:
    // A raw acceptance request, to send what the application never would.
    int postAcceptance(const Json &body, const QByteArray &authorization = "Bearer token-a")
    {
        HttpRequestOptions options;
        options.headers = {{"Authorization", authorization}, {"Content-Type", "application/json"}};
        const HttpResponse response = runTask(client->post(backend.url(LegalContract::acceptancesPath()),
                                                           QByteArray::fromStdString(body.dump()), options));
        return response.status;
    }

    // Takes the documents from the backend's current list, so the body stays acceptable when that
    // list changes. Tests spoil one member of a fresh copy, which ties a refusal to that member.
    Json validBody() const
    {
        Json documents = Json::array();
        for (const auto &document : legal->currentDocuments())
            documents.push_back(document.toJson());
        return {{"acceptanceMethod", "registration_clickwrap"},
                {"acceptingPartyName", "Ada"},
                {"acceptingPartyTitle", "Owner"},
                {"organizationName", nullptr},
                {"authorityBasis", "self_covered_entity"},
                {"isCoveredEntity", true},
                {"documents", documents}};
    }
};

TEST_F(LegalContractApi, AccountsAreTheSubjectOfJwtShapedTokens)
{
    // A numeric "sub" of 42 reads as the text "42", and an "exp" of 1 doesn't stop the account
    // from being read.
    EXPECT_EQ(LegalContract::accountOf(jwtShaped({{"sub", 42}, {"exp", 1}})), u"42"_s);
    EXPECT_EQ(LegalContract::accountOf(jwtShaped({{"sub", "user-7"}})), u"user-7"_s);
    EXPECT_EQ(LegalContract::accountOf(u"token-a"_s), u"token-a"_s);

    // A refreshed token of the same account keeps its acceptance.
    submit();
    EXPECT_TRUE(legal->isCovered(account));
    const QString first = AuthService::accessToken().value_or(SecretText()).reveal();
    clock.advance(std::chrono::seconds(1)); // a token issued later reads differently
    ASSERT_TRUE(runTask(manager().ensureValidToken(true)).has_value());
    // Without a token that really differs, the coverage check below would prove nothing about
    // refreshing.
    ASSERT_NE(AuthService::accessToken().value_or(SecretText()).reveal(), first);
    EXPECT_TRUE(runTask(service->fetchAcceptanceStatus()).covered);
}

TEST_F(LegalContractApi, RefusesWhatARealBackendWould)
{
    // The body is valid here, so the 401 comes from the empty token alone.
    EXPECT_EQ(postAcceptance(validBody(), "Bearer "), 401);

    struct Case {
        const char *member;
        Json value;
        int status;
    };
    const Case cases[] = {
        {"acceptanceMethod", "typed_signature", 400},
        {"acceptingPartyName", "  ", 400},
        {"organizationName", 7, 400},
        {"authorityBasis", "owner", 400},
        {"isCoveredEntity", "true", 400},
        {"documents", Json::array(), 400},
    };
    for (const auto &c : cases) {
        Json body = validBody();
        body[c.member] = c.value;
        EXPECT_EQ(postAcceptance(body), c.status) << c.member;
    }
    Json missingOne = validBody();
    // Removes the fourth document. Three well-formed entries are an incomplete set and give 409,
    // whereas the empty array above is a malformed request and gives 400.
    missingOne["documents"].erase(3);
    EXPECT_EQ(postAcceptance(missingOne), 409);
    // None of the refused requests may leave an acceptance behind, which is checked before the
    // first good one is sent.
    EXPECT_TRUE(legal->acceptances().isEmpty());

    // The unaltered body succeeds, so the refusals above come from the altered members.
    EXPECT_EQ(postAcceptance(validBody()), 201);
    EXPECT_TRUE(legal->isCovered(u"token-a"_s));

    const auto error = test::failureOf<ApiException>(service->fetchAcceptanceStatus(u"billing"_s));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->statusCode(), 400);
}

} // namespace
} // namespace np
