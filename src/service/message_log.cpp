#include "service/message_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "common/datetime.h"
#include "common/metrics.h"
#include "db/sql_dialect.h"
#include "service/schema/tables.h"

namespace drv::service {
namespace {

constexpr std::chrono::milliseconds kLogReconnectPause{250};

constexpr const char* kTokenColumn = "LogToken";
constexpr const char* kReplayColumn = "ReplayOf";
constexpr const char* kEntryOfToken = "SELECT MessageID FROM DRV_Message WHERE LogToken = ?";
constexpr const char* kRelationsOfType =
    "SELECT COUNT(*) FROM DRV_MessageRelation WHERE MessageID = ? AND RelationType = ?";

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

// A token of 128 random bits in hex, unique to one log write.
std::string newToken() {
  thread_local std::mt19937_64 random = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  return text;
}

std::atomic<LogCommittedHook> g_committedHook{nullptr};

bool hasTokenColumn(db::Connection& c) {
  return c.tableInfo("DRV_Message").columnIndex(kTokenColumn) >= 0;
}

bool hasReplayColumn(db::Connection& c) {
  return c.tableInfo("DRV_Message").columnIndex(kReplayColumn) >= 0;
}

// The answer and relation rows of the entry that carries `token`, found by it: they travel with the
// entry's insert, before its identity has come back.
std::vector<db::Statement> rowsOfToken(const MessageLogEntry& e, const std::string& token) {
  std::vector<db::Statement> rows;
  for (const msg::errors& r : e.answer.errors)
    rows.push_back(
        {"INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription) SELECT MessageID, ?, ? "
         "FROM DRV_Message WHERE LogToken = CAST(? AS VARCHAR(32))",
         {db::Value(fitColumn(r.errorCode, "DRV_MessageReturn", "errorCode")),
          db::Value(fitColumn(r.errorDescription, "DRV_MessageReturn", "errorDescription")),
          db::Value(token)}});
  for (std::int32_t record : e.RelationRecordIDs) {
    if (record == 0) continue;
    rows.push_back(
        {"INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) SELECT MessageID, "
         "?, CAST(? AS INTEGER) FROM DRV_Message WHERE LogToken = CAST(? AS VARCHAR(32))",
         {db::Value(e.relationType), db::Value(record), db::Value(token)}});
  }
  return rows;
}

const std::vector<db::Statement> kNone;

// A new entry with its rows, in one round trip where the database takes statements with the commit.
std::int32_t writeNewEntry(db::Connection& c, const MessageLogEntry& e, const std::string& token) {
  std::vector<std::string> columns;
  db::Params values;
  auto put = [&](const char* column, db::Value v) {
    columns.emplace_back(column);
    values.push_back(std::move(v));
  };
  put("MessageTime", db::Value(DateTime::now()));
  put("MessageType", db::Value(e.messageType));
  put("ActionCode", db::Value(fitColumn(e.actionCode, "DRV_Message", "ActionCode")));
  put("webServiceReqId", db::Value(fitColumn(e.webServiceReqId, "DRV_Message", "webServiceReqId")));
  put("processType", db::Value(fitColumn(e.processType, "DRV_Message", "processType")));
  put("InOut", db::Value(e.direction));
  put("MessageXML", db::Value(e.messageXml));
  put("ResponseXML", db::Value(""));
  put("insert_user", db::Value(0));
  put("Status", db::Value(e.answer.result == "OK" ? 1 : 10));
  put(kTokenColumn, db::Value(token));
  if (e.replayOf && hasReplayColumn(c)) put(kReplayColumn, db::Value(*e.replayOf));
  std::vector<db::Value::Kind> kinds;
  for (const db::Value& v : values) kinds.push_back(v.kind());
  const std::string& identity = c.tableInfo("DRV_Message").identity;
  const db::Connection::StatementRender insert = [&](db::Dialect d) {
    return db::sql::insertRow(d, "DRV_Message", columns, kinds, identity);
  };
  db::Transaction t(c);
  const std::int32_t id =
      t.commitAfterInsert(insert, values, rowsOfToken(e, token), e.afterCommit ? *e.afterCommit : kNone)
          .asInt();
  if (e.afterCommit) e.afterCommit->clear();
  if (LogCommittedHook hook = g_committedHook.load(std::memory_order_relaxed)) hook();
  return id;
}

// One attempt on `c`; throws on any failure (the transaction is then rolled back). A new entry
// carries `token` where the table has the column (a database the start-up upgrade could not
// change is still logged to).
std::int32_t writeEntry(db::Connection& c, const MessageLogEntry& e, const std::string& token) {
  const std::int32_t messageId = e.messageId;
  // On PostgreSQL the entry goes first on its own: with its rows in the same pipeline, the 99th
  // percentile of a logged call under 32 clients rose from about 15 ms to about 120 ms (bench/load
  // logged999, cause not found), for one round trip less.
  if (messageId == 0 && hasTokenColumn(c) && c.dialect() != db::Dialect::PostgreSQL)
    return writeNewEntry(c, e, token);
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
    if (hasTokenColumn(c)) entry.set(kTokenColumn, token);
    if (e.replayOf && hasReplayColumn(c)) entry.set(kReplayColumn, *e.replayOf);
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
  t.commitAfter(rows, e.afterCommit ? *e.afterCommit : kNone);
  if (e.afterCommit) e.afterCommit->clear();
  if (LogCommittedHook hook = g_committedHook.load(std::memory_order_relaxed)) hook();
  return id;
}

// The result of an earlier attempt whose commit took effect although it was reported failed, or
// 0 when nothing of it is in the database: the entry carrying `token`, or for relation rows added
// to an entry, that entry when it already has relation rows of this type.
std::int32_t writtenBefore(db::Connection& c, const MessageLogEntry& e, const std::string& token) {
  if (e.messageId == 0) {
    if (!hasTokenColumn(c)) return 0;
    std::optional<db::Field> id = c.scalar(kEntryOfToken, {db::Value(token)});
    return id ? id->asInt() : 0;
  }
  const bool added = c.scalar(kRelationsOfType, {e.messageId, db::Value(e.relationType)})->asInt() > 0;
  return added ? e.messageId : 0;
}

}  // namespace

void setLogCommittedHookForTests(LogCommittedHook hook) {
  g_committedHook.store(hook);
}

std::int32_t DRV_MessageYaz(db::Connection& c, const MessageLogEntry& e) {
  const std::string token = e.messageId == 0 ? newToken() : std::string();
  try {
    return writeEntry(c, e, token);
  } catch (const std::exception&) {
  }
  // The call's connection may be what failed (its backend terminated, the server restarted, a lock
  // not granted in time): one more attempt on a connection of its own, so that the request is not
  // missing from the log while the database can be written. A server that is restarting refuses
  // connections for a moment after the call's work was committed: the connection is asked for again
  // until the connect timeout has passed. A write that fails on an open connection is not repeated.
  // The first attempt's commit may have taken effect with its acknowledgement lost: what it wrote
  // is looked for before writing again.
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
    if (fresh) {
      MessageLogEntry again = e;
      again.afterCommit = nullptr;
      if (std::int32_t id = writtenBefore(*fresh, again, token)) return id;
      return writeEntry(*fresh, again, token);
    }
  } catch (const std::exception&) {
  }
  metrics::process().logWriteFailed();
  return 0;  // rolled back; a failed log never changes the caller's answer
}

}  // namespace drv::service
