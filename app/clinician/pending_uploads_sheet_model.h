#pragma once

#include "app/ambient/pending_upload_entry.h"
#include "foundation/secret_text.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;

// The outcome of one retry or discard: whether it worked and what the
// clinician is told.
struct PendingUploadActionResult {
    bool success = false;
    QString message;
};

// The recordings an older upload left on the device, in the sheet the
// clinician home opens over them: each retried through the legacy upload or
// discarded (after a confirmation), or all retried one after another. The
// sheet works on the entries as they were when it opened, with the access
// token of that moment; after a retry of all it reads them again.
class PendingUploadsSheetModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(int count READ count NOTIFY entriesChanged)
    // Each a map of "filePath", "patientLine", "retryLine", "recordedLine",
    // "lastError" and "busy".
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool retryingAll READ retryingAll NOTIFY entriesChanged)
    Q_PROPERTY(bool canRetryAll READ canRetryAll NOTIFY entriesChanged)
    // The path whose discard waits for the clinician's confirmation.
    Q_PROPERTY(QString discardPending READ discardPending NOTIFY discardPendingChanged)

public:
    explicit PendingUploadsSheetModel(QObject *parent = nullptr);
    ~PendingUploadsSheetModel() override;

    void classBegin() override;
    void componentComplete() override;
    // Works on `container`'s list and signed-in state (tests).
    void attach(ProviderContainer &container);

    int count() const { return int(m_entries.size()); }
    QVariantList entries() const;
    bool retryingAll() const { return m_retryingAll; }
    bool canRetryAll() const { return !m_retryingAll && !m_entries.isEmpty(); }
    QString discardPending() const { return m_discardPending; }

    Q_INVOKABLE void retry(const QString &filePath);
    Q_INVOKABLE void askDiscard(const QString &filePath);
    Q_INVOKABLE void cancelDiscard();
    Q_INVOKABLE void confirmDiscard();
    Q_INVOKABLE void retryAll();

    // The steps of one retry: a missing file leaves the list; an entry that
    // names no encounter is never sent (its patient is not an encounter);
    // otherwise the legacy upload, and the entry leaves the list on success
    // or has its retry counted with the failure.
    static QCoro::Task<PendingUploadActionResult> retryPendingUpload(PendingUploadEntry entry,
                                                                     SecretText accessToken);
    // Deletes the recording (any file-system error is ignored) and its entries.
    static QCoro::Task<PendingUploadActionResult> discardPendingUpload(PendingUploadEntry entry);

    static QString recordedLine(const QDateTime &recordedAt);

signals:
    void entriesChanged();
    void discardPendingChanged();

private:
    std::optional<PendingUploadEntry> entryAt(const QString &filePath) const;
    void finishOne(const QString &filePath, const PendingUploadActionResult &result);
    static QCoro::Task<void> runRetry(QPointer<PendingUploadsSheetModel> self, PendingUploadEntry entry);
    static QCoro::Task<void> runDiscard(QPointer<PendingUploadsSheetModel> self, PendingUploadEntry entry);
    static QCoro::Task<void> runRetryAll(QPointer<PendingUploadsSheetModel> self);

    ProviderContainer *m_container = nullptr;
    QList<PendingUploadEntry> m_entries;
    SecretText m_token;
    QSet<QString> m_busy;
    bool m_retryingAll = false;
    QString m_discardPending;
};

} // namespace np
