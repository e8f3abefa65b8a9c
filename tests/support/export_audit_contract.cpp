/*
 * Serves a paged audit list from an in-memory JSON array. The constructor fills the array and sets
 * a token check, and install ties the GET route to a handler that tests the token, then the paging
 * values, then copies out one slice. The handler reads the check and the records afresh on each
 * request, so a test can swap either one between requests.
 */
#include "tests/support/export_audit_contract.h"

#include "tests/support/contract_backend.h"

namespace np::test {

namespace {

// Missing text, text that is no int and a value out of range all give nullopt, so the caller has
// one failure to test. With 1 to 100, "100" passes while "0", "101" and "ten" do not.
std::optional<int> wholeNumber(const std::optional<QString> &text, int lowest, int highest)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const int value = text->toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

} // namespace

QString ExportAuditContract::path()
{
    return QStringLiteral("/api/audit/exports");
}

// Until setTokenCheck replaces it, the check accepts any non-empty token.
ExportAuditContract::ExportAuditContract()
    : m_tokenCheck([](const QString &token) { return !token.isEmpty(); })
    , m_records(demoRecords())
{
}

ExportAuditContract::Json ExportAuditContract::demoRecords()
{
    // Optional keys are null in the first record and simply absent in the others, so a reader
    // meets both forms. The order here is the order served, as list does not sort.
    return Json::array({
        {{"id", 3},
         {"event", "note_export"},
         {"note_id", 101},
         {"user_id", 7},
         {"signer_user_id", 7},
         {"format", "pdf"},
         {"filename", "note-101.pdf"},
         {"include_clinical", 1},
         {"ip_address", "10.0.0.8"},
         {"user_agent", "NolderParvex/1.0"},
         {"referrer", nullptr},
         {"link_uid", nullptr},
         {"exp_ts", nullptr},
         {"exported_at", "2026-01-06T10:15:00.000Z"},
         {"patient_id", 11}},
        {{"id", 2},
         {"event", "note_share_link"},
         {"note_id", 101},
         {"user_id", 7},
         {"format", "pdf"},
         {"include_clinical", 0},
         {"link_uid", "lnk_8f2c"},
         {"exp_ts", "2026-01-13T10:00:00.000Z"},
         {"exported_at", "2026-01-06T10:00:00.000Z"}},
        {{"id", 1},
         {"event", "note_export"},
         {"note_id", 102},
         {"user_id", 9},
         {"format", "txt"},
         {"filename", "note-102.txt"},
         {"exported_at", "2026-01-05T16:30:00.000Z"},
         {"patient_id", 12}},
    });
}

void ExportAuditContract::install(ContractBackend &backend)
{
    // The handler holds its own reference, which keeps the contract alive as long as the handler
    // exists. This needs a contract already owned by a shared_ptr.
    const auto self = shared_from_this();
    backend.route("GET", path(), [self](const ContractRequest &request) { return self->list(request); });
}

void ExportAuditContract::setTokenCheck(std::function<bool(const QString &token)> check)
{
    m_tokenCheck = std::move(check);
}

ContractReply ExportAuditContract::list(const ContractRequest &request) const
{
    const std::optional<QString> token = request.bearerToken();
    // Calling an empty std::function would throw, so a cleared check is caught first and refuses
    // every token.
    if (!token || !m_tokenCheck || !m_tokenCheck(*token))
        return ContractReply::json(401, {{"error", "Unauthorized"}});
    const auto page = wholeNumber(request.queryValue("page"), 1, 100000);
    const auto limit = wholeNumber(request.queryValue("limit"), 1, 100);
    if (!page || !limit)
        return ContractReply::json(400, {{"error", "page and limit must be positive whole numbers"}});
    Json data = Json::array();
    const auto total = static_cast<int>(m_records.size());
    // Page 2 with limit 2 over three records starts at index 2 and stops at the total, giving one
    // record. A page past the end gives an empty array with 200. The largest product, 100000 *
    // 100, still fits an int.
    for (int i = (*page - 1) * *limit; i < total && i < *page * *limit; ++i)
        data.push_back(m_records[static_cast<std::size_t>(i)]);
    return ContractReply::json(200, {{"data", std::move(data)},
                                     {"pagination", {{"page", *page}, {"limit", *limit}, {"total", total}}}});
}

std::shared_ptr<ExportAuditContract> installExportAuditContract(ContractBackend &backend)
{
    auto contract = std::make_shared<ExportAuditContract>();
    contract->install(backend);
    return contract;
}

} // namespace np::test
