/*
 * Serves a clinician's notifications from one in-memory JSON list, m_items, that the routes share.
 * Listing and counting read it, the two marking routes write "readAt" into it, and the control
 * route replaces it whole. Unread counts are worked out from the items on each request, so no
 * separate counter has to be kept in step. The API routes hold the contract weakly: whoever
 * installs it must keep the returned pointer for as long as requests are to be answered from the
 * list.
 */
#include "tests/support/notifications_contract.h"

#include "tests/support/contract_backend.h"

#include <QDateTime>

#include <algorithm>

namespace np::test {

namespace {

using Json = NotificationsContract::Json;

// An item counts as unread when "readAt" is absent, null or an empty string, so a list set by a
// test may leave the key out. Both marking routes and the count go through this one rule and
// therefore agree.
bool unread(const Json &item)
{
    const auto readAt = item.find("readAt");
    return readAt == item.end() || readAt->is_null()
           || (readAt->is_string() && readAt->get<std::string>().empty());
}

// UTC with milliseconds, in the text form "readAt" is stored in; what matters to unread() is that
// it is not empty.
std::string nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

} // namespace

// Ids run from cn-1 to cn-count, and a count of 0 gives an empty array.
Json NotificationsContract::demoItems(int count)
{
    Json items = Json::array();
    // A fixed start keeps the demo the same on every run. Each item is 600 seconds older than the
    // one before: cn-1 is at 09:30 on 2 March, cn-2 at 09:20, and cn-80, 47400 seconds back, at
    // 20:20 on 1 March.
    const QDateTime first(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
    for (int i = 1; i <= count; ++i) {
        items.push_back({{"id", "cn-" + std::to_string(i)},
                         {"type", "note_signed"},
                         {"title", "Note ready for review " + std::to_string(i)},
                         {"body", "A draft note is ready for your review."},
                         {"metadata", {{"noteId", "note-" + std::to_string(i)}}},
                         {"readAt", nullptr},
                         {"createdAt", first.addSecs(-600 * (i - 1)).toString(Qt::ISODate).toStdString()}});
    }
    return items;
}

int NotificationsContract::unreadCount() const
{
    return int(std::count_if(m_items.begin(), m_items.end(), unread));
}

// Needs a contract already owned by a shared_ptr, as shared_from_this() does. The route captures
// that owner strongly, unlike the API routes, so once it is registered the backend's copy of the
// handler keeps the contract alive.
void NotificationsContract::installControlRoutes(ContractBackend &backend)
{
    const auto self = shared_from_this();
    backend.route("POST", QStringLiteral("/contract-control/notifications"),
                  [self](const ContractRequest &request) {
                      // A body that is not an object, or whose "items" is no array, changes
                      // nothing. The entries themselves are stored as they come.
                      const auto body = request.objectBody();
                      if (!body || !body->contains("items") || !body->at("items").is_array())
                          return ContractReply::json(400, {{"error", "the body must be {\"items\": [...]}"}});
                      self->m_items = body->at("items");
                      return ContractReply::json(200, {{"items", self->m_items.size()}});
                  });
}

std::shared_ptr<NotificationsContract> installNotificationsContract(ContractBackend &backend)
{
    auto contract = std::make_shared<NotificationsContract>();
    contract->m_items = NotificationsContract::demoItems();
    // Weak, so the handlers alone do not keep the list alive; once the last owner lets go, they
    // answer 401 just as for a request without a token.
    const std::weak_ptr<NotificationsContract> weak = contract;
    // Any bearer token will do; its value is not compared with anything.
    const auto signedIn = [](const ContractRequest &request) { return request.bearerToken().has_value(); };
    backend.route(
        "GET", QStringLiteral("/api/v2/clinician/notifications"),
        [weak, signedIn](const ContractRequest &request) {
            const auto self = weak.lock();
            if (!self || !signedIn(request))
                return ContractReply::error(401, "UNAUTHORIZED", "Sign in first");
            // Text that is no number becomes 0 through toInt(), so such a limit gives an empty
            // page and such an offset starts at the first item.
            const int limit = request.queryValue("limit").value_or(QStringLiteral("50")).toInt();
            const int offset = request.queryValue("offset").value_or(QStringLiteral("0")).toInt();
            // With the 80 demo items, offset=50 and limit=50 list items 50 to 79, which is 30 of
            // them; an offset of 80 or more lists none. The unread count beside the page still
            // covers the whole list.
            Json page = Json::array();
            for (int i = offset; i < int(self->m_items.size()) && int(page.size()) < limit; ++i)
                page.push_back(self->m_items.at(std::size_t(i)));
            return ContractReply::json(200, {{"items", page}, {"unreadCount", self->unreadCount()}});
        });
    backend.route("GET", QStringLiteral("/api/v2/clinician/notifications/unread-count"),
                  [weak, signedIn](const ContractRequest &request) {
                      const auto self = weak.lock();
                      if (!self || !signedIn(request))
                          return ContractReply::error(401, "UNAUTHORIZED", "Sign in first");
                      return ContractReply::json(200, {{"unreadCount", self->unreadCount()}});
                  });
    backend.route("PATCH", QStringLiteral("/api/v2/clinician/notifications/{id}/read"),
                  [weak, signedIn](const ContractRequest &request) {
                      const auto self = weak.lock();
                      if (!self || !signedIn(request))
                          return ContractReply::error(401, "UNAUTHORIZED", "Sign in first");
                      const std::string id = request.pathParameter("id").toStdString();
                      bool updated = false;
                      // Runs on past a match, so items sharing an id are all marked. One already
                      // read is passed over, which keeps its first "readAt" and makes a repeated
                      // request answer false with status 200.
                      for (Json &item : self->m_items) {
                          if (item.value("id", Json()).is_string() && item.at("id").get<std::string>() == id
                              && unread(item)) {
                              item["readAt"] = nowText();
                              updated = true;
                          }
                      }
                      return ContractReply::json(200, {{"updated", updated}});
                  });
    backend.route("POST", QStringLiteral("/api/v2/clinician/notifications/mark-all-read"),
                  [weak, signedIn](const ContractRequest &request) {
                      const auto self = weak.lock();
                      if (!self || !signedIn(request))
                          return ContractReply::error(401, "UNAUTHORIZED", "Sign in first");
                      // Counts only what this request changed: a second call straight after the
                      // first answers 0.
                      int updated = 0;
                      for (Json &item : self->m_items) {
                          if (unread(item)) {
                              item["readAt"] = nowText();
                              ++updated;
                          }
                      }
                      return ContractReply::json(200, {{"updatedCount", updated}});
                  });
    return contract;
}

} // namespace np::test
