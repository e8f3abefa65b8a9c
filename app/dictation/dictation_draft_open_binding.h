#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// Names the exact dictation draft that a page should reopen: the draft note
// and the version the clinician picked. The server recovers that draft only
// while it still stands at this version, so an edit made elsewhere meanwhile
// is never silently continued.
class DictationDraftOpenBinding {
    Q_GADGET
    Q_PROPERTY(QString noteId READ noteId CONSTANT)
    Q_PROPERTY(qint64 version READ version CONSTANT)

public:
    // The largest version that survives the trip through a JSON number.
    static constexpr qint64 maxVersion = 9'007'199'254'740'991;

    // Holds no draft. It exists because Qt's value types need a default
    // constructor; every binding a screen passes on comes from the checked
    // constructor below.
    DictationDraftOpenBinding() = default;
    // Throws std::invalid_argument when the id is blank or carries blanks
    // around it (it is not repaired: a padded id names some other note), or
    // the version is outside 1 to 2^53 - 1.
    DictationDraftOpenBinding(QString noteId, qint64 version);

    const QString &noteId() const { return m_noteId; }
    qint64 version() const { return m_version; }

    bool operator==(const DictationDraftOpenBinding &other) const;

private:
    QString m_noteId;
    qint64 m_version = 0;
};

} // namespace np
