/*
 * Holds a row for each passage to be placed and turns the clinician's choices into a proposal for
 * the draft. start() fills the rows and stores the hooks; follow() has draftChanged() run when the
 * controller changes. An accepted choice or edit changes its row, announces it and ends in
 * synchronise(), which rebuilds the proposal from all the rows and hands it on. Whether it can be
 * saved is asked back through the hooks, so no rule about completeness is kept here.
 */
#include "app/workspace/imported_passage_review_model.h"

#include "foundation/spawn.h"

#include <QPointer>

#include <array>

namespace np {

namespace {

// This order gives an index its meaning in dispositionLabels(), DispositionRole and
// chooseDisposition(): 0 keeps, 1 revises, 2 omits.
constexpr std::array<ImportDisposition, 3> kDispositions{
    ImportDisposition::retainAll, ImportDisposition::clinicianRewrite, ImportDisposition::deliberateOmission};

int dispositionIndex(ImportDisposition disposition)
{
    return int(std::find(kDispositions.begin(), kDispositions.end(), disposition) - kDispositions.begin());
}

} // namespace

ImportedPassageReviewModel::ImportedPassageReviewModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ImportedPassageReviewModel::~ImportedPassageReviewModel()
{
    disconnect(m_listening);
}

ImportReviewHooks ImportedPassageReviewModel::draftHooks(CanonicalDraftController &controller)
{
    // The hooks share a guarded pointer that turns null when the controller is destroyed. The save
    // state then reads as failed, which makes editable() false.
    const QPointer<CanonicalDraftController> draft(&controller);
    ImportReviewHooks hooks;
    hooks.saveState = [draft] { return draft ? draft->saveState() : DraftSaveState::failed; };
    hooks.sessionInvalidated = [draft] { return !draft || draft->isSessionInvalidated(); };
    hooks.setImportMapping = [draft](const CanonicalDraftController::FieldEdits &edits,
                                     const QList<CanonicalImportDisposition> &dispositions) {
        if (draft)
            draft->setImportMapping(edits, dispositions);
    };
    hooks.canResolveImport = [draft] { return draft && draft->canResolveImport(); };
    hooks.resolveImported = [draft] {
        if (draft)
            spawn([draft] { return draft->resolveImported(); });
    };
    return hooks;
}

void ImportedPassageReviewModel::follow(CanonicalDraftController *controller)
{
    // The old connection goes first, or following twice would run draftChanged() twice for one
    // change. A null controller just ends the following.
    disconnect(m_listening);
    if (controller)
        m_listening = connect(controller, &CanonicalDraftController::changed, this,
                              &ImportedPassageReviewModel::draftChanged);
}

void ImportedPassageReviewModel::start(const CanonicalDraftWorkspace &document, ImportReviewHooks hooks)
{
    beginResetModel();
    m_passages.clear();
    if (document.importReview()) {
        for (const auto &block : document.importReview()->blocks()) {
            // The revision starts as the passage's own text, so choosing to revise opens that text
            // for editing rather than an empty field.
            Passage passage{block, {}, {}, std::nullopt, std::nullopt, block.text};
            // Walking the document's fields puts the sections in its order and drops candidates it
            // has no field for: with fields A, B, C and candidates C, A, X the row offers A, C.
            // Paths and labels grow together, so one index serves both.
            for (const auto &field : document.fields()) {
                if (block.fieldPaths.contains(field.path)) {
                    passage.sectionPaths << field.path;
                    passage.sectionLabels << field.label;
                }
            }
            m_passages.append(std::move(passage));
        }
    }
    m_hooks = std::move(hooks);
    m_proposedTexts.clear();
    m_proposedDispositions.clear();
    endResetModel();
    emit stateChanged();
}

void ImportedPassageReviewModel::dispose()
{
    disconnect(m_listening);
    // With the hooks empty, editable() and canSave() are false, so later calls from the screen
    // change nothing.
    m_hooks = {};
    beginResetModel();
    m_passages.clear();
    endResetModel();
    emit stateChanged();
}

QStringList ImportedPassageReviewModel::dispositionLabels() const
{
    QStringList labels;
    for (const auto disposition : kDispositions)
        labels << importDispositionLabel(disposition);
    return labels;
}

bool ImportedPassageReviewModel::editable() const
{
    // Calling an empty std::function throws, and the hooks are empty before start() and after
    // dispose().
    if (!m_hooks.saveState)
        return false;
    const DraftSaveState state = m_hooks.saveState();
    return state == DraftSaveState::saved || state == DraftSaveState::waiting;
}

bool ImportedPassageReviewModel::canSave() const
{
    return m_hooks.canResolveImport && m_hooks.canResolveImport();
}

void ImportedPassageReviewModel::draftChanged()
{
    // A session that ended takes the clinician's words and choices with it.
    if (m_hooks.sessionInvalidated && m_hooks.sessionInvalidated()) {
        for (int row = 0; row < int(m_passages.size()); ++row) {
            Passage &passage = m_passages[row];
            // Rows already blank are skipped, so further notifications after the session's end do
            // not announce them again.
            if (passage.revisionText.isEmpty() && !passage.disposition && !passage.sectionPath)
                continue;
            passage.revisionText.clear();
            passage.disposition.reset();
            passage.sectionPath.reset();
            rowChanged(row);
        }
    }
    // Whether the rows take input follows the draft's save state.
    if (!m_passages.isEmpty())
        emit dataChanged(index(0), index(int(m_passages.size()) - 1), {EditableRole});
    emit stateChanged();
}

void ImportedPassageReviewModel::chooseDisposition(int row, int index)
{
    if (!editable() || row < 0 || row >= int(m_passages.size()) || index < 0
        || index >= int(kDispositions.size()))
        return;
    m_passages[row].disposition = kDispositions[std::size_t(index)];
    rowChanged(row);
    synchronise();
}

void ImportedPassageReviewModel::chooseSection(int row, int index)
{
    if (!editable() || row < 0 || row >= int(m_passages.size()))
        return;
    Passage &passage = m_passages[row];
    // No value chosen is no choice: the last section stays.
    if (index < 0 || index >= int(passage.sectionPaths.size()))
        return;
    passage.sectionPath = passage.sectionPaths[index];
    rowChanged(row);
    synchronise();
}

void ImportedPassageReviewModel::editRevision(int row, const QString &text)
{
    if (!editable() || row < 0 || row >= int(m_passages.size()))
        return;
    // Cut before comparing: a paste of 70000 characters keeps the first 65536, and typing more at
    // its end then counts as no change and hands nothing on.
    const QString kept = text.left(maxRevisionLength);
    if (kept == m_passages[row].revisionText)
        return;
    m_passages[row].revisionText = kept;
    rowChanged(row);
    synchronise();
}

void ImportedPassageReviewModel::save()
{
    // Asked again at the moment of saving, since the state the button was last drawn with may have
    // passed.
    if (canSave() && m_hooks.resolveImported)
        m_hooks.resolveImported();
}

void ImportedPassageReviewModel::synchronise()
{
    CanonicalDraftController::FieldEdits texts;
    QList<CanonicalImportDisposition> dispositions;
    // Passages sent to the same section are joined in row order with a blank line between them:
    // "A" and "B" become "A\n\nB" under one path. Sections stand in the order of their first use.
    const auto appendText = [&texts](const QString &path, const QString &text) {
        for (auto &[existing, joined] : texts) {
            if (existing == path) {
                joined += QStringLiteral("\n\n") + text;
                return;
            }
        }
        texts.append({path, text});
    };
    for (const auto &passage : m_passages) {
        const ImportDisposition shown = shownDisposition(passage);
        // An omitted passage contributes no text and no path, even if a section was chosen before.
        // The row still remembers that section, so going back to keeping or revising restores it.
        if (shown == ImportDisposition::deliberateOmission) {
            dispositions.append(CanonicalImportDisposition(passage.block.id, shown, {}));
        } else if (passage.sectionPath) {
            // A section alone is enough: without a chosen disposition the passage counts as kept
            // and its original text is used. A passage with neither choice adds nothing to the
            // proposal.
            appendText(*passage.sectionPath, shown == ImportDisposition::clinicianRewrite
                                                 ? passage.revisionText
                                                 : passage.block.text);
            dispositions.append(CanonicalImportDisposition(passage.block.id, shown, {*passage.sectionPath}));
        } else if (passage.disposition) {
            // Chosen how but not where: the draft keeps the save disabled.
            dispositions.append(CanonicalImportDisposition(passage.block.id, shown, {}));
        }
    }
    // Stored before the hook runs, so anything that reads the proposal during the call gets the
    // new one.
    m_proposedTexts = texts;
    m_proposedDispositions = dispositions;
    if (m_hooks.setImportMapping)
        m_hooks.setImportMapping(texts, dispositions);
    emit stateChanged();
}

void ImportedPassageReviewModel::rowChanged(int row)
{
    // No roles are named, which tells views that any may have changed; a new disposition also
    // switches the Shows roles.
    emit dataChanged(index(row), index(row));
}

int ImportedPassageReviewModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, itself a row, has no children.
    return parent.isValid() ? 0 : int(m_passages.size());
}

