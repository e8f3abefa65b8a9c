#pragma once

#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_workspace.h"
#include "app/workspace/import_disposition.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace np {

// What the review needs of the draft, each a small hook so the review can be
// wired to whichever controller holds it.
struct ImportReviewHooks {
    std::function<DraftSaveState()> saveState;
    // The clinical session of the draft ended.
    std::function<bool()> sessionInvalidated;
    // Hands the proposed field texts and the dispositions to the draft.
    std::function<void(const CanonicalDraftController::FieldEdits &,
                       const QList<CanonicalImportDisposition> &)>
        setImportMapping;
    // Whether the placements form a complete, valid resolution to save.
    std::function<bool()> canResolveImport;
    // Saves every placement as one operation.
    std::function<void()> resolveImported;
};

// The passages of a converted note still to be placed, and how the clinician
// places each: kept as written, revised or omitted, and into which clinical
// section. Every choice and keystroke hands the whole proposal to the draft;
// the draft decides whether it can be saved. The passages are fixed for the
// life of the review: a new revision of the draft gets a new review.
class ImportedPassageReviewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList dispositionLabels READ dispositionLabels CONSTANT)
    // Choices are accepted only while the draft is saved or waiting.
    Q_PROPERTY(bool editable READ editable NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)

public:
    static constexpr int maxRevisionLength = 65536;

    enum Role {
        PassageIdRole = Qt::UserRole + 1,
        TitleRole,
        RetainedTextRole,
        DispositionRole, // index into dispositionLabels
        RevisionTextRole,
        SectionIndexRole, // index into sectionLabels; -1 for none
        SectionLabelsRole,
        ShowsRetainedTextRole,
        ShowsOmissionNoticeRole,
        ShowsRevisionRole,
        ShowsSectionRole,
        EditableRole,
        DispositionLabelsRole,
    };

    explicit ImportedPassageReviewModel(QObject *parent = nullptr);
    ~ImportedPassageReviewModel() override;

    // Every hook answered by `controller`; once it is gone the review reads
    // as ended and hands nothing on. The placement's save is started, not awaited:
    // its outcome reaches the review through the controller's notifications.
    static ImportReviewHooks draftHooks(CanonicalDraftController &controller);

    // Starts the review of `document`'s passages.
    void start(const CanonicalDraftWorkspace &document, ImportReviewHooks hooks);
    // Calls draftChanged() on every change of `controller` until disposed.
    void follow(CanonicalDraftController *controller);
    // Stops following the draft and forgets every choice and revision.
    void dispose();
    // The draft changed: its save state, or the end of its session.
    void draftChanged();

    QStringList dispositionLabels() const;
    bool editable() const;
    bool canSave() const;

    // The proposal as last handed to the draft.
    const CanonicalDraftController::FieldEdits &proposedTexts() const { return m_proposedTexts; }
    const QList<CanonicalImportDisposition> &proposedDispositions() const { return m_proposedDispositions; }

    Q_INVOKABLE void chooseDisposition(int row, int dispositionIndex);
    Q_INVOKABLE void chooseSection(int row, int sectionIndex);
    Q_INVOKABLE void editRevision(int row, const QString &text);
    Q_INVOKABLE void save();

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void stateChanged();

private:
    struct Passage {
        CanonicalImportBlock block;
        // The document's fields among the passage's candidates, in the document's order.
        QStringList sectionPaths;
        QStringList sectionLabels;
        std::optional<ImportDisposition> disposition;
        std::optional<QString> sectionPath;
        QString revisionText;
    };

    ImportDisposition shownDisposition(const Passage &passage) const
    {
        return passage.disposition.value_or(ImportDisposition::retainAll);
    }
    void synchronise();
    void rowChanged(int row);

    QList<Passage> m_passages;
    QMetaObject::Connection m_listening;
    ImportReviewHooks m_hooks;
    CanonicalDraftController::FieldEdits m_proposedTexts;
    QList<CanonicalImportDisposition> m_proposedDispositions;
};

} // namespace np
