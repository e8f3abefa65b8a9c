#include "app/account/user_profile_notifier.h"

#include "app/identity/auth_service.h"
#include "app/identity/auth_state_notifier.h"
#include "app/net/api_exception.h"
#include "app/session/authorized_client.h"
#include "foundation/clock.h"
#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/microtask.h"
#include "foundation/spawn.h"
#include "foundation/strict_object.h"

#include <QSet>

#include <chrono>
#include <cmath>
#include <utility>

namespace np {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr qint64 kLow63Bits = 0x7FFFFFFFFFFFFFFF;
constexpr qint64 kHashMask = 0x7FFFFFFF;
// The validation answer is a small document; anything near this is not one.
constexpr qint64 kValidationBodyCap = 1024 * 1024;
// A server that accepts the connection and then never answers would keep the
// home on its loading page for good.
constexpr std::chrono::milliseconds kValidationTimeout = 30s;

const QString kValidatePath = QStringLiteral("/api/v2/cognito-auth/validate");
const QString kUnauthorizedMessage = QStringLiteral("Unauthorized");
const QString kUnauthorizedCode = QStringLiteral("UNAUTHORIZED");
const QString kFetchFailedMessage = QStringLiteral("Failed to fetch profile");
const QString kFetchFailedCode = QStringLiteral("PROFILE_FETCH_FAILED");
const QString kUnknownUser = QStringLiteral("Unknown User");
const QString kPending = QStringLiteral("pending");
const QString kPhysician = QStringLiteral("physician");
const QString kHcp = QStringLiteral("hcp");
const QString kPatient = QStringLiteral("patient");
const QStringList kDefaultScopes{QStringLiteral("user.read"), QStringLiteral("patient.read")};
const QStringList kDefaultAvailableScopes{QStringLiteral("user.read"), QStringLiteral("patient.read"),
                                          QStringLiteral("patient.write")};
// Group names of the sign-in service that mean a clinician of some kind.
const QSet<QString> kClinicianGroups{
    QStringLiteral("hcp"),
    QStringLiteral("admin"),
    QStringLiteral("clinician"),
    QStringLiteral("nolder-clinician"),
    QStringLiteral("nolder-clinicians"),
    QStringLiteral("nolder_practice_admins"),
    QStringLiteral("nolder-practice-admins"),
};

qint64 nowMillis()
{
    return Clock::current().now().toMSecsSinceEpoch();
}

ApiException validationFailure(const HttpResponse &response)
{
    if (response.status == 401) {
        return ApiException::fromResponse(
            response, kUnauthorizedMessage,
            {.fallbackCode = kUnauthorizedCode, .includeBody = false, .includeMetadata = false});
    }
    return ApiException(response.status, kFetchFailedMessage, std::nullopt, kFetchFailedCode);
}

// A trimmed text with something in it, or none.
std::optional<QString> usableName(const std::optional<QString> &candidate)
{
    if (candidate && !candidate->trimmed().isEmpty())
        return candidate;
    return std::nullopt;
}

// The token's times are seconds since the epoch (a fraction allowed). An
// instant is written with a four-digit year, so a claim outside years 1 to
// 9999 is not a time; the bounds also keep the conversion to milliseconds
// inside the integer range.
constexpr double kEarliestClaimSeconds = -62135596800.0; // 0001-01-01T00:00:00Z
constexpr double kLatestClaimSeconds = 253402300799.0;   // 9999-12-31T23:59:59Z

// Seconds since the epoch as the ISO-8601 UTC instant, to the millisecond.
QString instantFromSeconds(double seconds)
{
    const auto millis = static_cast<qint64>(std::trunc(seconds * 1000.0));
    return formatInstantWithMillis(QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC));
}

std::optional<qint64> parseHexLow63(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(u'+'))
        digits = digits.mid(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return std::nullopt;
    }
    // Only the low 63 bits are kept, so only the last 16 digits matter.
    const QStringView low = digits.size() > 16 ? digits.right(16) : digits;
    bool ok = false;
    const qulonglong value = low.toULongLong(&ok, 16);
    if (!ok)
        return std::nullopt;
    return qint64(value & qulonglong(kLow63Bits));
}

} // namespace

struct UserProfileNotifier::LoadOutcome {
    std::optional<UserProfileValue> value;
    bool signOut = false;
};

const Provider<UserProfileNotifier> userProfileProvider([](Ref &ref) {
    return UserProfileNotifier::create(ref);
});

