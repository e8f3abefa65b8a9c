#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace np::test {

class ContractBackend;
struct ContractReply;
struct ContractRequest;

// The administrators' export audit log, as a stateful fake:
//   GET /api/audit/exports?page=…&limit=…
// answering {"data": [record, ...], "pagination": {"page", "limit", "total"}}
// with the records of the requested page, newest first as stored. It wants
// "Authorization: Bearer <token>" (401 otherwise) and whole numbers for the
// page (from 1) and the limit (1 to 100), 400 otherwise. It starts with a few
// records of the demo notes: a PDF download with the clinical summary, a
// share link that expires, and a plain-text download by another user.
class ExportAuditContract : public std::enable_shared_from_this<ExportAuditContract> {
public:
    using Json = nlohmann::ordered_json;

    static QString path(); // "/api/audit/exports"

    ExportAuditContract();

    void install(ContractBackend &backend);

    // --- Test hooks ---------------------------------------------------------
    void setTokenCheck(std::function<bool(const QString &token)> check);
    void setRecords(Json records) { m_records = std::move(records); }
    const Json &records() const { return m_records; }
    static Json demoRecords();

private:
    ContractReply list(const ContractRequest &request) const;

    std::function<bool(const QString &)> m_tokenCheck;
    Json m_records;
};

std::shared_ptr<ExportAuditContract> installExportAuditContract(ContractBackend &backend);

} // namespace np::test
