#include "tests/support/export_documents.h"

#include <QCryptographicHash>

namespace np::test {

nlohmann::ordered_json exportWorkspaceJson(const std::string &status)
{
    return {
        {"noteId", "note_2b9c"},
        {"patientId", "patient_51d0"},
        {"encounterId", "encounter_88e1"},
        {"organizationId", "org_clinic-3"},
        {"noteVersion", 4},
        {"revisionId", "rev_0004"},
        {"contentFingerprint", "c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00c0ffee00"},
        {"status", status},
        {"profileId", "progress_note"},
        {"profileVersion", "2026.1"},
    };
}

nlohmann::ordered_json exchangeArtifactJson(const std::string &generationId)
{
    return {{"generationId", generationId},
            {"inputFingerprint", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
}

nlohmann::ordered_json exchangeChannelJson(const std::string &state, const std::string &reasonCode)
{
    nlohmann::ordered_json channel = {
        {"state", state}, {"artifact", nullptr}, {"retry", nullptr}, {"reasonCode", nullptr}};
    if (state == "ready")
        channel["artifact"] = exchangeArtifactJson();
    else if (state == "retry_available")
        channel["retry"] = {{"failedJobId", "job_41"}};
    else if (state == "unavailable")
        channel["reasonCode"] = reasonCode;
    return channel;
}

nlohmann::ordered_json exchangeStatusJson(const nlohmann::ordered_json &workspace)
{
    return {
        {"schemaVersion", "canonical-note-exchange-status-v1"},
        {"workspace", workspace},
        {"channels", {{"fhir", exchangeChannelJson("ready")}, {"ccda", exchangeChannelJson("preparing")}}}};
}

nlohmann::ordered_json exchangeRetryJson(const std::string &kind, const nlohmann::ordered_json &workspace,
                                         bool replayed)
{
    return {{"schemaVersion", "canonical-note-exchange-retry-v1"},
            {"workspace", workspace},
            {"kind", kind},
            {"queued", true},
            {"replayed", replayed}};
}

QByteArray pdfBytes(qsizetype size)
{
    QByteArray bytes(size, '7');
    bytes.replace(0, 5, "%PDF-");
    return bytes;
}

nlohmann::ordered_json noteExportJson(const std::string &format, const QByteArray &content,
                                      const nlohmann::ordered_json &workspace,
                                      const std::optional<nlohmann::ordered_json> &artifact,
                                      std::optional<bool> includeIdentifiers)
{
    std::string mimeType = "text/plain";
    if (format == "pdf")
        mimeType = "application/pdf";
    else if (format == "fhir")
        mimeType = "application/fhir+json";
    else if (format == "ccda")
        mimeType = "application/xml";
    nlohmann::ordered_json json = {
        {"schemaVersion", "canonical-note-export-v1"},
        {"workspace", workspace},
        {"format", format},
        {"mimeType", mimeType},
    };
    if (artifact)
        json["artifact"] = *artifact;
    if (includeIdentifiers)
        json["includeIdentifiers"] = *includeIdentifiers;
    json["contentBase64"] = content.toBase64().toStdString();
    json["contentSha256"] =
        QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().toStdString();
    return json;
}

} // namespace np::test
