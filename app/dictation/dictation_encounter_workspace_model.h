#pragma once

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_audio_capture.h"
#include "app/dictation/dictation_draft_open_binding.h"
#include "app/dictation/dictation_lifecycle_state.h"
#include "app/dictation/dictation_workspace_card_model.h"
#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/identity/identity_change_watch.h"
#include "foundation/provider.h"

#include "foundation/provider_subscription.h"
#include <QCoro/QCoroTask>
#include <QJSValue>

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class DictationLifecycleController;
class DictationStreamTransport;
class ProviderContainer;

// The two factories a dictation page builds its runtime with: the REST
// client around the page's request runner, and the microphone capture.
struct DictationWorkspaceDependencies {
    std::function<std::shared_ptr<DictationApiService>(DictationRequestRunner requestRunner)> createApi;
    DictationAudioFactory audioFactory;
};

// By default the service sends on the API origin of the configuration and
// the capture uses the machine's microphone; tests replace either.
extern const Provider<DictationWorkspaceDependencies> dictationWorkspaceDependenciesProvider;

// Counts the request as the user's activity, then sends it: every
// dictation call keeps the session's idle clock from running out while
// the clinician dictates.
QCoro::Task<nlohmann::ordered_json>
runDictationRequestWithActivity(std::function<void()> onActivity,
                                std::function<QCoro::Task<nlohmann::ordered_json>()> request);

// Saves the draft before the page closes. Throws std::logic_error "Dictation
// is still active or needs recovery" when the state forbids leaving, and
// "Dictation draft is not saved" when edits remain unsaved afterwards.
QCoro::Task<void> saveDictationBeforeLeave(DictationLifecycleController &controller);

// The page on which a clinician dictates, reviews and signs the note of one
// encounter. It owns the runtime of the dictation (REST client, stream
// transport, lifecycle controller), prepares it (recovering what the
// server holds), guards leaving so nothing dictated is lost, and hands a
// verified sign-off to whoever opened it. It belongs to the identity and
// clinical context it opened in: once those go, it shows a fixed
// unavailable view and releases microphone and stream.
class DictationEncounterWorkspaceModel : public QObject, public QQmlParserStatus, public DictationCardHost {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // A Patient.
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)
    Q_PROPERTY(QString encounterId READ encounterId WRITE setEncounterId NOTIFY argumentsChanged)
    // A DictationDraftOpenBinding, or nothing.
    Q_PROPERTY(QVariant dictationDraftBinding READ dictationDraftBinding WRITE setDictationDraftBinding NOTIFY
                   argumentsChanged)
    // Called with the sign-off reply; answers an empty text when it took it.
    Q_PROPERTY(QJSValue signedCallback READ signedCallback WRITE setSignedCallback NOTIFY argumentsChanged)
    Q_PROPERTY(QString patientName READ patientName NOTIFY argumentsChanged)

    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY stateChanged)
    Q_PROPERTY(bool leaving READ leaving NOTIFY stateChanged)
    Q_PROPERTY(QString leaveMessage READ leaveMessage NOTIFY stateChanged)
    Q_PROPERTY(QObject *controller READ controllerObject NOTIFY stateChanged)

public:
    static const QString leaveRefused;
    static const QString leaveSaveFailed;

    explicit DictationEncounterWorkspaceModel(QObject *parent = nullptr);
    ~DictationEncounterWorkspaceModel() override;

    QVariant patient() const { return m_patient; }
    void setPatient(const QVariant &patient);
    QString encounterId() const { return m_encounterId; }
    void setEncounterId(const QString &encounterId);
    QVariant dictationDraftBinding() const;
    void setDictationDraftBinding(const QVariant &binding);
    QJSValue signedCallback() const { return m_signedCallback; }
    void setSignedCallback(const QJSValue &callback);
    QString patientName() const;
    QString patientId() const;

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    bool unavailable() const { return m_unavailable; }
    bool leaving() const { return m_leaving; }
    QString leaveMessage() const { return m_leaveMessage.value_or(QString()); }
    QObject *controllerObject() const;
    DictationLifecycleController *controller() const { return m_controller.get(); }
    bool canPop() const { return m_canPop; }

    // Outside QML: attaches to the container and opens, as a page does once
    // it is complete. With a C++ callback for the sign-off instead of a
    // script one.
    void start(ProviderContainer &container);
    void setSignedHandler(std::function<QCoro::Task<void>(QVariantMap)> handler);

    // The page still belongs to who opened it.
    bool isCurrent() const;

    // "Try again", and every change of what the page shows.
    Q_INVOKABLE void retry();
    // Every way out of the page: its back button, the platform's Back and
    // the drawer's way home.
    Q_INVOKABLE void leave();
    // For the unavailable view, whose back needs no check.
    Q_INVOKABLE void leaveUnchecked();

    QCoro::Task<void> initialize();
    QCoro::Task<void> leaveNow();
    QCoro::Task<void> signedNow(QVariantMap result);
    QCoro::Task<std::optional<bool>> lockNoteTypeBeforeCapture();
    DictationCardHooks cardHooks() override;

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argumentsChanged();
    void stateChanged();
    // The page wants the keyboard moved off it while it saves and leaves.
    void focusReleaseRequested();

private:
    struct Call {
        quint64 generation = 0;
        QString encounterId;
        QString patientId;
        std::optional<DictationDraftOpenBinding> binding;
        // Set once the runtime of this call is being released: its stream
        // session may still be revoked for the same user.
        std::shared_ptr<bool> releasing = std::make_shared<bool>(false);
        std::optional<QString> userId;
        ProviderContainer *container = nullptr;
    };
    bool callCurrent(const Call &call) const;
    static bool mayRelease(const Call &call);
    static bool mayRun(const QPointer<DictationEncounterWorkspaceModel> &self, const Call &call);
    void argumentsMaybeChanged(const QString &encounterId, const QString &patientId,
                               const std::optional<DictationDraftOpenBinding> &binding);
    void ownerChanged();
    QCoro::Task<void> disposeRuntime();
    void recordActivity();
    DictationRequestRunner requestRunner(const Call &call);
    static QCoro::Task<nlohmann::ordered_json> guardedAttempt(QPointer<DictationEncounterWorkspaceModel> self,
                                                              Call call, DictationRequest request,
                                                              AuthorizedAttempt attempt);
    static QCoro::Task<nlohmann::ordered_json> runRequest(QPointer<DictationEncounterWorkspaceModel> self,
                                                          Call call, DictationRequest request);
    void setLoading(bool loading, bool failed);

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_preferencesWatch;
    bool m_mounted = false;
    QVariant m_patient;
    QString m_encounterId;
    std::optional<DictationDraftOpenBinding> m_binding;
    QJSValue m_signedCallback;
    std::function<QCoro::Task<void>(QVariantMap)> m_signedHandler;

    std::optional<AuthIdentityBinding> m_identity;
    ClinicalWorkspaceBindingPtr m_workspaceBinding;
    IdentityChangeWatch m_identityWatch;
    std::shared_ptr<DictationStreamTransport> m_transport;
    std::shared_ptr<DictationLifecycleController> m_controller;
    std::shared_ptr<bool> m_controllerReleasing;
    bool m_loading = true;
    bool m_failed = false;
    quint64 m_generation = 0;
    bool m_unavailable = false;
    bool m_leaving = false;
    bool m_canPop = false;
    std::optional<QString> m_leaveMessage;
};

} // namespace np
