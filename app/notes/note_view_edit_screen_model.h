#pragma once

#include "app/ehr/ehr_integration_service.h"
#include "app/notes/note_editor_state.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class NoteExportHandler;
class ProviderContainer;

// The legacy note screen's logic: it watches the note's editor and export
// service for as long as the page is there, says which of the note's
// actions are open (editing only before signing, EHR delivery only once
// final), saves, and closes the page with true after a save so the opener
// reloads. Every step after a wait checks the page is still there.
class NoteViewEditScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The page's arguments; set before it completes.
    Q_PROPERTY(QVariant note READ note WRITE setNote NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)

    Q_PROPERTY(QString title READ title NOTIFY argumentsChanged)
    Q_PROPERTY(bool finalized READ finalized NOTIFY argumentsChanged)
    Q_PROPERTY(bool pushEligible READ pushEligible NOTIFY argumentsChanged)
    // The processing card's place: a finalized note of an encounter.
    Q_PROPERTY(bool processingShown READ processingShown NOTIFY argumentsChanged)
    Q_PROPERTY(QVariantList exportMenuItems READ exportMenuItems CONSTANT)

    Q_PROPERTY(bool editorLoading READ editorLoading NOTIFY editorChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY editorChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY editorChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY editorChanged)

    Q_PROPERTY(ExportStatus exportStatus READ exportStatus NOTIFY exportChanged)
    Q_PROPERTY(QString exportErrorText READ exportErrorText NOTIFY exportChanged)

    // The processing card's key.
    Q_PROPERTY(QString processingNoteId READ processingNoteId NOTIFY argumentsChanged)
    Q_PROPERTY(QString processingEncounterId READ processingEncounterId NOTIFY argumentsChanged)
    Q_PROPERTY(bool processingDictated READ processingDictated NOTIFY argumentsChanged)
    // What the push status section shows: every destination and the note's
    // deliveries, empty while either is loading or failed.
    Q_PROPERTY(QVariantList ehrDestinations READ ehrDestinations NOTIFY ehrChanged)
    Q_PROPERTY(QVariantList ehrDeliveries READ ehrDeliveries NOTIFY ehrChanged)
    Q_PROPERTY(bool pushStatusLoading READ pushStatusLoading NOTIFY ehrChanged)

public:
    enum class ExportStatus { Loading, Failed, Ready };
    Q_ENUM(ExportStatus)

    explicit NoteViewEditScreenModel(QObject *parent = nullptr);
    ~NoteViewEditScreenModel() override;

    QVariant note() const { return QVariant::fromValue(m_args.note); }
    void setNote(const QVariant &note);
    QVariant patient() const { return QVariant::fromValue(m_args.patient); }
    void setPatient(const QVariant &patient);

    QString title() const;
    bool finalized() const;
    bool pushEligible() const;
    bool processingShown() const;
    QVariantList exportMenuItems() const;

    bool editorLoading() const;
    bool isEditing() const;
    bool isSaving() const;
    bool hasUnsavedChanges() const;

    ExportStatus exportStatus() const;
    QString exportErrorText() const;

    QString processingNoteId() const { return processingArgs().noteId; }
    QString processingEncounterId() const { return processingArgs().encounterId; }
    bool processingDictated() const { return processingArgs().dictated; }
    QVariantList ehrDestinations() const;
    QVariantList ehrDeliveries() const;
    bool pushStatusLoading() const;

    const NoteEditorArgs &args() const { return m_args; }
    NoteProcessingArgs processingArgs() const { return NoteProcessingArgs::forNote(m_args.note); }

    // The edit and save button: enters edit mode; in edit mode saves the
    // changes, or only leaves edit mode when there are none.
    Q_INVOKABLE void editOrSave();
    // Builds the export service again after it failed.
    Q_INVOKABLE void retryExport();
    // The version history; a restored version is loaded at once.
    Q_INVOKABLE void showHistory();
    // The export sheet; the row chosen runs once the sheet has closed.
    Q_INVOKABLE void openExportMenu();
    // What the sheet's export or share row with this value does: ask for
    // the options, then export, or share with the format alone.
    Q_INVOKABLE void handleExportMenu(const QString &value);

    // Fetches the note's delivery status again.
    Q_INVOKABLE void refreshPushStatus();
    // Starts the delivery of the note to one destination.
    Q_INVOKABLE void pushTo(const QString &destinationId);

    // The sheet, with its properties.
    static QUrl exportSheetUrl();
    QVariantMap exportSheetProperties() const;
    Q_INVOKABLE void back();

    // Used without QML: attaches to a container directly.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

signals:
    void argumentsChanged();
    void editorChanged();
    void exportChanged();
    void ehrChanged();

private:
    static QCoro::Task<void> save(QPointer<NoteViewEditScreenModel> self);
    static QCoro::Task<void> runExportMenu(QPointer<NoteViewEditScreenModel> self);
    static QCoro::Task<void> runHistory(QPointer<NoteViewEditScreenModel> self);
    static QCoro::Task<void> runExportChoice(QPointer<NoteViewEditScreenModel> self, QString value);
    static QCoro::Task<void> triggerDestinationPush(QPointer<NoteViewEditScreenModel> self,
                                                    QStringList destinationIds);
    void exportServiceChanged();
    QList<EhrPushDelivery> deliveries() const;

    NoteEditorArgs m_args;
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_editorWatch;
    ProviderSubscription m_exportWatch;
    std::shared_ptr<NoteEditorNotifier> m_editor;
    std::shared_ptr<NoteExportServiceNotifier> m_exportService;
    // Made while the export service is ready, for that service.
    std::unique_ptr<NoteExportHandler> m_exportHandler;
    ProviderSubscription m_ehrWatch;
    ProviderSubscription m_pushStatusWatch;
    std::shared_ptr<EhrIntegrationNotifier> m_ehr;
    std::shared_ptr<EhrPushStatusNotifier> m_pushStatus;
};

} // namespace np
