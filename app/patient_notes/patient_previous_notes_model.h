#pragma once

#include "app/patient_notes/patient_notes_documents.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// A list model whose rows carry a key and that follows a new list by
// removing, moving and inserting rows rather than resetting: the delegates
// of rows that stay (and the keyboard focus on them) survive every change.
class KeyedRowsModel : public QAbstractListModel {
protected:
    using QAbstractListModel::QAbstractListModel;

    // Row has `key` and equality; `rows` becomes `next`.
    template<typename Row>
    void syncRows(QList<Row> &rows, const QList<Row> &next);
};

// The note tiles of one list of the previous-notes panel, in display order.
class PatientNoteTilesModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the previous-notes panel's model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        NoteIdRole = Qt::UserRole + 1,
        TitleRole,
        DateTextRole,
        AuthorLineRole,
        StatusLabelRole,
        EnteredInErrorRole,
        SelectedRole,
    };

    struct Tile {
        QString key; // the note id
        QString title;
        QString dateText;
        QString authorLine;
        QString statusLabel;
        bool enteredInError = false;
        bool selected = false;

        bool operator==(const Tile &other) const = default;
    };

    explicit PatientNoteTilesModel(QObject *parent = nullptr);

    int count() const { return static_cast<int>(m_tiles.size()); }
    const QList<Tile> &tiles() const { return m_tiles; }
    void setTiles(const QList<Tile> &tiles);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<Tile> m_tiles;
};

// The other clinicians' groups of the panel in author mode, each with its
// own tiles.
class PatientNoteAuthorGroupsModel : public KeyedRowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the previous-notes panel's model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        GroupKeyRole = Qt::UserRole + 1,
        TitleRole,
        StorageKeyRole,
        TilesRole,
    };

    struct Group {
        QString key;   // the author id, or "unidentified-" and the note id
        QString title; // the author label of the group's first note
        QList<PatientNoteTilesModel::Tile> tiles;
    };

    explicit PatientNoteAuthorGroupsModel(QObject *parent = nullptr);

    int count() const { return static_cast<int>(m_rows.size()); }
    // Keys in display order.
    QStringList keys() const;
    PatientNoteTilesModel *tilesOf(const QString &key) const { return m_tiles.value(key); }
    void setGroups(const QList<Group> &groups);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    struct Row {
        QString key;
        QString title;
        bool operator==(const Row &other) const = default;
    };
    QList<Row> m_rows;
    QHash<QString, PatientNoteTilesModel *> m_tiles;
};

// What the previous-notes panel lists: the loaded notes newest first, as
// one list by date, and as the clinician's own notes and one group per
// other author. It also keeps which sections are open, so a section keeps
// its state while the lists change under it.
class PatientPreviousNotesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the notes workspace screen's model")
    Q_PROPERTY(np::PatientNoteTilesModel *dateTiles READ dateTiles CONSTANT)
    Q_PROPERTY(np::PatientNoteTilesModel *mineTiles READ mineTiles CONSTANT)
    Q_PROPERTY(np::PatientNoteAuthorGroupsModel *authorGroups READ authorGroups CONSTANT)
    Q_PROPERTY(int noteCount READ noteCount NOTIFY notesChanged)
    Q_PROPERTY(int expansionRevision READ expansionRevision NOTIFY expansionChanged)

public:
    static constexpr const char *mineSectionKey = "patient-notes-mine";
    static constexpr const char *teamSectionKey = "patient-notes-team";
    static constexpr const char *authorSectionPrefix = "patient-note-author-";
    static constexpr const char *unidentifiedGroupPrefix = "unidentified-";

    explicit PatientPreviousNotesModel(QObject *parent = nullptr);

    PatientNoteTilesModel *dateTiles() const { return m_dateTiles; }
    PatientNoteTilesModel *mineTiles() const { return m_mineTiles; }
    PatientNoteAuthorGroupsModel *authorGroups() const { return m_authorGroups; }
    int noteCount() const { return m_noteCount; }

    // The notes in any order; the selected one is drawn as such.
    void setNotes(const QList<PatientNoteListItem> &notes, const std::optional<QString> &selectedNoteId);

    // Sections are open unless closed, except an author's, which starts closed.
    Q_INVOKABLE bool isExpanded(const QString &storageKey) const;
    Q_INVOKABLE void setExpanded(const QString &storageKey, bool expanded);
    int expansionRevision() const { return m_expansionRevision; }

    // "Tue, Mar 4" in local time, or "Date unavailable".
    static QString dateText(const std::optional<QDateTime> &documentedAt);

signals:
    void notesChanged();
    void expansionChanged();

private:
    PatientNoteTilesModel *m_dateTiles;
    PatientNoteTilesModel *m_mineTiles;
    PatientNoteAuthorGroupsModel *m_authorGroups;
    int m_noteCount = 0;
    QHash<QString, bool> m_expanded;
    int m_expansionRevision = 0;
};

} // namespace np
