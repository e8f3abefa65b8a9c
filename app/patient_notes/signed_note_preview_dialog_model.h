#pragma once

#include "app/exports/export_service.h"
#include "app/patient_notes/patient_notes_documents.h"
#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_action_documents.h"
#include "app/workspace/signature_preview_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace np {

// One signed note of the notes workspace as it was signed, and its download
// as PDF or text. It never calls the server: the route's download action
// does. Every step is guarded: once the workspace's live flag falls, the
// snapshot's identity is not valid or the dialog is gone, it is dead for
// good (only closing is offered) and nothing it started applies a result.
class PatientSignedNotePreviewDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the notes workspace route")

    Q_PROPERTY(bool current READ isCurrent NOTIFY changed)
    Q_PROPERTY(bool stale READ stale NOTIFY changed)
    Q_PROPERTY(QString staleText READ staleText CONSTANT)
    Q_PROPERTY(bool downloading READ downloading NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    // Checkbox and downloads: while current and no download runs.
    Q_PROPERTY(bool controlsEnabled READ controlsEnabled NOTIFY changed)
    // Empty when there is none to show.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool includeDemographics READ includeDemographics WRITE setIncludeDemographics NOTIFY changed)
    // Empty while dead: the text is not handed out once it may not be shown.
    Q_PROPERTY(QString content READ content NOTIFY changed)
    // "enteredInError", "superseded" or empty.
    Q_PROPERTY(QString lifecycleKind READ lifecycleKind CONSTANT)
    Q_PROPERTY(QString lifecycleTitle READ lifecycleTitle CONSTANT)
    Q_PROPERTY(QString lifecycleText READ lifecycleText CONSTANT)
    Q_PROPERTY(bool hasSignature READ hasSignature CONSTANT)
    Q_PROPERTY(np::SignaturePreviewModel *signature READ signature CONSTANT)

public:
    // What the route does for a download: exports the snapshot in the format
    // and saves it; it stops with a superseded failure as soon as
    // `isCurrent` answers false.
    using DownloadAction = std::function<QCoro::Task<PreparedExportSaveResult>(
        PatientSignedNoteSnapshot snapshot, PatientSignedNoteDownloadFormat format, bool includeIdentifiers,
        std::function<bool()> isCurrent)>;

    PatientSignedNotePreviewDialogModel(PatientSignedNoteSnapshot snapshot,
                                        QPointer<PatientNotesLiveFlag> live, DownloadAction download,
                                        QObject *parent = nullptr);
    ~PatientSignedNotePreviewDialogModel() override;

    // Listens to `live` instead of the flag it was given.
    void setLiveFlag(QPointer<PatientNotesLiveFlag> live);

    // Not disposed, not stale, the live flag up and the snapshot's identity valid.
    bool isCurrent() const;
    bool stale() const { return m_stale; }
    static QString staleText();
    bool downloading() const { return m_downloading; }
    bool progressVisible() const { return m_downloading && isCurrent(); }
    bool controlsEnabled() const { return isCurrent() && !m_downloading; }
    QString message() const;
    bool includeDemographics() const { return m_includeDemographics; }
    void setIncludeDemographics(bool include);
    QString content() const;
    QString lifecycleKind() const;
    QString lifecycleTitle() const;
    QString lifecycleText() const;
    bool hasSignature() const { return m_snapshot.signatureAppearance.has_value(); }
    SignaturePreviewModel *signature() const { return m_signature; }
    quint64 generation() const { return m_generation; }

    // "pdf" for "Download as PDF", "text" for "Download as text".
    Q_INVOKABLE void download(const QString &format);

    // The dialog is gone: stops listening and abandons a running download.
    void dispose();

    // What the notes workspace route does to show a signed note: shows the
    // dialog through the app navigator until it closes, then disposes of
    // its model. Raises what showing the dialog raised (std::logic_error
    // without a navigator).
    static QCoro::Task<void> show(PatientSignedNoteSnapshot snapshot, QPointer<PatientNotesLiveFlag> live,
                                  DownloadAction download);

signals:
    void changed();

private:
    void currencyChanged();
    static QCoro::Task<void> run(QPointer<PatientSignedNotePreviewDialogModel> self,
                                 PatientSignedNoteDownloadFormat format, quint64 token);
    bool applies(quint64 token) const { return isCurrent() && m_generation == token; }

    PatientSignedNoteSnapshot m_snapshot;
    QPointer<PatientNotesLiveFlag> m_live;
    QMetaObject::Connection m_listening;
    DownloadAction m_download;
    SignaturePreviewModel *m_signature;
    bool m_disposed = false;
    bool m_stale = false;
    bool m_downloading = false;
    bool m_includeDemographics = false;
    std::optional<QString> m_message;
    quint64 m_generation = 0;
};

} // namespace np
