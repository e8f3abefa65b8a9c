/*
 * Turns one change to a draft into the bytes that are sent for it. A static builder first makes
 * the action object; the constructor then checks its type against a fixed list, takes the note
 * version and revision from the workspace and serialises everything once. No method alters the
 * body afterwards, so sending the same object again repeats the same id and the same expected
 * version.
 */
#include "app/workspace/draft_operation.h"

#include "app/workspace/draft_workspace.h"
#include "foundation/identifiers.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Every type that a builder below emits has to be listed here, or the constructor throws on it.
// Raise the count with each new entry.
constexpr std::array<std::string_view, 7> kActionTypes = {
    "edit", "undo", "profile", "profile_upgrade", "resolve_import", "mdm_attestation", "time_attestation",
};

Json editsJson(const QList<CanonicalFieldEdit> &edits)
{
    // Starting from an array makes an empty edit list come out as [] instead of null.
    Json list = Json::array();
    for (const CanonicalFieldEdit &edit : edits)
        list.push_back({{"path", edit.path.toStdString()}, {"text", edit.text.toStdString()}});
    return list;
}

} // namespace

CanonicalDraftOperation::CanonicalDraftOperation(const CanonicalDraftWorkspace &workspace, const Json &action,
                                                 const QString &operationId)
    : m_operationId(operationId)
{
    if (!isClientOperationId(operationId))
        throw std::invalid_argument("A draft operation needs a client operation id");
    // A non-object action takes the same path as one without a type: both end at action.end() and
    // are refused before a body is built.
    const auto type = action.is_object() ? action.find("type") : action.end();
    if (type == action.end() || !type->is_string()
        || std::find(kActionTypes.begin(), kActionTypes.end(), type->get_ref<const std::string &>())
               == kActionTypes.end())
        throw std::invalid_argument("Unsupported draft action");
    m_type = QString::fromStdString(type->get<std::string>());
    // The ordered JSON type keeps these keys in the order written, so equal inputs give equal
    // bytes.
    const Json body = {
        {"operationId", operationId.toStdString()},
        {"expectedNoteVersion", workspace.noteVersion()},
        {"expectedRevisionId", workspace.revisionId().toStdString()},
        {"action", action},
    };
    m_body = QByteArray::fromStdString(body.dump());
}

CanonicalDraftOperation::CanonicalDraftOperation(const CanonicalDraftWorkspace &workspace, const Json &action)
    : CanonicalDraftOperation(workspace, action, newClientOperationId())
{
}

QString CanonicalDraftOperation::toString() const
{
    return u"CanonicalDraftOperation"_s;
}

Json CanonicalDraftOperation::editAction(const QList<CanonicalFieldEdit> &edits)
{
    return {{"type", "edit"}, {"edits", editsJson(edits)}};
}

Json CanonicalDraftOperation::undoAction(const CanonicalDraftWorkspace &workspace)
{
    // The parent id is an optional, so this test has to precede the dereference below.
    if (!workspace.parentRevisionId())
        throw std::invalid_argument("This revision has nothing to undo");
    return {{"type", "undo"}, {"revisionId", workspace.parentRevisionId()->toStdString()}};
}

Json CanonicalDraftOperation::profileAction(const CanonicalNoteProfile &profile)
{
    return {{"type", "profile"}, {"profile", profile.toSelection()}};
}

Json CanonicalDraftOperation::profileUpgradeAction()
{
    return {{"type", "profile_upgrade"}};
}

Json CanonicalDraftOperation::resolveImportAction(const CanonicalImportReview &review,
                                                  const QList<CanonicalImportDisposition> &dispositions,
                                                  const QList<CanonicalFieldEdit> &edits)
{
    Json placed = Json::array();
    for (const CanonicalImportDisposition &disposition : dispositions)
        placed.push_back(disposition.toJson());
    // The digest taken from the review travels with the dispositions, which ties the placement to
    // one particular retained text.
    return {{"type", "resolve_import"},
            {"retainedTextReviewed", true},
            {"retainedTextSha256", review.retainedTextSha256().toStdString()},
            {"dispositions", std::move(placed)},
            {"edits", editsJson(edits)}};
}

Json CanonicalDraftOperation::mdmAttestationAction(const Json &input)
{
    return {{"type", "mdm_attestation"}, {"attestation", input}};
}

Json CanonicalDraftOperation::timeAttestationAction(const Json &input)
{
    return {{"type", "time_attestation"}, {"attestation", input}};
}

} // namespace np
