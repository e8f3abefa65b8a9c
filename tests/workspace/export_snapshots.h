#pragma once

#include "app/workspace/canonical_export_snapshot.h"
#include "tests/support/export_documents.h"

#include <QString>

namespace np::test {

// The snapshot a request would send for the note of `workspace`.
inline CanonicalExportSnapshot snapshotOf(const nlohmann::ordered_json &workspace)
{
    const auto text = [&](const char *key) { return QString::fromStdString(workspace.at(key).get<std::string>()); };
    return CanonicalExportSnapshot(text("noteId"), text("patientId"), text("encounterId"), text("organizationId"),
                                   workspace.at("noteVersion").get<int>(), text("revisionId"),
                                   text("contentFingerprint"), text("status"), text("profileId"),
                                   text("profileVersion"));
}

inline CanonicalExportSnapshot signedSnapshot()
{
    return snapshotOf(exportWorkspaceJson("final"));
}

} // namespace np::test
