#pragma once

#include "app/encounters/note.h"
#include "app/patients/patient.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// What the card above a legacy note shows: its kind and setting, whose it
// is, and chips for when it was made and changed, its status and its
// encounter. Dates are written as the server gave them, in their own zone:
// a clinician reads the time the note carries, not a converted one.
class NoteMetadataHeaderModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A Note and a Patient; createdAt and updatedAt are date-times or
    // undefined.
    Q_PROPERTY(QVariant note READ note WRITE setNote NOTIFY headerChanged)
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY headerChanged)
    Q_PROPERTY(QVariant createdAt READ createdAt WRITE setCreatedAt NOTIFY headerChanged)
    Q_PROPERTY(QVariant updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY headerChanged)
    Q_PROPERTY(QString headline READ headline NOTIFY headerChanged)
    Q_PROPERTY(QString patientName READ patientName NOTIFY headerChanged)
    // Maps with "label", "icon" and "value", in the order shown.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY headerChanged)

public:
    explicit NoteMetadataHeaderModel(QObject *parent = nullptr);

    QVariant note() const { return QVariant::fromValue(m_note); }
    void setNote(const QVariant &note);
    QVariant patient() const { return QVariant::fromValue(m_patient); }
    void setPatient(const QVariant &patient);
    QVariant createdAt() const { return m_createdAt; }
    void setCreatedAt(const QVariant &createdAt);
    QVariant updatedAt() const { return m_updatedAt; }
    void setUpdatedAt(const QVariant &updatedAt);

    QString headline() const { return headlineFor(m_note); }
    QString patientName() const { return m_patient.name; }
    QVariantList chips() const;

    // "progress • OUTPATIENT": the intent as stored, the setting shouted.
    static QString headlineFor(const Note &note);
    static QVariantList chipsFor(const Note &note, const std::optional<QDateTime> &createdAt,
                                 const std::optional<QDateTime> &updatedAt);
    static QString formatDateTime(const QDateTime &time);

signals:
    void headerChanged();

private:
    Note m_note;
    Patient m_patient;
    QVariant m_createdAt;
    QVariant m_updatedAt;
};

} // namespace np
