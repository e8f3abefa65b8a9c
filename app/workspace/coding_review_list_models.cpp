/*
 * Decides what the coding review shows and keeps it in Qt list models that are updated by key.
 * codingReviewsShown picks the families and items for a view; showReviews makes a tile of each
 * review and passes the rows from rowsOf to a row model held per family, which the tile then
 * offers through a role. The catalog results model stands apart and lists entries without repeats.
 * All three models give syncRows the new list with a key function, and emit countChanged when the
 * length differs.
 */
#include "app/workspace/coding_review_list_models.h"

#include <QSet>

namespace np {

namespace {

// Items are told apart by these two exact ids; a CPT item with another id is treated as not E/M.
const QString kOfficeEm = QStringLiteral("cpt.office-em");
const QString kEmergencyEm = QStringLiteral("cpt.emergency-em");

bool isEmItem(const CodingReviewItem &item)
{
    return item.id == kOfficeEm || item.id == kEmergencyEm;
}

QString lineOf(const CodingCatalogEntry &entry)
{
    return entry.code + QStringLiteral(" · ") + entry.display;
}

// The candidate is the code the item's current selection already holds.
bool isAcceptedAsSelected(const CodingReviewItem &item, const SupportedCodeCandidate &candidate)
{
    // Reference version and display are left out of the comparison, so the same code from another
    // version still counts as the one selected. The selection is tested first because the later
    // terms dereference it.
    return item.selection && item.validity == u"current" && candidate.catalog.family == item.selection->family
           && candidate.catalog.code == item.selection->code;
}

} // namespace

// The order of the tests is the precedence of the labels. A closed review ignores its status,
// supported evidence outranks an acceptance, and an acceptance outranks a failed or pending
// status. "Review later" comes after the statuses, so a pending family put off for later still
// reads as in progress.
QString codingFamilyReviewLabel(const CodingFamilyReview &review)
{
    if (review.isClosed()) {
        if (review.disposition == u"not_applicable")
            return QObject::tr("Not applicable — no further review");
        if (review.disposition == u"rejected")
            return QObject::tr("Suggestion rejected");
        // A closed review with any other disposition is described as left blank.
        return QObject::tr("Leave blank — no further review");
    }
    if (review.hasSupportedReview())
        return QObject::tr("Review supporting evidence");
    if (review.disposition == u"accepted")
        return QObject::tr("Accepted by you");
    if (review.status == u"unavailable")
        return review.reason == u"service_date_required" ? QObject::tr("Date of service needed")
                                                         : QObject::tr("Coding suggestions unavailable");
    if (review.status == u"failed")
        return QObject::tr("Suggestions could not finish");
    if (review.status == u"pending")
        return QObject::tr("Coding in progress");
    if (review.status == u"not_requested")
        return QObject::tr("Not assessed yet");
    if (review.disposition == u"review_later")
        return QObject::tr("Review later");
    return QObject::tr("Ready to review");
}

// Splits the record between two views that together cover each item once. With CPT items
// cpt.office-em and x, emReview gives the CPT review with the first item alone; without it, the
// other families appear whole and CPT holds x.
QList<CodingFamilyReview> codingReviewsShown(const CanonicalCodingWorkspace &record, bool emReview)
{
    QList<CodingFamilyReview> shown;
    for (const CodingFamilyReview &review : record.families) {
        if (review.family != CodeFamily::cpt) {
            if (!emReview)
                shown << review;
            continue;
        }
        // A copy is cut down so the record stays as it was. Disposition and status remain those of
        // the whole family, and the review is shown even if no item is left in it.
        CodingFamilyReview cut = review;
        cut.items.clear();
        for (const CodingReviewItem &item : review.items) {
            if (isEmItem(item) == emReview)
                cut.items << item;
        }
        shown << cut;
    }
    return shown;
}

// --- The rows of one family ---------------------------------------------------------

CodingReviewRowsModel::CodingReviewRowsModel(QObject *parent)
    : KeyedListModel(parent)
{
}

// Lists each item as its selection if it has one, then either a single reopen row or the
// candidates on offer followed by an actions row. An open item "a" with a selection and another
// candidate "c1" gives the keys a/selection, a/candidate/c1 and a/actions. Keys are built from
// ids, not positions, so a row keeps its key when others come or go.
QList<CodingReviewRowsModel::Row> CodingReviewRowsModel::rowsOf(const CodingFamilyReview &review,
                                                                bool itemOnly)
{
    QList<Row> rows;
    // A closed family shows no rows unless its items are decided one by one, as itemOnly says.
    if (review.isClosed() && !itemOnly)
        return rows;
    for (const CodingReviewItem &item : review.items) {
        const QString prefix = item.id + QLatin1Char('/');
        if (item.selection) {
            rows << Row{prefix + QStringLiteral("selection"),
                        QStringLiteral("selection"),
                        item.id,
                        {},
                        lineOf(*item.selection),
                        item.validity == u"current" ? QObject::tr("Accepted by you")
                                                    : QObject::tr("Evidence changed — review this selection"),
                        item.evidenceRefs,
                        {}};
        }
        // A closed item offers nothing but reopening, so its candidates and actions are skipped.
        if (item.isClosed()) {
            rows << Row{
                prefix + QStringLiteral("reopen"), QStringLiteral("reopen"), item.id, {}, {}, {}, {}, {}};
            continue;
        }
        for (const SupportedCodeCandidate &candidate : item.candidates) {
            // Accepting it again would change nothing; a selection whose
            // evidence changed keeps it on offer, to be confirmed anew.
            if (isAcceptedAsSelected(item, candidate))
                continue;
            // The two-argument form of arg fills both places in one pass, so a "%2" inside the
            // code text would not be replaced by the display text.
            rows << Row{prefix + QStringLiteral("candidate/") + candidate.id,
                        QStringLiteral("candidate"),
                        item.id,
                        candidate.id,
                        lineOf(candidate.catalog),
                        {},
                        candidate.evidenceRefs,
                        QObject::tr("Accept %1, %2").arg(candidate.catalog.code, candidate.catalog.display)};
        }
        // Added even when no candidate is on offer, so an open item can still be acted on.
        rows << Row{
            prefix + QStringLiteral("actions"), QStringLiteral("actions"), item.id, {}, {}, {}, {}, {}};
    }
    return rows;
}

void CodingReviewRowsModel::setRows(const QList<Row> &rows)
{
    // An unchanged list leaves the model untouched and emits nothing.
    if (rows == m_rows.list())
        return;
    // The length is taken before the sync, as it cannot be recovered afterwards. Replacing one row
    // by another keeps the count, so countChanged stays silent.
    const int before = count();
    syncRows(m_rows, rows, [](const Row &row) { return row.key; });
    if (count() != before)
        emit countChanged();
}

int CodingReviewRowsModel::rowCount(const QModelIndex &parent) const
{
    // A row has no children, so a valid parent must report zero; otherwise a view could take the
    // flat list for a tree.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CodingReviewRowsModel::data(const QModelIndex &index, int role) const
{
    // Invalid, foreign or out-of-range indexes end here, before the row number is used to reach
    // into the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KeyRole:
        return row.key;
    case KindRole:
        return row.kind;
    case ItemIdRole:
        return row.itemId;
    case CandidateIdRole:
        return row.candidateId;
    case LineRole:
        return row.line;
    case StatusRole:
        return row.status;
    case EvidenceRefsRole:
        return row.evidenceRefs;
    case AcceptNameRole:
        return row.acceptName;
    case OpeningRole:
        return isOpening(row.key);
    default:
        return {};
    }
}

QHash<int, QByteArray> CodingReviewRowsModel::roleNames() const
{
    // Delegates bind to these strings, so renaming one breaks them without a compile error.
    return {{KeyRole, "rowKey"},
            {KindRole, "kind"},
            {ItemIdRole, "itemId"},
            {CandidateIdRole, "candidateId"},
            {LineRole, "line"},
            {StatusRole, "status"},
            {EvidenceRefsRole, "evidenceRefs"},
            {AcceptNameRole, "acceptName"}};
}

// --- The family tiles ----------------------------------------------------------------

CodingFamilyListModel::CodingFamilyListModel(QObject *parent)
    : KeyedListModel(parent)
{
}

// Works in a fixed order: build tiles and rows, fill the row models, sync the tiles, then drop the
// models of families no longer shown. Tiles do not contain their rows, so a change in rows alone
// reaches the view through the row model.
void CodingFamilyListModel::showReviews(const QList<CodingFamilyReview> &reviews, const QString &cptTitle)
{
    QList<Tile> tiles;
    QMap<QString, QList<CodingReviewRowsModel::Row>> rows;
    for (const CodingFamilyReview &review : reviews) {
        // CPT lists its items even once its review is closed: E/M levels are
        // decided one by one.
        const bool itemOnly = review.family == CodeFamily::cpt;
        Tile tile;
        tile.family = QString::fromLatin1(codeFamilyName(review.family));
        tile.title = itemOnly ? cptTitle : codeFamilyLabel(review.family);
        tile.subtitle = codingFamilyReviewLabel(review);
        tile.noSupportedCandidate = review.dispositionOrigin == u"no_supported_candidate";
        // The three flags follow from closed and itemOnly. An open non-CPT family shows items and
        // family options; a closed one can just be reopened; CPT shows items in both states and
        // never has family options.
        tile.showsItems = !review.isClosed() || itemOnly;
        tile.reopenOnly = !tile.showsItems;
        tile.familyOptions = tile.showsItems && !itemOnly;
        rows.insert(tile.family, CodingReviewRowsModel::rowsOf(review, itemOnly));
        tiles << tile;
    }
    // A tile's rows are filled before the tile is shown and kept after it goes,
    // until the view has let go of it.
    for (auto wanted = rows.cbegin(); wanted != rows.cend(); ++wanted) {
        // Looking up a new family inserts a null pointer, which is then filled. QPointer also
        // turns null if the model was destroyed elsewhere, so that case gets a fresh one too.
        QPointer<CodingReviewRowsModel> &model = m_rows[wanted.key()];
        if (!model)
            model = new CodingReviewRowsModel(this);
        // An existing model is refilled, not replaced, so a view that holds it keeps a valid
        // pointer.
        model->setRows(wanted.value());
    }
    const int before = count();
    syncRows(m_tiles, tiles, [](const Tile &tile) { return tile.family; });
    for (auto held = m_rows.begin(); held != m_rows.end();) {
        if (rows.contains(held.key())) {
            ++held;
            continue;
        }
        // Deletion waits for the event loop, since the view may still be using the model in this
        // call. The entry leaves the map at once, so a family that returns gets a new model.
        if (held.value())
            held.value()->deleteLater();
        // erase returns the next entry, which is why this branch does not advance the iterator
        // itself.
        held = m_rows.erase(held);
    }
    if (count() != before)
        emit countChanged();
}

int CodingFamilyListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tiles.size());
}

