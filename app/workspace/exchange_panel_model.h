#pragma once

#include "app/workspace/draft_workspace.h"
#include "app/workspace/export_snapshot.h"
#include "app/workspace/note_exchange_controller.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace np {

class CanonicalDraftController;
class DraftWorkspaceHost;

// The clinical exchange panel of a signed note: what its FHIR and C-CDA
// documents are doing, a preview of each ready one, a retry of an
// interrupted preparation and why a document cannot be made. It makes its
// exchange controller once, for the draft controller's document when the
// panel is built, and disposes it with the panel; another draft controller
// afterwards ends that controller rather than replacing it, so a panel never
// shows the status of a note version it was not built for.
class CanonicalExchangePanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The CanonicalDraftController of the signed note.
    Q_PROPERTY(QObject *draftController READ draftControllerObject WRITE setDraftController NOTIFY
                   draftControllerChanged)
    // The page around the screen: a QObject that also derives from DraftWorkspaceHost.
    Q_PROPERTY(QObject *host READ hostObject WRITE setHost NOTIFY changed)

    Q_PROPERTY(bool current READ current NOTIFY changed)
    Q_PROPERTY(QString notCurrentText READ notCurrentText CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool previewing READ previewing NOTIFY changed)
    // Maps with "format" ("fhir", "ccda"), "name" ("FHIR", "C-CDA"),
    // "state" (on the wire: "ready", "preparing", "retry_available",
    // "unavailable"),
    // "text" (the line shown, empty for a ready document) and "actionText"
    // (the button's, empty when there is none), FHIR first.
    Q_PROPERTY(QVariantList channels READ channels NOTIFY changed)
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool showsCheckStatus READ showsCheckStatus NOTIFY changed)

public:
    inline static const QString kNotCurrent =
        QStringLiteral("Open the current signed note to check exchange availability.");

    explicit CanonicalExchangePanelModel(QObject *parent = nullptr);
    ~CanonicalExchangePanelModel() override;

    void classBegin() override {}
    void componentComplete() override;

    QObject *draftControllerObject() const;
    void setDraftController(QObject *draftController);
    QObject *hostObject() const { return m_host.data(); }
    void setHost(QObject *host);

    bool current() const;
    QString notCurrentText() const { return kNotCurrent; }
    bool busy() const;
    bool checking() const;
    bool previewing() const { return m_previewing; }
    QVariantList channels() const;
    bool actionsEnabled() const;
    QString message() const;
    bool showsCheckStatus() const;

    // Null until the panel is built from a draft controller holding a document.
    CanonicalNoteExchangeController *controller() const { return m_controller.get(); }

    // Opens the preview of the ready document of the format ("fhir" or
    // "ccda"); once it closes, whatever became of it, the status is read again.
    Q_INVOKABLE void preview(const QString &format);
    // "Retry FHIR preparation", "Retry C-CDA preparation".
    Q_INVOKABLE void retry(const QString &format);
    // "Check status": a new series of reads.
    Q_INVOKABLE void checkStatus();

    // The preview flow, for whoever wants to await it.
    QCoro::Task<void> previewNow(CanonicalExportFormat format);

signals:
    void changed();
    void draftControllerChanged();

private:
    DraftWorkspaceHost *host() const;
    void build();
    void setPreviewing(bool previewing);
    static QCoro::Task<void> runPreview(QPointer<CanonicalExchangePanelModel> self,
                                        CanonicalExportFormat format);

    QPointer<CanonicalDraftController> m_draft;
    QPointer<QObject> m_host;
    std::optional<CanonicalDraftWorkspace> m_document;
    std::unique_ptr<CanonicalNoteExchangeController> m_controller;
    bool m_complete = false;
    bool m_previewing = false;
};

} // namespace np
