#pragma once

#include "app/patient_notes/patient_notes_live_flag.h"
#include "app/patient_notes/signed_note_action_documents.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ExportService;
class PatientNotesWorkspaceGateway;
class PatientSignedNoteExchangeController;

// What the "Clinical exchange" dialog of a signed note shows of its exchange
// controller, read afresh whenever the controller notifies, and the choices
// its controls forward. It holds no state of its own.
class PatientSignedNoteExchangeDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A PatientSignedNoteExchangeController, owned by whoever opened the dialog.
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setController NOTIFY controllerChanged)

    Q_PROPERTY(bool invalidated READ invalidated NOTIFY changed)
    Q_PROPERTY(QString invalidatedText READ invalidatedText CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    // One entry per format, FHIR first: {format, kind, text, actionText}; kind
    // is "checking", "preparing", "ready", "retryAvailable" or "unavailable".
    Q_PROPERTY(QVariantList channels READ channels NOTIFY changed)
    // Empty when there is none to show.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY changed)
    Q_PROPERTY(QString previewHeading READ previewHeading NOTIFY changed)
    Q_PROPERTY(QString previewText READ previewText NOTIFY changed)
    Q_PROPERTY(bool showsDownload READ showsDownload NOTIFY changed)
    Q_PROPERTY(QString downloadText READ downloadText NOTIFY changed)

public:
    explicit PatientSignedNoteExchangeDialogModel(QObject *parent = nullptr);
    ~PatientSignedNoteExchangeDialogModel() override;

    QObject *controllerObject() const;
    void setController(QObject *controller);

    bool invalidated() const;
    static QString invalidatedText();
    bool busy() const;
    bool progressVisible() const { return busy() && !invalidated(); }
    QVariantList channels() const;
    QString message() const;
    bool hasPreview() const;
    QString previewHeading() const;
    QString previewText() const;
    bool showsDownload() const { return hasPreview() && !invalidated(); }
    QString downloadText() const;

    // A manual check, which also restarts the polling budget.
    Q_INVOKABLE void checkStatus();
    // "fhir" or "ccda"; anything else is ignored.
    Q_INVOKABLE void prepare(const QString &format);
    Q_INVOKABLE void preview(const QString &format);
    Q_INVOKABLE void download();
    // The close button: stops polling and what runs before the dialog goes.
    Q_INVOKABLE void close();

    // What the notes workspace route does for a signed note without a
    // canonical revision: builds the controller, starts its first check,
    // shows the dialog through the app navigator until it closes and then
    // disposes of the controller, whatever happened. Raises what showing
    // the dialog raised (std::logic_error without a navigator).
    static QCoro::Task<void> show(std::shared_ptr<ExportService> exportService,
                                  std::shared_ptr<PatientNotesWorkspaceGateway> gateway,
                                  SignedNoteExchangeSnapshot snapshot, QPointer<PatientNotesLiveFlag> live);

signals:
    void controllerChanged();
    void changed();

private:
    QPointer<PatientSignedNoteExchangeController> m_controller;
    QMetaObject::Connection m_listening;
};

} // namespace np