QVariant CodingFamilyListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Tile &tile = m_tiles.at(index.row());
    switch (role) {
    case FamilyRole:
        return tile.family;
    case TitleRole:
        return tile.title;
    case SubtitleRole:
        return tile.subtitle;
    case NoSupportedCandidateRole:
        return tile.noSupportedCandidate;
    case ShowsItemsRole:
        return tile.showsItems;
    case ReopenOnlyRole:
        return tile.reopenOnly;
    case FamilyOptionsRole:
        return tile.familyOptions;
    case RowsRole:
        // value() does not insert, so an unknown family gives a null pointer. The model handed out
        // stays owned by this one.
        return QVariant::fromValue(m_rows.value(tile.family).data());
    case OpeningRole:
        return isOpening(tile.family);
    default:
        return {};
    }
}

QHash<int, QByteArray> CodingFamilyListModel::roleNames() const
{
    return {{FamilyRole, "family"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {NoSupportedCandidateRole, "noSupportedCandidate"},
            {ShowsItemsRole, "showsItems"},
            {ReopenOnlyRole, "reopenOnly"},
            {FamilyOptionsRole, "familyOptions"},
            {RowsRole, "rows"}};
}

// --- Catalog results --------------------------------------------------------------

CodingCatalogResultsModel::CodingCatalogResultsModel(QObject *parent)
    : KeyedListModel(parent)
{
}

namespace {

// Identifies an entry by reference, version and code, as in ref/2/A1. The same code in two
// versions makes two rows, while entries that differ just in display text count as one.
QString catalogKey(const CodingCatalogEntry &entry)
{
    return entry.referenceId + QLatin1Char('/') + entry.referenceVersion + QLatin1Char('/') + entry.code;
}

} // namespace

void CodingCatalogResultsModel::setEntries(const QList<CodingCatalogEntry> &entries)
{
    // A reply that names one code twice shows it once.
    QList<CodingCatalogEntry> unique;
    QSet<QString> seen;
    seen.reserve(entries.size());
    for (const CodingCatalogEntry &entry : entries) {
        // A set that did not grow already held the key. The first entry with a key is the one
        // kept, and the order of the reply is preserved.
        const qsizetype before = seen.size();
        seen.insert(catalogKey(entry));
        if (seen.size() != before)
            unique << entry;
    }
    const int before = count();
    // Uses the same key as the filter above, so no two rows passed on share one.
    syncRows(m_entries, unique, catalogKey);
    if (count() != before)
        emit countChanged();
}

QString CodingCatalogResultsModel::keyAt(int row) const
{
    // The row must lie within the current list; callers have to check it against the count.
    return catalogKey(m_entries.at(row));
}

int CodingCatalogResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant CodingCatalogResultsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const CodingCatalogEntry &entry = m_entries.at(index.row());
    switch (role) {
    case CodeRole:
        return entry.code;
    case DisplayRole:
        return entry.display;
    case OpeningRole:
        // The key is rebuilt from the entry on each request, as entries do not store it.
        return isOpening(catalogKey(entry));
    default:
        return {};
    }
}

QHash<int, QByteArray> CodingCatalogResultsModel::roleNames() const
{
    return {{CodeRole, "code"}, {DisplayRole, "displayText"}};
}

} // namespace np
