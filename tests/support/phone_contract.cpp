/*
 * Answers the phone factor's routes from one AccountState per account in m_accounts. The four
 * handlers start with record(), which logs the request and gives the account, or nothing when
 * there is no bearer token. Over these routes the state moves in one order: save() stores a
 * number, send() needs that number and counts a code, confirm() needs a counted code and sets
 * verified. The control route reads the same counts.
 */
#include "tests/support/phone_contract.h"

#include "tests/support/contract_backend.h"
#include "tests/support/contract_bodies.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/legal_contract.h"

using namespace Qt::StringLiterals;

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kBase = u"/api/v2/cognito-auth/mfa/phone"_s;

ContractReply ok()
{
    return ContractReply::json(200, {{"ok", true}});
}

} // namespace

void PhoneContract::install(ContractBackend &backend)
{
    // Throws std::bad_weak_ptr unless a shared_ptr already owns the object, which is why
    // installPhoneContract() uses make_shared.
    auto self = shared_from_this();
    backend.route("GET", kBase + u"/status"_s, [self](const ContractRequest &r) { return self->status(r); });
    backend.route("POST", kBase, [self](const ContractRequest &r) { return self->save(r); });
    backend.route("POST", kBase + u"/verification/send"_s,
                  [self](const ContractRequest &r) { return self->send(r); });
    backend.route("POST", kBase + u"/verification/confirm"_s,
                  [self](const ContractRequest &r) { return self->confirm(r); });
}

void PhoneContract::installControlRoutes(ContractBackend &backend)
{
    // A weak capture, unlike install(): this route does not prolong the contract's life, and once
    // the contract is gone the answer still carries the code, with an empty codesSent.
    const std::weak_ptr<PhoneContract> weak = weak_from_this();
    backend.route("GET", u"/contract-control/phone/verification-code"_s, [weak](const ContractRequest &) {
        const auto self = weak.lock();
        Json sent = Json::object();
        if (self) {
            for (auto it = self->m_accounts.cbegin(); it != self->m_accounts.cend(); ++it)
                sent[it.key().toStdString()] = it.value().codesSent;
        }
        return ContractReply::json(200, {{"code", sentCode}, {"codesSent", std::move(sent)}});
    });
}

std::optional<QString> PhoneContract::record(const ContractRequest &request)
{
    const auto token = request.bearerToken();
    const QString account = token ? LegalContract::accountOf(*token) : QString();
    // Logged before the token is judged, so a refused request is in the log too, with an empty
    // account.
    m_received.append({request.method, request.path, account, request.body, request.header("content-type")});
    if (!token)
        return std::nullopt;
    return account;
}

ContractReply PhoneContract::status(const ContractRequest &request)
{
    const auto account = record(request);
    if (!account)
        return missingBearerToken();
    if (m_statusOverride)
        return ContractReply::json(200, *m_statusOverride);
    // value() inserts nothing: an account not seen before reads as a default state and answers
    // false three times.
    const AccountState state = m_accounts.value(*account);
    return ContractReply::json(200, {{"phoneNumberPresent", !state.phoneNumber.isEmpty()},
                                     {"phoneNumberVerified", state.verified},
                                     {"smsOptedOut", state.optedOut}});
}

ContractReply PhoneContract::save(const ContractRequest &request)
{
    const auto account = record(request);
    if (!account)
        return missingBearerToken();
    const auto body = objectBody(request);
    const auto number = body ? textIn(*body, "phoneNumber") : std::nullopt;
    if (!number || number->trimmed().isEmpty() || !number->startsWith(u'+'))
        return ContractReply::error(400, "INVALID_PHONE_NUMBER", "Enter the number with its country code");
    AccountState &state = m_accounts[*account];
    // Saving the same text again keeps verified; a different number has to be confirmed anew.
    if (state.phoneNumber != *number)
        state.verified = false;
    state.phoneNumber = *number;
    return ok();
}

ContractReply PhoneContract::send(const ContractRequest &request)
{
    const auto account = record(request);
    if (!account)
        return missingBearerToken();
    // Even an empty object, {}, is refused here.
    if (!request.body.isEmpty())
        return ContractReply::error(400, "UNEXPECTED_BODY", "This request takes no body");
    AccountState &state = m_accounts[*account];
    if (state.phoneNumber.isEmpty())
        return ContractReply::error(409, "NO_PHONE_NUMBER", "Save a phone number first");
    ++state.codesSent;
    return ok();
}

ContractReply PhoneContract::confirm(const ContractRequest &request)
{
    const auto account = record(request);
    if (!account)
        return missingBearerToken();
    const auto body = objectBody(request);
    const auto code = body ? textIn(*body, "code") : std::nullopt;
    // Creates a new account's entry even if the request is then refused, so the control route
    // lists it with 0.
    AccountState &state = m_accounts[*account];
    // Tested before the code, so a wrong or missing code also answers 409 until one was sent.
    if (state.codesSent == 0)
        return ContractReply::error(409, "NO_CODE_SENT", "Request a code first");
    if (!code || *code != QLatin1String(sentCode))
        return ContractReply::error(400, "CODE_MISMATCH", "The code is not correct");
    state.verified = true;
    return ok();
}

std::shared_ptr<PhoneContract> installPhoneContract(ContractBackend &backend)
{
    auto contract = std::make_shared<PhoneContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
