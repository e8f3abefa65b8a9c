/*
 * Plays the server side of authenticator enrolment and passkey management, keeping its state in
 * memory per account. A request is first logged by record(), which also derives the account from
 * the bearer token; the handler then reads or changes that account's entry in m_accounts.
 * Enrolment is a two-step sequence: start leaves a pending secret, and confirm promotes it once a
 * code computed from it matches. The code and base32 helpers are static, so a test can play the
 * authenticator app with the same arithmetic.
 */
#include "tests/support/mfa_contract.h"

#include "foundation/clock.h"
#include "foundation/secure_random.h"
#include "tests/support/contract_backend.h"
#include "tests/support/contract_bodies.h"
#include "tests/support/contract_reply.h"
#include "tests/support/contract_request.h"
#include "tests/support/legal_contract.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

#include <cstring>

using namespace Qt::StringLiterals;

namespace np::test {
namespace {

using Json = nlohmann::ordered_json;

const QString kAuthenticatorBase = u"/api/v2/cognito-auth/mfa/authenticator"_s;
const QString kPasskeys = u"/api/v2/mfa/passkeys"_s;
// The array also holds a terminating NUL, which fromBase32 has to allow for when it searches it.
const char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr qint64 kStepSeconds = 30;

// The HOTP calculation with the time step as its counter; confirm and totpCode share it, so both
// sides agree on a code.
QString codeAtStep(const QByteArray &secret, qint64 step)
{
    QByteArray counter(8, '\0');
    // The counter is hashed as eight bytes, most significant first, so the loop fills it from the
    // end.
    for (int i = 7; i >= 0; --i) {
        counter[i] = char(step & 0xff);
        step >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
    // The low four bits of the last byte choose where to read four bytes. The offset is at most
    // 15, so the last index is 18, inside the 20-byte SHA-1 result. Masking the top bit below
    // keeps the number within 31 bits.
    const int offset = mac[mac.size() - 1] & 0x0f;
    const quint32 binary = (quint32(quint8(mac[offset]) & 0x7f) << 24)
                           | (quint32(quint8(mac[offset + 1])) << 16)
                           | (quint32(quint8(mac[offset + 2])) << 8) | quint32(quint8(mac[offset + 3]));
    // Leading zeros are part of the code: 5000042 gives "000042".
    return u"%1"_s.arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

QList<MfaContract::Passkey> MfaContract::demoPasskeys(const QString &account)
{
    // The clinician's one passkey is what brings up the offer of a second;
    // its id holds "/" and "+" as standard base64 ids do.
    if (account == "demo-clinician"_L1)
        return {{u"Y2xpbmljaWFu/bGFwdG9w+1"_s, u"Work laptop"_s, u"2026-03-02"_s}};
    if (account == "demo-administrator"_L1)
        return {{u"YWRtaW4tcGhvbmU"_s, u"Phone"_s, u"2026-01-15"_s},
                {u"YWRtaW4ta2V5"_s, u"Security key"_s, u"2026-02-20"_s}};
    if (account == "demo-patient"_L1)
        return {{u"cGF0aWVudC1waG9uZQ"_s, u"Phone"_s, u"2026-04-11"_s},
                {u"cGF0aWVudC10YWJsZXQ"_s, QString(), u"2026-05-30"_s}};
    return {};
}

// Emits a character as soon as five bits have gathered and writes no "=" padding. The single byte
// 0x66 (01100110) yields 01100 = "M", then the remaining 110 filled up to 11000 = "Y".
QString MfaContract::base32(const QByteArray &bytes)
{
    QString text;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Bits already emitted drift up and fall off the top of the 32-bit buffer; at most twelve
        // unread bits are held, so none of those are lost.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            text += QLatin1Char(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    if (bits > 0)
        text += QLatin1Char(kBase32Alphabet[(buffer << (5 - bits)) & 0x1f]);
    return text;
}

QByteArray MfaContract::fromBase32(const QString &text)
{
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    for (const QChar c : text) {
        const char *found = std::strchr(kBase32Alphabet, c.toUpper().toLatin1());
        // Padding, spaces and dashes are skipped rather than rejected. The NUL test is needed
        // because strchr finds the terminator when a character has no Latin-1 form and converts to
        // 0.
        if (c == u'=' || found == nullptr || *found == '\0')
            continue;
        buffer = (buffer << 5) | quint32(found - kBase32Alphabet);
        bits += 5;
        if (bits >= 8) {
            bytes += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Fewer than eight leftover bits are dropped: "MY" carries ten bits and returns one byte.
    return bytes;
}

QString MfaContract::totpCode(const QByteArray &secret, const QDateTime &at)
{
    // Whole division numbers the steps: seconds 30 to 59 are step 1, second 60 starts step 2.
    return codeAtStep(secret, at.toSecsSinceEpoch() / kStepSeconds);
}

void MfaContract::install(ContractBackend &backend)
{
    // The object must already be owned by a shared_ptr, or this throws. Each handler's copy then
    // keeps the contract alive as long as the route.
    auto self = shared_from_this();
    backend.route("POST", kAuthenticatorBase + u"/start"_s,
                  [self](const ContractRequest &r) { return self->start(r); });
    backend.route("POST", kAuthenticatorBase + u"/confirm"_s,
                  [self](const ContractRequest &r) { return self->confirm(r); });
    backend.route("GET", kPasskeys, [self](const ContractRequest &r) { return self->list(r); });
    backend.route("DELETE", kPasskeys + u"/{credentialId}"_s,
                  [self](const ContractRequest &r) { return self->remove(r); });
}

MfaContract::AccountState MfaContract::state(const QString &account) const
{
    const auto found = m_accounts.constFind(account);
    if (found != m_accounts.constEnd())
        return *found;
    // An account not seen yet is described by its demo passkeys without being stored, so looking
    // at it changes nothing.
    AccountState fresh;
    fresh.passkeys = demoPasskeys(account);
    return fresh;
}

void MfaContract::setPasskeys(const QString &name, QList<Passkey> passkeys)
{
    account(name).passkeys = std::move(passkeys);
}

// The mutable counterpart of state(): the first use stores the starting state, so later changes
// build on the demo passkeys instead of an empty entry.
MfaContract::AccountState &MfaContract::account(const QString &name)
{
    auto found = m_accounts.find(name);
    if (found == m_accounts.end())
        found = m_accounts.insert(name, state(name));
    return *found;
}

std::optional<QString> MfaContract::record(const ContractRequest &request)
{
    const auto token = request.bearerToken();
    const QString name = token ? LegalContract::accountOf(*token) : QString();
    // Logged before the token check, so a refused request also appears in received(), with an
    // empty account.
    m_received.append({request.method, request.encodedPath, name, request.body,
                       request.header("content-type"), request.header("accept")});
    if (!token)
        return std::nullopt;
    return name;
}

ContractReply MfaContract::start(const ContractRequest &request)
{
    const auto name = record(request);
    if (!name)
        return missingBearerToken();
    const auto body = objectBody(request);
    if (!body || !body->empty())
        return ContractReply::error(400, "INVALID_BODY", "Start takes an empty object");
    // An override answers without issuing a secret or counting a setup; an earlier pending secret
    // stays valid.
    if (m_startOverride)
        return ContractReply::json(200, *m_startOverride);
    AccountState &state = account(*name);
    // Twenty bytes are 160 bits, exactly 32 base32 characters. An authenticator already enrolled
    // is kept until a confirm succeeds.
    state.pendingSecret = secureRandomBytes(20);
    ++state.setupsStarted;
    // The colon between issuer and account is exempt from encoding. Both values go into one arg()
    // call below, so percent sequences in the label are not taken for markers, and the template's
    // own %20 stays because the two arguments fill markers 1 and 2.
    const QString label = QString::fromLatin1(QUrl::toPercentEncoding(u"Nolder Parvex:"_s + *name, ":"));
    const QString uri =
        u"otpauth://totp/%1?secret=%2&issuer=Nolder%20Parvex&algorithm=SHA1&digits=6&period=30"_s.arg(
            label, base32(state.pendingSecret));
    return ContractReply::json(200, {{"otpauthUri", uri.toStdString()}});
}

ContractReply MfaContract::confirm(const ContractRequest &request)
{
    const auto name = record(request);
    if (!name)
        return missingBearerToken();
    const auto body = objectBody(request);
    const auto code = body ? textIn(*body, "userCode") : std::nullopt;
    const auto device = body ? textIn(*body, "friendlyDeviceName") : std::nullopt;
    AccountState &state = account(*name);
    // Checked before the fields, so without a pending setup even a malformed body gets 409.
    if (state.pendingSecret.isEmpty())
        return ContractReply::error(409, "NO_SETUP_PENDING", "Start authenticator setup first");
    if (!code || !device)
        return ContractReply::error(400, "INVALID_BODY", "userCode and friendlyDeviceName are required");
    const qint64 step = Clock::current().now().toSecsSinceEpoch() / kStepSeconds;
    bool matches = false;
    // At second 65 the step is 2, so codes of steps 1 to 3 pass, covering seconds 30 to 119.
    for (qint64 drift = -1; drift <= 1; ++drift)
        matches = matches || *code == codeAtStep(state.pendingSecret, step + drift);
    // The pending secret survives a mismatch, so another code can be tried without a new start.
    if (!matches)
        return ContractReply::error(400, "CODE_MISMATCH", "The code does not match the authenticator");
    state.enrolledSecret = state.pendingSecret;
    state.enrolledDeviceName = *device;
    // Clearing it makes a repeated confirm answer 409.
    state.pendingSecret.clear();
    return ContractReply::json(200, {{"ok", true}});
}

ContractReply MfaContract::list(const ContractRequest &request)
{
    const auto name = record(request);
    if (!name)
        return missingBearerToken();
    if (m_listOverride)
        return ContractReply::json(200, *m_listOverride);
    const AccountState &state = account(*name);
    Json credentials = Json::array();
    for (const Passkey &passkey : state.passkeys) {
        Json entry{{"credentialId", passkey.credentialId.toStdString()}};
        // An unnamed passkey, such as the demo patient's second, is listed without the field
        // rather than with an empty string.
        if (!passkey.friendlyName.isEmpty())
            entry["friendlyName"] = passkey.friendlyName.toStdString();
        entry["createdAt"] = passkey.createdAt.toStdString();
        entry["authenticatorAttachment"] = "platform";
        credentials.push_back(std::move(entry));
    }
    return ContractReply::json(200, {{"credentials", credentials}, {"count", state.passkeys.size()}});
}

ContractReply MfaContract::remove(const ContractRequest &request)
{
    const auto name = record(request);
    if (!name)
        return missingBearerToken();
    const QString id = request.pathParameters.value(u"credentialId"_s);
    AccountState &state = account(*name);
    for (qsizetype i = 0; i < state.passkeys.size(); ++i) {
        if (state.passkeys[i].credentialId == id) {
            // Returning at once keeps the loop from using an index that the removal has shifted.
            state.passkeys.removeAt(i);
            return ContractReply::json(200, {{"remainingCount", state.passkeys.size()}});
        }
    }
    return ContractReply::error(404, "PASSKEY_NOT_FOUND", "No such passkey on this account");
}

void MfaContract::installControlRoutes(ContractBackend &backend)
{
    const std::shared_ptr<MfaContract> self = shared_from_this();
    backend.route("POST", u"/contract-control/mfa/demo-passkeys"_s, [self](const ContractRequest &request) {
        const auto body = request.objectBody();
        if (!body || !body->contains("account") || !(*body)["account"].is_string())
            return ContractReply::error(400, "INVALID_CONTROL", "the body must name the account");
        const QString name = QString::fromStdString((*body)["account"].get<std::string>());
        // Only the passkeys are reset; authenticator secrets and the setup count stay. An account
        // without demo passkeys ends up with none.
        self->setPasskeys(name, demoPasskeys(name));
        return ContractReply::json(200, {{"passkeys", self->state(name).passkeys.size()}});
    });
}

// The control route is not included; a caller that wants it calls installControlRoutes on the
// result.
std::shared_ptr<MfaContract> installMfaContract(ContractBackend &backend)
{
    auto contract = std::make_shared<MfaContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
