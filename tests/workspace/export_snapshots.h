#pragma once

#include "foundation/format_exception.h"
#include "tests/support/export_documents.h"
#include "tests/support/export_snapshot.h"

#include <functional>
#include <string>

namespace np::test {

inline CanonicalExportSnapshot signedSnapshot()
{
    return snapshotOf(exportWorkspaceJson("final"));
}

// The message of the FormatException a read raises, or "accepted".
inline std::string refusalOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.what();
    }
    return "accepted";
}

} // namespace np::test
