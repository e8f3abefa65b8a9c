/*
 * Reads and deletes the one patient registration that waits in the credential store for sign-in. A
 * stored value passes through a strict parse, and one that fails it is removed, so later reads
 * find nothing instead of failing again. Errors of the credential store are not caught here and
 * reach the caller. The provider at the end builds the store on the platform's credential store
 * and refuses to build without one.
 */
#include "app/signin/patient_registration_continuation_store.h"

#include <stdexcept>

#include "app/net/platform_services_provider.h"
#include "foundation/json_document.h"
#include "platform/platform_services.h"
#include "platform/secure_key_value_store.h"

#include <nlohmann/json.hpp>

namespace np {

// Changing this key would leave values stored under the old one unread and undeleted.
const QString PatientRegistrationContinuationStore::storageKey =
    QStringLiteral("patient_registration_continuation_v1");

namespace {

// A continuation holds a token and two versions.
constexpr qsizetype kMaxStoredBytes = 64 * 1024;

// A missing member and one of another type both read as none. On a document that is not an object,
// find() returns end(), so that case needs no check of its own.
std::optional<QString> textMember(const nlohmann::ordered_json &document, const char *key)
{
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// None for anything that is not a continuation with an eligibility token.
std::optional<PatientRegistrationContinuation> parseContinuation(const QString &stored)
{
    const auto parsed = tryParseJsonDocument(stored.toUtf8(), {.maxBytes = kMaxStoredBytes});
    if (!parsed)
        return std::nullopt;
    const nlohmann::ordered_json &document = *parsed;
    const std::optional<QString> token = textMember(document, "eligibilityToken");
    // The token is the only mandatory member; absent versions become empty strings below. For
    // example, a token " abc " with emailConfirmed stored as the string "true" gives "abc", two
    // empty versions and false.
    if (!token || token->trimmed().isEmpty())
        return std::nullopt;
    PatientRegistrationContinuation continuation;
    continuation.eligibilityToken = token->trimmed();
    continuation.patientTermsVersion =
        textMember(document, "patientTermsVersion").value_or(QString()).trimmed();
    continuation.privacyVersion = textMember(document, "privacyVersion").value_or(QString()).trimmed();
    const auto confirmed = document.find("emailConfirmed");
    continuation.emailConfirmed =
        confirmed != document.end() && confirmed->is_boolean() && confirmed->get<bool>();
    return continuation;
}

} // namespace

PatientRegistrationContinuationStore::PatientRegistrationContinuationStore(SecureKeyValueStore &store)
    : m_store(&store)
{
}

PatientRegistrationContinuationStore::~PatientRegistrationContinuationStore() = default;

QCoro::Task<std::optional<PatientRegistrationContinuation>> PatientRegistrationContinuationStore::read()
{
    // The store reference and the key live in the coroutine's frame, so nothing after a wait reads
    // a member of this object.
    SecureKeyValueStore &store = *m_store;
    const QString key = storageKey;
    const std::optional<QString> stored = co_await store.read(key);
    if (!stored || stored->trimmed().isEmpty())
        co_return std::nullopt;
    std::optional<PatientRegistrationContinuation> continuation = parseContinuation(*stored);
    // If this removal fails, read() raises as well, and the registration flow then reports the
    // storage as unavailable.
    if (!continuation)
        co_await store.remove(key);
    co_return continuation;
}

QCoro::Task<> PatientRegistrationContinuationStore::clear()
{
    SecureKeyValueStore &store = *m_store;
    const QString key = storageKey;
    co_await store.remove(key);
}

const Provider<PatientRegistrationContinuationStore>
    patientRegistrationContinuationStoreProvider([](Ref &ref) {
        const auto services = ref.watch(platformServicesProvider);
        // The object built below keeps only a pointer to the credential store, so a missing one
        // has to be refused before it is dereferenced.
        if (!services->secureStore)
            throw std::logic_error("the platform services lack a credential store");
        return std::make_shared<PatientRegistrationContinuationStore>(*services->secureStore);
    });

} // namespace np
