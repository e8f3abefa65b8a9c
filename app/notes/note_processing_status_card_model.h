#pragma once

#include "app/notes/note_processing_status.h"
#include "foundation/provider_subscription.h"
#include "foundation/timer.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// The post-sign processing card of one signed note: checking, unavailable
// (with a manual retry) or the status, which it polls every 5 seconds while
// work is still running, with retries for failed documents and coding.
class NoteProcessingStatusCardModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // Set once, before the card completes.
    Q_PROPERTY(QString noteId READ noteId WRITE setNoteId NOTIFY argsChanged)
    Q_PROPERTY(QString encounterId READ encounterId WRITE setEncounterId NOTIFY argsChanged)
    Q_PROPERTY(bool dictated READ dictated WRITE setDictated NOTIFY argsChanged)

    Q_PROPERTY(View view READ view NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    Q_PROPERTY(QString title READ title NOTIFY viewChanged)
    Q_PROPERTY(QString titleIcon READ titleIcon NOTIFY viewChanged)
    // "error", "primary" or "positive".
    Q_PROPERTY(QString titleColorRole READ titleColorRole NOTIFY viewChanged)
    // Each: "label", "text", "icon", "colorRole" ("primary", "muted", "error").
    Q_PROPERTY(QVariantList rows READ rows NOTIFY viewChanged)
    Q_PROPERTY(bool retryCodingShown READ retryCodingShown NOTIFY viewChanged)
    Q_PROPERTY(bool retryDocumentsShown READ retryDocumentsShown NOTIFY viewChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool polling READ polling NOTIFY pollingChanged)

public:
    enum class View { FirstLoad, Error, Status };
    Q_ENUM(View)

    static constexpr std::chrono::milliseconds pollInterval{5000};

    explicit NoteProcessingStatusCardModel(QObject *parent = nullptr);
    ~NoteProcessingStatusCardModel() override;

    QString noteId() const { return m_args.noteId; }
    void setNoteId(const QString &noteId);
    QString encounterId() const { return m_args.encounterId; }
    void setEncounterId(const QString &encounterId);
    bool dictated() const { return m_args.dictated; }
    void setDictated(bool dictated);
    const NoteProcessingArgs &args() const { return m_args; }

    View view() const { return m_view; }
    QString errorText() const { return m_errorText; }
    QString title() const;
    QString titleIcon() const;
    QString titleColorRole() const;
    QVariantList rows() const;
    bool retryCodingShown() const;
    bool retryDocumentsShown() const;
    bool busy() const { return m_busy; }
    bool polling() const { return m_pollTimer != nullptr; }
    // The status the card shows, none before the first arrived.
    const std::optional<NoteProcessingStatus> &shownStatus() const { return m_status; }

    // Fetches the status again (the header's refresh and the error view's retry).
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void retryFailedDocuments();
    Q_INVOKABLE void retryCoding();

    // Used without QML: attaches to a container directly.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    // A task row's look: the text, icon and colour role of its status.
    struct TaskRowLook {
        QString text;
        QString icon;
        QString colorRole;
    };
    static TaskRowLook taskRowLook(const NoteTaskStatus &task);

signals:
    void argsChanged();
    void viewChanged();
    void busyChanged();
    void pollingChanged();
    // A retry request failed; the text is also shown in the snack bar.
    void retryFailed(const QString &message);

private:
    void update();
    void setPolling(bool on);
    void setBusy(bool busy);
    void submit(std::function<QCoro::Task<void>(ProviderContainer &)> action);
    static QCoro::Task<void> run(QPointer<NoteProcessingStatusCardModel> self, ProviderContainer *container,
                                 std::function<QCoro::Task<void>(ProviderContainer &)> action);

    ProviderContainer *m_container = nullptr;
    NoteProcessingArgs m_args;
    ProviderSubscription m_watch;
    std::unique_ptr<Timer> m_pollTimer;

    View m_view = View::FirstLoad;
    QString m_errorText;
    std::optional<NoteProcessingStatus> m_status;
    bool m_busy = false;
};

} // namespace np
