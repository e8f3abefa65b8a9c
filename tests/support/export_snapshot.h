#pragma once

// Header-only on purpose: np_test_support does not link the workspace
// library, so whoever includes this links np_workspace itself.

#include "app/workspace/export_snapshot.h"

#include <nlohmann/json.hpp>

#include <QString>

namespace np::test {

// The snapshot a request would send for the note of `workspace` (the shape
// exportWorkspaceJson builds).
inline CanonicalExportSnapshot snapshotOf(const nlohmann::ordered_json &workspace)
{
    const auto text = [&](const char *key) {
        return QString::fromStdString(workspace.at(key).get<std::string>());
    };
    return CanonicalExportSnapshot(text("noteId"), text("patientId"), text("encounterId"),
                                   text("organizationId"), workspace.at("noteVersion").get<qint64>(),
                                   text("revisionId"), text("contentFingerprint"), text("status"),
                                   text("profileId"), text("profileVersion"));
}

} // namespace np::test
