/*
 * Checks the parts of a note-generation request and turns them into JSON text once, at
 * construction. The constructor moves its arguments into the members, validates those together
 * with the profile, and only then builds the body, so a refused request never yields an object.
 * The reader of server replies applies the same operation id rule.
 */
#include "app/ambient/ambient_generation_request.h"

#include "foundation/identifiers.h"

#include <QSet>

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace np {

namespace {

constexpr qsizetype kMinOperationIdLength = 12;

bool isDigits(QStringView text)
{
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

bool isAmbientOperationId(QStringView value)
{
    return value.size() >= kMinOperationIdLength && isValidIdentifier(value);
}

bool isProfileVersion(QStringView value)
{
    // The length test must come first, because the indexing and slicing after it rely on ten
    // characters: "1234.56.78" is checked as 1234, 56 and 78.
    return value.size() == 10 && value[4] == u'.' && value[7] == u'.' && isDigits(value.sliced(0, 4))
           && isDigits(value.sliced(5, 2)) && isDigits(value.sliced(8, 2));
}

AmbientGenerationRequest::AmbientGenerationRequest(QString operationId, const CanonicalNoteProfile &profile,
                                                   QStringList recordingIds)
    : m_operationId(std::move(operationId))
    , m_recordingIds(std::move(recordingIds))
{
    const bool idsAccepted = [&] {
        if (m_recordingIds.isEmpty() || m_recordingIds.size() > kMaxRecordings)
            return false;
        QSet<QString> seen;
        for (const QString &id : std::as_const(m_recordingIds)) {
            if (!isValidIdentifier(id) || seen.contains(id))
                return false;
            seen.insert(id);
        }
        return true;
    }();
    if (!isAmbientOperationId(m_operationId) || !idsAccepted || !isValidIdentifier(profile.noteTypeKey())
        || !isProfileVersion(profile.profileVersion()))
        throw std::invalid_argument("A saved clinical profile and recording selection are required");

    nlohmann::ordered_json ids = nlohmann::ordered_json::array();
    for (const QString &id : std::as_const(m_recordingIds))
        ids.push_back(id.toStdString());
    // ordered_json writes keys in the order they are inserted here, whereas plain nlohmann::json
    // would sort them by name.
    const nlohmann::ordered_json body = {
        {"contractVersion", "ambient-master-note-operation-v1"},
        {"operationId", m_operationId.toStdString()},
        {"recordingIds", std::move(ids)},
        {"profile", profile.toSelection()},
    };
    m_body = QString::fromStdString(body.dump());
}

} // namespace np
