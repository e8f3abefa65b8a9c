#pragma once

#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_field_list_model.h"
#include "app/workspace/imported_passage_review_model.h"
#include "app/workspace/signature_preview_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>

namespace np {

class DraftWorkspaceHost;

// The editor page of one clinical note: what the page shows of the draft
// controller it is given, and the page's own flows. Leaving waits for the
// draft to reach the server and pops the page only then; "Review & sign"
// flushes first and hands the saved document to the host; a conflict is
// compared field by field before the clinician's chosen texts go onto the
// latest saved version. Saving, loading and resolving are the controller's:
// this only calls it.
class CanonicalDraftWorkspaceScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setController NOTIFY controllerChanged)
    // A QObject that also derives from DraftWorkspaceHost.
    Q_PROPERTY(QObject *host READ hostObject WRITE setHost NOTIFY changed)
    Q_PROPERTY(bool signaturePending READ signaturePending WRITE setSignaturePending NOTIFY changed)

    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY changed)
    Q_PROPERTY(bool editable READ editable NOTIFY changed)
    Q_PROPERTY(bool isSigned READ isSigned NOTIFY changed)
    // "none", "pending" (a signature awaits confirmation) or "recovery".
    Q_PROPERTY(QString banner READ banner NOTIFY changed)
    Q_PROPERTY(QString recoveryText READ recoveryText NOTIFY changed)
    Q_PROPERTY(QString recoveryActionText READ recoveryActionText NOTIFY changed)

    // Without a document.
    Q_PROPERTY(bool loadingShown READ loadingShown NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(QString unavailableActionText READ unavailableActionText NOTIFY changed)

    // The note card.
    Q_PROPERTY(bool showsConversionLine READ showsConversionLine NOTIFY changed)
    Q_PROPERTY(QString cardKind READ cardKind NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
    Q_PROPERTY(bool showsProfileChoice READ showsProfileChoice NOTIFY changed)
    Q_PROPERTY(QString profileKey READ profileKey NOTIFY changed)
    Q_PROPERTY(QStringList profileChoices READ profileChoices NOTIFY changed)
    // -1 while the current profile is none of the choices.
    Q_PROPERTY(int profileIndex READ profileIndex NOTIFY changed)
    Q_PROPERTY(QString historyWarning READ historyWarning NOTIFY changed)
    Q_PROPERTY(QString detailsText READ detailsText NOTIFY changed)
    Q_PROPERTY(bool showsImportReview READ showsImportReview NOTIFY changed)
    Q_PROPERTY(QString importReviewKey READ importReviewKey NOTIFY changed)
    Q_PROPERTY(np::ImportedPassageReviewModel *importReview READ importReview NOTIFY changed)
    Q_PROPERTY(np::DraftFieldListModel *fields READ fields CONSTANT)
    Q_PROPERTY(QString timeStatement READ timeStatement NOTIFY changed)
    Q_PROPERTY(QString mdmStatement READ mdmStatement NOTIFY changed)
    Q_PROPERTY(QString mdmCode READ mdmCode NOTIFY changed)
    Q_PROPERTY(bool showsSectionsToggle READ showsSectionsToggle NOTIFY changed)
    Q_PROPERTY(bool showAllSections READ showAllSections NOTIFY changed)
    Q_PROPERTY(QString missingItemsText READ missingItemsText NOTIFY changed)
    Q_PROPERTY(bool showsSignature READ showsSignature NOTIFY changed)
    Q_PROPERTY(np::SignaturePreviewModel *signature READ signature CONSTANT)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canReviewAndSign READ canReviewAndSign NOTIFY changed)
    Q_PROPERTY(bool leaving READ leaving NOTIFY changed)
    Q_PROPERTY(bool reviewing READ reviewing NOTIFY changed)

    // The exports card.
    Q_PROPERTY(bool showsExports READ showsExports NOTIFY changed)
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY changed)
    // A signed note's exchange panel, made again for each note version:
    // "exchange:" + note id + ":" + note version + ":" + revision id.
    Q_PROPERTY(bool showsExchange READ showsExchange NOTIFY changed)
    Q_PROPERTY(QString exchangeKey READ exchangeKey NOTIFY changed)

    // The comparison of a conflict.
    Q_PROPERTY(bool comparisonOpen READ comparisonOpen NOTIFY comparisonChanged)
    Q_PROPERTY(bool comparisonEditable READ comparisonEditable NOTIFY comparisonChanged)
    // Maps with "path", "label", "latestText", "unsavedText" and "known"
    // (the latest version still has the field), one per unsaved edit.
    Q_PROPERTY(QVariantList comparisonRows READ comparisonRows NOTIFY comparisonChanged)
    // Per row: -1 no choice yet, 0 the latest saved text, 1 the unsaved text.
    Q_PROPERTY(QVariantList comparisonChoices READ comparisonChoices NOTIFY comparisonChanged)
    Q_PROPERTY(bool comparisonCanConfirm READ comparisonCanConfirm NOTIFY comparisonChanged)

