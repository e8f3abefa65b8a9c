#pragma once

#include "app/dictation/dictation_api_service.h"
#include "app/dictation/dictation_draft_mark.h"
#include "app/dictation/dictation_lifecycle_controller.h"
#include "app/dictation/dictation_lifecycle_state.h"
#include "app/identity/auth_identity_binding.h"
#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signature_preview_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

namespace np {

// What the card is handed by the page that owns it.
struct DictationCardHooks {
    std::function<QCoro::Task<ClinicianSignaturePreferences>()> loadSignaturePreferences;
    // True or none lets a start or resume go ahead; false stops it.
    std::function<QCoro::Task<std::optional<bool>>()> beforeCapture;
    // After a verified sign-off, with the server's reply.
    std::function<QCoro::Task<void>(QVariantMap)> onSigned;
    std::function<void()> onActivity;
};

// The hooks a page offers to the cards it shows.
class DictationCardHost {
public:
    virtual ~DictationCardHost();
    virtual DictationCardHooks cardHooks() = 0;
};

// The card through which the clinician drives one dictation, with its
// review-and-sign panel. It owns no dictation state: it shows the
// controller's states and calls the controller's operations, so every
// outcome reaches the screen as the next state.
class DictationWorkspaceCardModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setControllerObject NOTIFY controllerChanged)
    // A DictationCardHost (the page's model) that hands over the hooks.
    Q_PROPERTY(QObject *host READ host WRITE setHost NOTIFY hostChanged)

    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(QString partialText READ partialText NOTIFY changed)
    Q_PROPERTY(bool previewVisible READ previewVisible NOTIFY changed)
    Q_PROPERTY(QString editorText READ editorText NOTIFY changed)
    Q_PROPERTY(bool editorReadOnly READ editorReadOnly NOTIFY changed)
    // Each {key, icon, text, error}, in the order they are shown.
    Q_PROPERTY(QVariantList notices READ shownNotices NOTIFY noticesChanged)
    Q_PROPERTY(bool draftSaveRetryShown READ draftSaveRetryShown NOTIFY changed)
    // Each {id, start, end, label}: the words offered for review.
    Q_PROPERTY(QVariantList confidenceMarks READ shownConfidenceMarks NOTIFY confidenceMarksChanged)
    Q_PROPERTY(bool confidenceReviewEnabled READ confidenceReviewEnabled NOTIFY changed)
    // Each {id, label, gap, revertible}.
    Q_PROPERTY(QVariantList formattingChips READ shownFormattingChips NOTIFY formattingChipsChanged)
    // The action buttons shown, by name, in order.
    Q_PROPERTY(QStringList buttons READ buttons NOTIFY changed)
    // The same, as name: true, for bindings.
    Q_PROPERTY(QVariantMap buttonShown READ buttonShown NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

    Q_PROPERTY(bool inReview READ inReview NOTIFY changed)
    Q_PROPERTY(np::SignaturePreviewModel *signaturePreview READ signaturePreview CONSTANT)
    Q_PROPERTY(bool hasSignaturePreferences READ hasSignaturePreferences NOTIFY changed)
    Q_PROPERTY(bool loadingSignature READ loadingSignature NOTIFY changed)
    Q_PROPERTY(bool signatureBlocked READ signatureBlocked NOTIFY changed)
    Q_PROPERTY(QString signatureMessage READ signatureMessage NOTIFY changed)
    Q_PROPERTY(bool reloadSignatureShown READ reloadSignatureShown NOTIFY changed)
    Q_PROPERTY(bool addendumMode READ addendumMode NOTIFY changed)
    Q_PROPERTY(bool addendumAvailable READ addendumAvailable NOTIFY changed)
    Q_PROPERTY(QString addendumDescription READ addendumDescription NOTIFY changed)
    Q_PROPERTY(bool loadingTargets READ loadingTargets NOTIFY changed)
    Q_PROPERTY(QString targetsErrorText READ targetsErrorText NOTIFY changed)
    // Each {id, label}.
    Q_PROPERTY(QVariantList revisionTargets READ revisionTargets NOTIFY changed)
    Q_PROPERTY(QString selectedTargetId READ selectedTargetId NOTIFY changed)
    Q_PROPERTY(QString revisionReason READ revisionReason NOTIFY changed)
    Q_PROPERTY(bool reviewed READ reviewed NOTIFY changed)
    Q_PROPERTY(bool reviewedEnabled READ reviewedEnabled NOTIFY changed)
    Q_PROPERTY(bool autoAddFacts READ autoAddFacts NOTIFY changed)
    Q_PROPERTY(bool autoAddAuthorized READ autoAddAuthorized NOTIFY changed)
    Q_PROPERTY(bool signEnabled READ signEnabled NOTIFY changed)

public:
    explicit DictationWorkspaceCardModel(QObject *parent = nullptr);
    ~DictationWorkspaceCardModel() override;

    QObject *controllerObject() const { return m_controller.data(); }
    void setControllerObject(QObject *controller);
    void setController(DictationLifecycleController *controller);
    QObject *host() const { return m_host.data(); }
    void setHost(QObject *host);
    void setHooks(DictationCardHooks hooks);

    // Every state of the controller passes through here.
    void handleState(const DictationLifecycleState &state);
    const DictationLifecycleState &state() const { return m_state; }

    QString status() const { return toString(m_state.status); }
    QString statusText() const;
    QString elapsedText() const;
    QString partialText() const;
    bool previewVisible() const;
    QString editorText() const { return m_editorText; }
    bool editorReadOnly() const;
    QVariantList notices() const;
    bool draftSaveRetryShown() const;
    QVariantList confidenceMarks() const;
    bool confidenceReviewEnabled() const { return !editorReadOnly() && !m_busy; }
    QVariantList formattingChips() const;
    QStringList buttons() const;
    QVariantMap buttonShown() const;
    bool busy() const { return m_busy; }

    bool inReview() const { return m_state.status == DictationLifecycleStatus::review; }
    SignaturePreviewModel *signaturePreview() const { return m_signaturePreview; }
    bool hasSignaturePreferences() const { return m_signaturePreferences.has_value(); }
    bool loadingSignature() const { return m_loadingSignature; }
    bool signatureBlocked() const { return m_signatureBlocked; }
    QString signatureMessage() const;
    bool reloadSignatureShown() const;
    bool addendumMode() const { return m_addendumMode; }
    bool addendumAvailable() const { return !m_busy && !m_revisionTargets.isEmpty(); }
    QString addendumDescription() const;
    bool loadingTargets() const { return m_loadingTargets; }
    QString targetsErrorText() const;
    QVariantList revisionTargets() const;
    QString selectedTargetId() const { return m_selectedTargetId.value_or(QString()); }
    QString revisionReason() const { return m_revisionReason; }
    bool reviewed() const { return m_reviewed; }
    bool reviewedEnabled() const { return !m_busy && !m_loadingSignature && hasSignaturePreferences(); }
    bool autoAddFacts() const { return m_autoAddFacts; }
    bool autoAddAuthorized() const { return m_autoAddAuthorized; }
    bool signEnabled() const;

    // The editor's text as the clinician changed it.
    Q_INVOKABLE void editText(const QString &text);
    Q_INVOKABLE void startDictation();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void reviewAndSign();
    // "Retry start" or "Resume dictation" after a stop.
    Q_INVOKABLE void retryCapture();
    Q_INVOKABLE void confirmFinish();
    Q_INVOKABLE void retryDraftSave();
    Q_INVOKABLE void revertCue(const QString &markId);
    // Whether the word-review button built for `text` still points at the
    // same word; the first call also counts as activity.
    Q_INVOKABLE bool reviewWord(const QString &markId, int start, int end, const QString &text);
    Q_INVOKABLE bool reviewStillCurrent(const QString &markId, int start, int end, const QString &text) const;

    Q_INVOKABLE void chooseFinalization(const QString &option);
    Q_INVOKABLE void chooseTarget(const QString &targetId);
    Q_INVOKABLE void editRevisionReason(const QString &reason);
    Q_INVOKABLE void setReviewed(bool reviewed);
    Q_INVOKABLE void setAutoAddFacts(bool on);
    Q_INVOKABLE void setAutoAddAuthorized(bool on);
    Q_INVOKABLE void reloadSignaturePreferences();
    Q_INVOKABLE void retryRevisionTargets();
    Q_INVOKABLE void sign();

    // For the owner: loads may still be running when the card goes.
    QCoro::Task<void> loadSignaturePreferencesNow();
    QCoro::Task<void> loadRevisionTargetsNow();
    QCoro::Task<void> signNow();

signals:
    void controllerChanged();
    void hostChanged();
    void changed();
    void noticesChanged();
    void confidenceMarksChanged();
    void formattingChipsChanged();
    // The editor must show `text`, with the cursor at its end.
    void editorReplaced(const QString &text);
    // A short message for the snack bar.
    void messageShown(const QString &text);

private:
    // The lists QML repeats over, told apart from every other change: a
    // repeater rebuilds its delegates on each new list, which would drop the
    // keyboard focus and a press under way on one of their buttons.
    void refreshLists();
    const QVariantList &shownNotices() const { return m_shownNotices; }
    const QVariantList &shownConfidenceMarks() const { return m_shownConfidenceMarks; }
    const QVariantList &shownFormattingChips() const { return m_shownFormattingChips; }
    QVariantList m_shownNotices;
    QVariantList m_shownConfidenceMarks;
    QVariantList m_shownFormattingChips;

    using Action = std::function<QCoro::Task<void>()>;
    using Operation = QCoro::Task<void> (DictationLifecycleController::*)();
    // A start or resume first passes the note-type lock; the rest run as they are.
    enum class ActKind { plain, capture };
    static Action controllerAction(QPointer<DictationLifecycleController> controller, Operation operation);
    void act(ActKind kind, Operation operation);

    QCoro::Task<void> run(Action action);
    QCoro::Task<void> runCapture(Action action);
    QCoro::Task<void> confirmFinishNow();
    static QCoro::Task<void> captureSteps(QPointer<DictationWorkspaceCardModel> self,
                                          DictationCardHooks hooks, Action action);
    static QCoro::Task<void> signSteps(QPointer<DictationWorkspaceCardModel> self);
    void showError(const std::exception_ptr &error, const QString &context);
    void showMessage(const QString &text, bool error);
    void setBusy(bool busy);
    void subscribe();
    void resetPanel();
    void startReviewLoads();
    void signatureIdentityChanged();
    void adoptPreferences(std::optional<ClinicianSignaturePreferences> preferences);
    QList<DictationDraftMark> validMarks() const;
    bool reviewCurrent(const QString &markId, qint64 start, qint64 end, const QString &text) const;
    bool ownerCurrent() const;

    QPointer<DictationLifecycleController> m_controller;
    QPointer<QObject> m_host;
    DictationCardHooks m_hooks;
    DictationLifecycleStates::Subscription m_subscription;
    DictationLifecycleState m_state;
    QString m_editorText;
    QList<DictationDraftMark> m_reviewMarks;
    bool m_busy = false;
    bool m_mounted = true;

    std::optional<AuthIdentityBinding> m_signatureOwner;
    QMetaObject::Connection m_bindingWatch;
    SignaturePreviewModel *m_signaturePreview;
    std::optional<ClinicianSignaturePreferences> m_signaturePreferences;
    bool m_loadingSignature = false;
    bool m_signatureBlocked = false;
    std::optional<QString> m_signatureError;
    quint64 m_signatureGeneration = 0;
    bool m_reviewed = false;
    bool m_autoAddFacts = false;
    bool m_autoAddAuthorized = false;
    bool m_addendumMode = false;
    QList<DictationRevisionTarget> m_revisionTargets;
    bool m_loadingTargets = false;
    bool m_targetsLoaded = false;
    quint64 m_targetsGeneration = 0;
    std::optional<QString> m_selectedTargetId;
    std::optional<QString> m_targetsErrorCode;
    QString m_revisionReason;
};

} // namespace np
