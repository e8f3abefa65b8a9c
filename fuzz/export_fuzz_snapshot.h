#pragma once

#include "app/workspace/export_snapshot.h"

namespace np::fuzzing {

// The note version the export and exchange seeds were written for (the
// "workspace" of fuzz/corpus/fuzz_note_export and fuzz_exchange_status).
inline CanonicalExportSnapshot exportSnapshot(const char *status = "final")
{
    return CanonicalExportSnapshot(
        QStringLiteral("note_2b9c"), QStringLiteral("patient_51d0"), QStringLiteral("encounter_88e1"),
        QStringLiteral("org_clinic-3"), 4, QStringLiteral("rev_0004"),
        QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"),
        QString::fromLatin1(status), QStringLiteral("progress_note"), QStringLiteral("2026.1"));
}

} // namespace np::fuzzing