public:
    explicit CanonicalDraftWorkspaceScreenModel(QObject *parent = nullptr);
    ~CanonicalDraftWorkspaceScreenModel() override;

    QObject *controllerObject() const { return m_controller; }
    CanonicalDraftController *controller() const { return m_controller; }
    // Another controller forgets every editor and shows the default sections;
    // one without a document is loaded.
    void setController(QObject *controller);
    QObject *hostObject() const { return m_host; }
    void setHost(QObject *host);
    bool signaturePending() const { return m_signaturePending; }
    void setSignaturePending(bool pending);

    QString saveLabel() const;
    bool hasDocument() const { return document() != nullptr; }
    bool editable() const;
    bool isSigned() const;
    QString banner() const;
    QString recoveryText() const;
    QString recoveryActionText() const;
    bool loadingShown() const;
    QString unavailableText() const;
    QString unavailableActionText() const;
    bool showsConversionLine() const;
    QString cardKind() const;
    QString profileName() const;
    bool showsProfileChoice() const { return editable(); }
    QString profileKey() const;
    QStringList profileChoices() const;
    int profileIndex() const;
    QString historyWarning() const;
    QString detailsText() const;
    bool showsImportReview() const;
    QString importReviewKey() const;
    ImportedPassageReviewModel *importReview() const { return m_importReview; }
    DraftFieldListModel *fields() { return &m_fields; }
    QString timeStatement() const;
    QString mdmStatement() const;
    QString mdmCode() const;
    bool showsSectionsToggle() const;
    bool showAllSections() const { return m_showAllSections; }
    QString missingItemsText() const;
    bool showsSignature() const;
    SignaturePreviewModel *signature() { return &m_signature; }
    bool canUndo() const;
    bool canReviewAndSign() const;
    bool leaving() const { return m_leaving; }
    bool reviewing() const { return m_reviewing; }
    bool showsExports() const;
    bool previewEnabled() const;
    bool showsExchange() const;
    QString exchangeKey() const;

    bool comparisonOpen() const { return m_comparison.has_value(); }
    bool comparisonEditable() const;
    QVariantList comparisonRows() const;
    QVariantList comparisonChoices() const;
    bool comparisonCanConfirm() const;

    // The back button, the back shortcut and "Close note": leaves once
    // nothing is unsaved.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void reviewAndSign();
    Q_INVOKABLE void undo();
    // The recovery banner's button.
    Q_INVOKABLE void recover();
    // "Try again", or "Close note" once the session has ended.
    Q_INVOKABLE void unavailableAction();
    Q_INVOKABLE void chooseProfile(int index);
    Q_INVOKABLE void toggleSections();
    Q_INVOKABLE void preview();
    Q_INVOKABLE void resumePendingSignature();
    Q_INVOKABLE void openComparison();
    Q_INVOKABLE void chooseComparison(int row, bool unsaved);
    Q_INVOKABLE void confirmComparison();
    Q_INVOKABLE void cancelComparison();

    // The flows, for whoever wants to await them.
    QCoro::Task<void> leaveNow();
    QCoro::Task<void> reviewAndSignNow();
    QCoro::Task<void> compareNow();

signals:
    void changed();
    void controllerChanged();
    void comparisonChanged();

private:
    struct Comparison {
        CanonicalDraftWorkspace latest;
        CanonicalDraftController::FieldEdits edits;
        QList<int> choices;
    };
    // A choice among the available profiles: one per key, the first profile of it.
    struct ProfileChoice {
        QString key;
        QString display;
    };

    const CanonicalDraftWorkspace *document() const;
    DraftWorkspaceHost *host() const;
    QList<ProfileChoice> profiles() const;
    void draftChanged();
    void draftFieldsChanged(const QStringList &paths);
    void refreshRows();
    void refreshImportReview();
    void refreshSignature();
    QString fieldText(const QString &path) const;
    void showSnackBar(const QString &text) const;
    void setLeaving(bool leaving);
    void setReviewing(bool reviewing);

    QPointer<CanonicalDraftController> m_controller;
    QPointer<QObject> m_host;
    QMetaObject::Connection m_changedConnection;
    QMetaObject::Connection m_fieldsConnection;
    bool m_signaturePending = false;
    bool m_showAllSections = false;
    bool m_leaving = false;
    bool m_reviewing = false;
    DraftFieldListModel m_fields;
    SignaturePreviewModel m_signature;
    QPointer<ImportedPassageReviewModel> m_importReview;
    QString m_importReviewRevision;
    std::optional<Comparison> m_comparison;
};

} // namespace np
