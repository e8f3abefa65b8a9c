#pragma once

#include <QMetaType>
#include <QString>

namespace np {

// Names the exact dictation draft that a page should reopen.
class DictationDraftOpenBinding {
    Q_GADGET
    Q_PROPERTY(QString noteId MEMBER noteId)
    Q_PROPERTY(qint64 version MEMBER version)

public:
    QString noteId;
    qint64 version = 0;

    bool operator==(const DictationDraftOpenBinding &other) const;
};

} // namespace np