UserProfileNotifier::UserProfileNotifier(ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(container)
{
}

UserProfileNotifier::~UserProfileNotifier() = default;

std::shared_ptr<UserProfileNotifier> UserProfileNotifier::create(Ref &ref)
{
    auto notifier = std::make_shared<UserProfileNotifier>(ref.container());
    std::weak_ptr<UserProfileNotifier> weak = notifier;
    ref.listen(authStateProvider, [weak](const AuthState &previous, const AuthState &next) {
        if (const auto self = weak.lock())
            self->authStateChanged(previous, next);
    });
    ref.onDispose([weak] {
        if (const auto self = weak.lock())
            self->m_disposed = true;
    });
    notifier->start(ref.read(authStateProvider)->state());
    return notifier;
}

void UserProfileNotifier::start(const AuthState &current)
{
    if (!current.isAuthenticated()) {
        m_state = UserProfileValue::data(std::nullopt);
        return;
    }
    m_state = UserProfileValue::loading();
    loadProfile();
}

void UserProfileNotifier::authStateChanged(const AuthState &previous, const AuthState &next)
{
    if (!next.isAuthenticated()) {
        if (previous.isAuthenticated())
            setState(UserProfileValue::data(std::nullopt));
        return;
    }
    // A new token or persona of the same session keeps its profile; a sign-in
    // over a session that never signed out (the sign-in screen reached
    // without a sign-out) is a new owner, whose profile, or failure, is
    // their own.
    if (previous.isAuthenticated() && m_owner == currentOwner())
        return;
    // Shown as loading, as on creation: nothing derived from the profile
    // (the role above all) should speak for the new user before it arrives.
    setState(UserProfileValue::loading());
    loadProfile();
}

void UserProfileNotifier::refresh()
{
    setState(UserProfileValue::loading());
    loadProfile();
}

UserProfileNotifier::Owner UserProfileNotifier::currentOwner()
{
    const AuthIdentityBinding identity = AuthService::captureIdentityBinding();
    return {identity.userId(), identity.sessionId()};
}

void UserProfileNotifier::loadProfile()
{
    // Every load is for whoever is signed in now.
    m_owner = currentOwner();
    // A load for another identity is not lost here: the running one finds
    // its identity gone when it ends and loads again for whoever is signed in.
    if (m_loadInProgress || m_disposed)
        return;
    // Claimed now, run on the next turn: not from inside the authentication
    // change (or the provider's creation) that asked for it, whose other
    // listeners, the session manager among them, have yet to see it.
    m_loadInProgress = true;
    scheduleMicrotask([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->m_disposed)
            spawn(runLoad(weak, &self->m_container));
    });
}

QCoro::Task<void> UserProfileNotifier::runLoad(std::weak_ptr<UserProfileNotifier> notifier,
                                               ProviderContainer *container)
{
    const AuthIdentityBinding binding = AuthService::captureIdentityBinding();
    LoadOutcome outcome;
    if (!container->read(authStateProvider)->state().isAuthenticated()) {
        // Nobody to load for; asking the guard would only sign out again.
        outcome.value = UserProfileValue::data(std::nullopt);
        if (const auto self = notifier.lock(); self && !self->m_disposed)
            self->finishLoad(binding, std::move(outcome));
        co_return;
    }
    try {
        const std::shared_ptr<AuthorizedClient> api = container->read(authorizedClientProvider);
        ApiRequest request = validationRequest();
        ResponseReader<UserProfile> read = readValidation;
        UserProfile profile = co_await api->send<UserProfile>(std::move(request), std::move(read));
        outcome.value = UserProfileValue::data(std::move(profile));
    } catch (const ApiException &error) {
        if (error.statusCode() == 401)
            outcome.signOut = true;
        else
            outcome.value = UserProfileValue::error(std::current_exception());
    } catch (...) {
        outcome.value = UserProfileValue::error(std::current_exception());
    }
    // The notifier may have been invalidated meanwhile; its successor loads for itself.
    if (const auto self = notifier.lock(); self && !self->m_disposed)
        self->finishLoad(binding, std::move(outcome));
}

void UserProfileNotifier::finishLoad(const AuthIdentityBinding &binding, LoadOutcome outcome)
{
    m_loadInProgress = false;
    const AuthState &auth = m_container.read(authStateProvider)->state();
    if (!AuthService::isCurrentIdentity(binding) || !auth.isAuthenticated()) {
        // A sign-out, another user or another persona came in while this ran:
        // the answer belongs to nobody now. Whoever is signed in gets a load
        // of their own; with nobody signed in there is no profile.
        if (auth.isAuthenticated())
            loadProfile();
        else
            setState(UserProfileValue::data(std::nullopt));
        return;
    }
    if (outcome.signOut) {
        // The server no longer accepts this session even after the guard's
        // refresh: end it here so the sign-in screen comes back.
        m_container.read(authStateProvider)->logout();
        setState(UserProfileValue::data(std::nullopt));
        return;
    }
    if (outcome.value)
        setState(std::move(*outcome.value));
}

void UserProfileNotifier::setState(UserProfileValue next)
{
    if (next == m_state)
        return;
    m_state = std::move(next);
    emit stateChanged();
}

ApiRequest UserProfileNotifier::validationRequest()
{
    return ApiRequest::get(ApiPath(kValidatePath))
        .withTimeout(kValidationTimeout)
        .withBodyCap(kValidationBodyCap);
}

UserProfile UserProfileNotifier::readValidation(const HttpResponse &response)
{
    if (response.status != 200)
        throw validationFailure(response);
    return profileFromValidation(response.json());
}

