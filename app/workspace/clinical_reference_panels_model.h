#pragma once

#include "app/workspace/clinical_notes_list_model.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace np {

class ClinicalNoteContextController;
class PreviousClinicalNote;

// The "History" and "Previous notes" panels beside a note: the history of
// the patient's earlier signed notes gathered by category, and the notes
// themselves split into the clinician's own and the care team's. Read only;
// everything comes from one note context controller, whose first page the
// panels ask for when either is expanded.
class ClinicalReferencePanelsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Notes and history are shown only once a first page came and while the
    // context is still current.
    Q_PROPERTY(bool showsContent READ showsContent NOTIFY changed)
    // "none", "unavailable", "loading", "failed" or "earlier" (a next page).
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // Maps with "category", "title", "emptyText" and "entries" (maps with
    // "category", "dateText" and "text"), in the categories' order.
    Q_PROPERTY(QVariantList historySections READ historySections NOTIFY changed)
    Q_PROPERTY(np::ClinicalNotesListModel *myNotes READ myNotes CONSTANT)
    Q_PROPERTY(np::ClinicalNotesListModel *teamNotes READ teamNotes CONSTANT)
    // Empty while the group has notes.
    Q_PROPERTY(QString myNotesEmptyText READ myNotesEmptyText NOTIFY changed)
    Q_PROPERTY(QString teamNotesEmptyText READ teamNotesEmptyText NOTIFY changed)

public:
    // One history text, dated by the newest loaded note that recorded it.
    struct HistoryEntry {
        QString text;
        QDateTime documentedAt;
        friend bool operator==(const HistoryEntry &, const HistoryEntry &) = default;
    };

    explicit ClinicalReferencePanelsModel(QObject *parent = nullptr);
    ~ClinicalReferencePanelsModel() override;

    // The panels follow `controller` from now on; none shows nothing.
    void setController(std::shared_ptr<ClinicalNoteContextController> controller);

    // A category's entries over notes given newest first: each text once.
    static QList<HistoryEntry> historyEntries(const QList<PreviousClinicalNote> &notes, QStringView category);

    bool showsContent() const { return m_showsContent; }
    QString status() const;
    QString statusText() const;
    QVariantList historySections() const { return m_history; }
    ClinicalNotesListModel *myNotes() { return &m_myNotes; }
    ClinicalNotesListModel *teamNotes() { return &m_teamNotes; }
    QString myNotesEmptyText() const { return emptyGroupText(m_myNotes); }
    QString teamNotesEmptyText() const { return emptyGroupText(m_teamNotes); }

    // A panel was expanded (true) or collapsed: the first expansion loads.
    Q_INVOKABLE void panelExpanded(bool expanded);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void loadEarlier();

signals:
    void changed();

private:
    void refresh();
    QString emptyGroupText(const ClinicalNotesListModel &group) const;
    bool hasNextPage() const;

    std::shared_ptr<ClinicalNoteContextController> m_controller;
    QMetaObject::Connection m_listening;
    bool m_showsContent = false;
    QVariantList m_history;
    ClinicalNotesListModel m_myNotes;
    ClinicalNotesListModel m_teamNotes;
};

} // namespace np
