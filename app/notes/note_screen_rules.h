#pragma once

#include "app/encounters/note.h"
#include "app/patients/patient.h"

#include <QString>
#include <QVariantList>

namespace np {

// What the legacy note screen derives from the note alone: whether it is
// still editable, whether it may go to an EHR, its title and its export
// menu. Kept apart from the screen so every rule is one call to test.
class NoteScreenRules {
public:
    NoteScreenRules() = delete;

    // Signed, final, finalized or amended, in any case, blanks around
    // ignored: no longer edited here.
    static bool isFinalizedStatus(const QString &status);
    // Final, finalized or amended: a merely signed note has not passed its
    // post-sign work and is not pushed.
    static bool isPushEligibleStatus(const QString &status);
    // "progress • OUTPATIENT - Ada Example".
    static QString title(const Note &note, const Patient &patient);

    // The export sheet's rows in order: maps with "value", "label" and
    // "icon"; a divider is a row whose "value" is empty.
    static QVariantList exportMenuItems();
    // "export_pdf" gives pdf, "share_pdf" gives pdf.
    static QString formatOfMenuValue(const QString &value);
    static bool isShareMenuValue(const QString &value);
};

} // namespace np
