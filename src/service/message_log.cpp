#include "service/message_log.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "common/datetime.h"
#include "common/metrics.h"
#include "db/sql_dialect.h"
#include "service/schema/tables.h"

namespace drv::service {
namespace {

constexpr std::chrono::milliseconds kLogReconnectPause{250};

// `text` cut to what the column holds, at a character boundary. Lengths are counted in UTF-16 code
// units (NVARCHAR counts those; a PostgreSQL VARCHAR counts characters, never more), so a cut value
// fits every backend. The whole request stays in MessageXML.
std::string_view fitColumn(std::string_view text, std::string_view table, std::string_view column) {
  const schema::ColumnDef* def = schema::table(table).column(column);
  if (!def || def->length <= 0 || text.size() <= static_cast<std::size_t>(def->length)) return text;
  std::size_t units = 0, i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    const std::size_t width = bytes == 4 ? 2 : 1;
    if (units + width > static_cast<std::size_t>(def->length) || i + bytes > text.size()) break;
    units += width;
    i += bytes;
  }
  return text.substr(0, i);
}

}  // namespace

namespace {

// One attempt on `c`; throws on any failure (the transaction is then rolled back).
std::int32_t writeEntry(db::Connection& c, const MessageLogEntry& e) {
  const std::int32_t messageId = e.messageId;
  {
    db::Transaction t(c);
    // New rows are appended through row sets that select none, so those are not asked for.
    db::RowSet entry = messageId == 0 ? db::RowSet::forAppend(c, "DRV_Message")
                                      : db::RowSet::open(c, "DRV_Message", "MessageID = ?", {messageId});
    std::int32_t id = 0;
    if (messageId == 0) {
      entry.append();
      entry.set("MessageTime", DateTime::now());
      entry.set("MessageType", e.messageType);
      entry.set("ActionCode", fitColumn(e.actionCode, "DRV_Message", "ActionCode"));
      entry.set("webServiceReqId", fitColumn(e.webServiceReqId, "DRV_Message", "webServiceReqId"));
      entry.set("processType", fitColumn(e.processType, "DRV_Message", "processType"));
      entry.set("InOut", e.direction);
      entry.set("MessageXML", e.messageXml);
      entry.set("ResponseXML", "");
      entry.set("insert_user", 0);
      entry.set("Status", e.answer.result == "OK" ? 1 : 10);
      entry.post();
      id = entry.identity();
    } else if (!entry.empty()) {
      entry.first();
      id = entry.field("MessageID").asInt();
    }

    // The entry's answer and relations are written with the commit (one round trip where the
    // database allows it).
    std::vector<db::Statement> rows;
    if (messageId == 0) {
      const std::string returnRow =
          db::sql::insertRow(c.dialect(), "DRV_MessageReturn", {"MessageID", "errorCode", "errorDescription"},
                             {db::Value::Kind::Int, db::Value::Kind::Text, db::Value::Kind::Text}, {});
      for (const msg::errors& r : e.answer.errors)
        rows.push_back({returnRow,
                        {db::Value(id), db::Value(fitColumn(r.errorCode, "DRV_MessageReturn", "errorCode")),
                         db::Value(fitColumn(r.errorDescription, "DRV_MessageReturn", "errorDescription"))}});
    }
    const std::string relationRow = db::sql::insertRow(
        c.dialect(), "DRV_MessageRelation", {"MessageID", "RelationType", "RelationRecordId"},
        {db::Value::Kind::Int, db::Value::Kind::Text, db::Value::Kind::Int}, {});
    for (std::int32_t record : e.RelationRecordIDs) {
      if (record == 0) continue;
      rows.push_back({relationRow, {db::Value(id), db::Value(e.relationType), db::Value(record)}});
    }
    t.commitAfter(rows);
    return id;
  }
}

}  // namespace

std::int32_t DRV_MessageYaz(db::Connection& c, const MessageLogEntry& e) {
  auto write = [&](db::Connection& on) { return writeEntry(on, e); };
  try {
    return write(c);
  } catch (const std::exception&) {
  }
  // The call's connection may be what failed (its backend terminated, the server restarted, a lock
  // not granted in time): one more attempt on a connection of its own, so that the request is not
  // missing from the log while the database can be written. A server that is restarting refuses
  // connections for a moment after the call's work was committed: the connection is asked for again
  // until the connect timeout has passed. A write that fails on an open connection is not repeated.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::max(1, c.settings().connectTimeoutSeconds));
  std::unique_ptr<db::Connection> fresh;
  while (!fresh) {
    try {
      fresh = db::Connection::open(c.settings());
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() + kLogReconnectPause >= deadline) break;
      std::this_thread::sleep_for(kLogReconnectPause);
    }
  }
  try {
    if (fresh) return write(*fresh);
  } catch (const std::exception&) {
  }
  metrics::process().logWriteFailed();
  return 0;  // rolled back; a failed log never changes the caller's answer
}

}  // namespace drv::service
