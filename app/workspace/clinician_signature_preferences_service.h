#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/net/http_abort_trigger.h"
#include "app/session/authorized_client.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "foundation/provider.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace np {

class IdentityRegistry;
class ProviderContainer;

enum class SignatureFailureKind { session, restricted, conflict, invalid, unavailable };

// The one failure callers of the signature preferences see. Its text is the
// same whatever the kind; screens choose their sentence from the kind.
class SignaturePreferencesFailure : public std::runtime_error {
public:
    explicit SignaturePreferencesFailure(SignatureFailureKind kind);

    SignatureFailureKind kind() const { return m_kind; }

private:
    SignatureFailureKind m_kind;
};

// What a save does to the stored signature image.
class SignatureImageChange {
public:
    enum class Action { keep, remove, replace };

    static SignatureImageChange keep();
    static SignatureImageChange remove();
    // The bytes are copied; the caller's buffer may change afterwards.
    static SignatureImageChange replace(QByteArrayView bytes);

    Action action() const { return m_action; }
    const QByteArray &bytes() const { return m_bytes; }

    // {"action"}, and for a replacement also "mimeType" (from the bytes) and
    // "contentBase64".
    nlohmann::ordered_json toJson() const;

private:
    SignatureImageChange(Action action, QByteArray bytes);

    Action m_action;
    QByteArray m_bytes;
};

// The signed-in clinician's signature preferences on the server.
class ClinicianSignaturePreferencesApi {
public:
    virtual ~ClinicianSignaturePreferencesApi();

    virtual QCoro::Task<ClinicianSignaturePreferences> load() = 0;
    // Blank texts are saved as none. Refused with kind `invalid`, before
    // anything is sent, for a negative version or a text signatureTextError
    // refuses.
    virtual QCoro::Task<ClinicianSignaturePreferences>
    save(QString displayName, QString credentials, qint64 expectedVersion, SignatureImageChange image) = 0;
    // Safe to call more than once.
    virtual void close() = 0;
};

// Reads and writes "/api/v2/clinician-signature/me" for the identity that
// was signed in when it was made, through the session's authorised client,
// and for no other: once that identity is gone, its clinical binding is withdrawn or it
// is closed, every call fails with kind `session` and requests in flight are
// aborted. Keeps no copy of the preferences between calls.
class ClinicianSignaturePreferencesService final
    : public ClinicianSignaturePreferencesApi,
      public std::enable_shared_from_this<ClinicianSignaturePreferencesService> {
public:
    static constexpr std::chrono::milliseconds timeout = std::chrono::seconds(30);
    static constexpr qint64 maxResponseBytes = 3'145'728;

    // Captures the current identity; `container` must outlive the service.
    static std::shared_ptr<ClinicianSignaturePreferencesService> create(ProviderContainer &container);
    ~ClinicianSignaturePreferencesService() override;
    ClinicianSignaturePreferencesService(const ClinicianSignaturePreferencesService &) = delete;
    ClinicianSignaturePreferencesService &operator=(const ClinicianSignaturePreferencesService &) = delete;

    QCoro::Task<ClinicianSignaturePreferences> load() override;
    QCoro::Task<ClinicianSignaturePreferences> save(QString displayName, QString credentials,
                                                    qint64 expectedVersion,
                                                    SignatureImageChange image) override;
    void close() override;

    // Not closed, the captured identity still current, and a clinical
    // binding published.
    bool isCurrent() const;
    bool isClosed() const { return m_closed; }
    // Requests whose abort trigger has not been removed yet.
    std::size_t pendingRequestCount() const { return m_pending.size(); }
    // The type name only.
    QString toString() const;

private:
    explicit ClinicianSignaturePreferencesService(ProviderContainer &container);

    void check() const;
    void identityChanged();
    QCoro::Task<ClinicianSignaturePreferences> request(std::optional<nlohmann::ordered_json> input);
    ApiRequest describe(const std::optional<nlohmann::ordered_json> &input,
                        std::shared_ptr<HttpAbortTrigger> trigger);

    ProviderContainer *m_container;
    std::shared_ptr<IdentityRegistry> m_identity;
    AuthIdentityBinding m_binding;
    AuthorizedClient m_client;
    std::set<std::shared_ptr<HttpAbortTrigger>> m_pending;
    QMetaObject::Connection m_listening;
    bool m_closed = false;
};

// One service per signed-in identity, shared by everything that watches or
// reads it, released when nothing does; a change of identity invalidates it,
// so the next reader gets a new service for the new identity.
extern const Provider<ClinicianSignaturePreferencesApi> clinicianSignaturePreferencesProvider;

} // namespace np