UserProfile UserProfileNotifier::profileFromValidation(const Json &response)
{
    constexpr qsizetype any = StrictObject::unlimited;
    const Json empty = Json::object();
    const auto document = StrictObject::lenient(response);
    const auto payload = document.optionalLenientObject("payload").value_or(
        StrictObject::lenient(empty, QStringLiteral("payload")));
    const auto user =
        document.optionalLenientObject("user").value_or(StrictObject::lenient(empty, QStringLiteral("user")));

    // 1. Roles: the answer's own list, else the sign-in service's groups.
    QStringList roles;
    if (!document.isNull("roles"))
        roles = document.stringArray("roles", any, any);
    else if (!payload.isNull("cognito:groups"))
        roles = payload.stringArray("cognito:groups", any, any);

    // 2. Scopes: the answer's own list, else the token's blank-separated claim.
    QStringList scopes;
    if (!document.isNull("scopes"))
        scopes = document.stringArray("scopes", any, any);
    else if (const auto claim = payload.optionalString("scope", any))
        scopes = claim->split(QLatin1Char(' '), Qt::SkipEmptyParts);

    // 3.-5. Every candidate is read first, so a member of the wrong type
    // fails the load wherever it stands in the order.
    const auto userId = user.optionalString("id", any);
    const auto subject = payload.optionalString("sub", any);
    const auto userEmail = user.optionalString("email", any);
    const auto claimEmail = payload.optionalString("email", any);
    const auto userName = user.optionalString("name", any);
    const auto claimName = payload.optionalString("name", any);
    const auto preferredUsername = payload.optionalString("preferred_username", any);
    const auto userUsername = user.optionalString("username", any);
    const auto claimUsername = payload.optionalString("username", any);
    // Name parts of another type are only passed over.
    const auto joinedName = combineNameParts(payload.member("given_name"), payload.member("family_name"));

    const QString idText = userId ? *userId : subject.value_or(QString());
    const QString email = userEmail ? *userEmail : claimEmail.value_or(QString());

    QString name = kUnknownUser;
    for (const auto &candidate : {userName, claimName, joinedName, preferredUsername, userUsername,
                                  claimUsername, std::optional<QString>(email)}) {
        if (const auto usable = usableName(candidate)) {
            name = *usable;
            break;
        }
    }

    // 6. Roles and the one the user acts in.
    const QStringList normalized = normalizeRoles(roles);
    const QString activeRole = pickActiveRole(normalized);

    // 7. Token times from the claims (seconds since the epoch).
    TokenInfo tokenInfo;
    if (const auto exp = payload.optionalNumber("exp", kEarliestClaimSeconds, kLatestClaimSeconds))
        tokenInfo.expiresAt = instantFromSeconds(*exp);
    if (const auto iat = payload.optionalNumber("iat", kEarliestClaimSeconds, kLatestClaimSeconds))
        tokenInfo.issuedAt = instantFromSeconds(*iat);

    // 8. The profile itself.
    UserProfile profile;
    profile.id = idText.isEmpty() ? nowMillis() : stableIntFromId(idText);
    profile.name = name;
    profile.email = email;
    profile.activeRole = userRoleFromString(activeRole);
    profile.roles.clear();
    for (const QString &role : normalized)
        profile.roles.append(userRoleFromString(role));
    profile.scopes = scopes.isEmpty() ? kDefaultScopes : scopes;
    profile.availableScopes = scopes.isEmpty() ? kDefaultAvailableScopes : scopes;
    profile.tokenInfo = tokenInfo;
    return profile;
}

std::optional<QString> UserProfileNotifier::combineNameParts(const Json &first, const Json &last)
{
    QStringList parts;
    for (const Json *part : {&first, &last}) {
        if (!part->is_string())
            continue;
        const QString trimmed = QString::fromStdString(part->get<std::string>()).trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    const QString joined = parts.join(QLatin1Char(' ')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

QStringList UserProfileNotifier::normalizeRoles(const QStringList &roles)
{
    QSet<QString> seen;
    for (const QString &role : roles) {
        const QString normalized = role.toLower().trimmed();
        if (!normalized.isEmpty())
            seen.insert(normalized);
    }
    QStringList result;
    // A physician is a clinician too; the two never stand side by side.
    if (seen.contains(kPhysician)) {
        result.append(kPhysician);
    } else {
        for (const QString &group : kClinicianGroups) {
            if (seen.contains(group)) {
                result.append(kHcp);
                break;
            }
        }
    }
    if (seen.contains(kPatient))
        result.append(kPatient);
    if (result.isEmpty())
        result.append(kPending);
    return result;
}

QString UserProfileNotifier::pickActiveRole(const QStringList &roles)
{
    for (const QString &role : roles) {
        if (role != kPending)
            return role;
    }
    return roles.isEmpty() ? kPending : roles.first();
}

qint64 UserProfileNotifier::stableIntFromId(const QString &idText)
{
    QString text = idText;
    text.remove(QLatin1Char('-'));
    text = text.trimmed();
    if (text.isEmpty())
        return nowMillis();
    if (const auto hex = parseHexLow63(text))
        return *hex;
    qint64 hash = 0;
    for (const QChar unit : std::as_const(text))
        hash = (hash * 131 + unit.unicode()) & kHashMask;
    return hash != 0 ? hash : nowMillis();
}

} // namespace np