QVariant ImportedPassageReviewModel::data(const QModelIndex &index, int role) const
{
    // Also refuses an index of another model or past the last row, which keeps the lookup below in
    // range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Passage &passage = m_passages[index.row()];
    const ImportDisposition shown = shownDisposition(passage);
    switch (role) {
    case PassageIdRole:
        return passage.block.id;
    case TitleRole:
        return passage.block.title;
    case RetainedTextRole:
        return passage.block.text;
    case DispositionRole:
        return dispositionIndex(shown);
    case RevisionTextRole:
        return passage.revisionText;
    case SectionIndexRole:
        // The position is looked up among this row's own sections, so the same path can have
        // different indexes in two rows.
        return passage.sectionPath ? int(passage.sectionPaths.indexOf(*passage.sectionPath)) : -1;
    case SectionLabelsRole:
        return passage.sectionLabels;
    case ShowsRetainedTextRole:
        return shown != ImportDisposition::clinicianRewrite;
    case ShowsOmissionNoticeRole:
        return shown == ImportDisposition::deliberateOmission;
    case ShowsRevisionRole:
        return shown == ImportDisposition::clinicianRewrite;
    case ShowsSectionRole:
        return shown != ImportDisposition::deliberateOmission;
    case EditableRole:
        return editable();
    case DispositionLabelsRole:
        return dispositionLabels();
    default:
        return {};
    }
}

QHash<int, QByteArray> ImportedPassageReviewModel::roleNames() const
{
    // Delegates reach the values by these names; a new role needs an entry here and a case in
    // data().
    return {{PassageIdRole, "passageId"},
            {TitleRole, "title"},
            {RetainedTextRole, "retainedText"},
            {DispositionRole, "disposition"},
            {RevisionTextRole, "revisionText"},
            {SectionIndexRole, "sectionIndex"},
            {SectionLabelsRole, "sectionLabels"},
            {ShowsRetainedTextRole, "showsRetainedText"},
            {ShowsOmissionNoticeRole, "showsOmissionNotice"},
            {ShowsRevisionRole, "showsRevision"},
            {ShowsSectionRole, "showsSection"},
            {EditableRole, "editable"},
            {DispositionLabelsRole, "dispositionLabels"}};
}

} // namespace np
