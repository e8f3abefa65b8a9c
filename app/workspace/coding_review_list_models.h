#pragma once

#include "app/patients/keyed_list_model.h"
#include "app/workspace/coding_workspace.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace np {

// The subtitle of a family's tile: where its review stands, in a few words.
QString codingFamilyReviewLabel(const CodingFamilyReview &review);

// The family reviews of a record as a panel lists them: the E/M review
// shows only the CPT family cut to its E/M items; the general panel shows
// every family with the E/M items left out of the CPT one.
QList<CodingFamilyReview> codingReviewsShown(const CanonicalCodingWorkspace &record, bool emReview);

// The lines of one family's review list: per item its selection, its
// reopening, its candidates and its actions. An accepted code stands once,
// as the item's selection: the candidate it was accepted from is not
// offered for acceptance again while the selection stands on current
// evidence. Rows are keyed, so a record
// read again that left an item as it was changes nothing on screen.
class CodingReviewRowsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the coding family list")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        // "selection", "reopen", "candidate" or "actions".
        KindRole,
        ItemIdRole,
        CandidateIdRole,
        // "code · display" of a selection or a candidate.
        LineRole,
        // Under a selection: whether it still stands on its evidence.
        StatusRole,
        EvidenceRefsRole,
        // What a screen reader calls a candidate's acceptance: the code and
        // its text, since every candidate's button reads the same.
        AcceptNameRole,
        OpeningRole,
    };

    struct Row {
        QString key;
        QString kind;
        QString itemId;
        QString candidateId;
        QString line;
        QString status;
        QStringList evidenceRefs;
        QString acceptName;
        friend bool operator==(const Row &, const Row &) = default;
    };

    explicit CodingReviewRowsModel(QObject *parent = nullptr);

    static QList<Row> rowsOf(const CodingFamilyReview &review, bool itemOnly);
    void setRows(const QList<Row> &rows);
    const QList<Row> &rows() const { return m_rows.list(); }
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

protected:
    QString keyAt(int row) const override { return m_rows.at(row).key; }
    int openingRole() const override { return OpeningRole; }

private:
    KeyedRows<Row> m_rows;
};

// The family tiles of the review list, one per family review, each with
// the rows of its review in a model of its own that lives as long as the
// family's tile.
class CodingFamilyListModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the coding panel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        FamilyRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        NoSupportedCandidateRole,
        // The items are listed (an open review, or a family reviewed by item).
        ShowsItemsRole,
        // Only "Reopen review" is offered.
        ReopenOnlyRole,
        // The family's own options menu.
        FamilyOptionsRole,
        RowsRole,
        OpeningRole,
    };

    struct Tile {
        QString family;
        QString title;
        QString subtitle;
        bool noSupportedCandidate = false;
        bool showsItems = false;
        bool reopenOnly = false;
        bool familyOptions = false;
        friend bool operator==(const Tile &, const Tile &) = default;
    };

    explicit CodingFamilyListModel(QObject *parent = nullptr);

    // Lays the reviews over the tiles on screen; `cptTitle` names the CPT
    // family, which is reviewed item by item.
    void showReviews(const QList<CodingFamilyReview> &reviews, const QString &cptTitle);
    const QList<Tile> &tiles() const { return m_tiles.list(); }
    CodingReviewRowsModel *rowsOf(const QString &family) const { return m_rows.value(family); }
    int count() const { return int(m_tiles.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

protected:
    QString keyAt(int row) const override { return m_tiles.at(row).family; }
    int openingRole() const override { return OpeningRole; }

private:
    KeyedRows<Tile> m_tiles;
    QMap<QString, QPointer<CodingReviewRowsModel>> m_rows;
};

// The entries a catalog search found, keyed by reference and code.
class CodingCatalogResultsModel : public KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the catalog search")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { CodeRole = Qt::UserRole + 1, DisplayRole, OpeningRole };

    explicit CodingCatalogResultsModel(QObject *parent = nullptr);

    void setEntries(const QList<CodingCatalogEntry> &entries);
    const QList<CodingCatalogEntry> &entries() const { return m_entries.list(); }
    int count() const { return int(m_entries.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

protected:
    QString keyAt(int row) const override;
    int openingRole() const override { return OpeningRole; }

private:
    KeyedRows<CodingCatalogEntry> m_entries;
};

} // namespace np
