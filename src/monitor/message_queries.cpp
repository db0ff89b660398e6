#include "monitor/message_queries.h"

#include <ctime>

namespace drv::monitor {
namespace {

using db::Dialect;

constexpr const char* kCallColumns =
    "m.MessageID, m.MessageTime, m.ActionCode, m.processType, m.webServiceReqId, m.Status";
constexpr std::size_t kOtherCallsShown = 20;
constexpr std::size_t kTopErrors = 10;
constexpr int kMinutes = 60;
constexpr int kHours = 7 * 24;

// "SELECT TOP n …" on SQL Server, "… LIMIT n" elsewhere.
std::string top(Dialect d, std::size_t n) {
  return d == Dialect::SqlServer ? "TOP " + std::to_string(n) + " " : "";
}
std::string limit(Dialect d, std::size_t n) {
  return d == Dialect::SqlServer ? "" : " LIMIT " + std::to_string(n);
}

CallRow callRow(const db::Rows& r, std::size_t i) {
  return {r.at(i, "MessageID").asInt64(),      r.at(i, "MessageTime").asDateTime(),
          r.at(i, "ActionCode").asText(),      r.at(i, "processType").asText(),
          r.at(i, "webServiceReqId").asText(), r.at(i, "Status").asInt()};
}

// Whole units of `unit` seconds from the bound origin to MessageTime.
std::string bucket(Dialect d, bool byHour) {
  const char* unit = byHour ? "3600" : "60";
  switch (d) {
    case Dialect::SqlServer:
      return byHour ? "DATEDIFF(hour, ?, MessageTime)" : "DATEDIFF(minute, ?, MessageTime)";
    case Dialect::PostgreSQL:
      return std::string("CAST(FLOOR(EXTRACT(EPOCH FROM (MessageTime - CAST(? AS TIMESTAMP))) / ") + unit +
             ") AS INTEGER)";
    case Dialect::SQLite:
      break;
  }
  return std::string(
             "(CAST(strftime('%s', MessageTime) AS INTEGER) - CAST(strftime('%s', ?) AS INTEGER)) / ") +
         unit;
}

DateTime truncated(DateTime t, bool toHour) {
  t.second = 0;
  t.millis = 0;
  if (toHour) t.minute = 0;
  t.offsetMinutes.reset();
  return t;
}

}  // namespace

DateTime addSeconds(const DateTime& t, long long seconds) {
  std::tm tm = t.toTm();
  std::time_t s = timegm(&tm) + static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&s, &out);
  return DateTime::fromTm(out);
}

std::string findCallsSql(Dialect d, const CallFilter& f, bool withCursor) {
  std::vector<std::string> conds;
  if (f.from) conds.push_back("m.MessageTime >= ?");
  if (f.to) conds.push_back("m.MessageTime < ?");
  if (!f.actionCode.empty()) conds.push_back("m.ActionCode = ?");
  if (f.status) conds.push_back("m.Status = ?");
  if (!f.requestId.empty()) conds.push_back("m.webServiceReqId = ?");
  if (!f.errorCode.empty())
    conds.push_back(
        "EXISTS (SELECT 1 FROM DRV_MessageReturn r WITH (NOLOCK) WHERE r.MessageID = m.MessageID AND "
        "r.errorCode = ?)");
  if (!f.invoice.empty())
    conds.push_back(
        "m.MessageID IN (SELECT rel.MessageID FROM DRV_MessageRelation rel WITH (NOLOCK) JOIN DRV_Invoice i "
        "WITH (NOLOCK) ON i.InvoiceID = rel.RelationRecordId WHERE rel.RelationType = 'INV' AND (i.invGUID = "
        "? "
        "OR i.InvoiceNo = ?))");
  if (!f.jobOrder.empty())
    conds.push_back(
        "m.MessageID IN (SELECT rel.MessageID FROM DRV_MessageRelation rel WITH (NOLOCK) JOIN DRV_JobOrder j "
        "WITH (NOLOCK) ON j.JobOrderID = rel.RelationRecordId WHERE rel.RelationType = 'JO' AND "
        "j.HVKJobOrderID = ?)");
  // Written as a range and a tie-break so that every server seeks the time index.
  if (withCursor) conds.push_back("m.MessageTime <= ? AND (m.MessageTime < ? OR m.MessageID < ?)");
  std::string sql = "SELECT " + top(d, kPageSize + 1) + kCallColumns + " FROM DRV_Message m WITH (NOLOCK)";
  for (std::size_t i = 0; i < conds.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  sql += " ORDER BY m.MessageTime DESC, m.MessageID DESC" + limit(d, kPageSize + 1);
  return sql;
}

CallPage findCalls(db::Connection& c, const CallFilter& f) {
  db::Params p;
  if (f.from) p.emplace_back(*f.from);
  if (f.to) p.emplace_back(*f.to);
  if (!f.actionCode.empty()) p.emplace_back(f.actionCode);
  if (f.status) p.emplace_back(static_cast<int32_t>(*f.status));
  if (!f.requestId.empty()) p.emplace_back(f.requestId);
  if (!f.errorCode.empty()) p.emplace_back(f.errorCode);
  if (!f.invoice.empty()) {
    p.emplace_back(f.invoice);
    p.emplace_back(f.invoice);
  }
  if (!f.jobOrder.empty()) p.emplace_back(f.jobOrder);
  if (f.before) {
    auto t = c.scalar("SELECT MessageTime FROM DRV_Message WITH (NOLOCK) WHERE MessageID = ?",
                      {static_cast<int32_t>(*f.before)});
    if (!t) return {};
    const DateTime at = t->asDateTime();
    p.emplace_back(at);
    p.emplace_back(at);
    p.emplace_back(static_cast<int32_t>(*f.before));
  }
  const bool cursor = f.before.has_value();
  db::Rows r = c.query([&](Dialect d) { return findCallsSql(d, f, cursor); }, p);
  CallPage page;
  for (std::size_t i = 0; i < r.size() && i < kPageSize; ++i) page.rows.push_back(callRow(r, i));
  if (r.size() > kPageSize) page.next = page.rows.back().id;
  return page;
}

std::optional<CallDetail> loadCall(db::Connection& c, std::int64_t id) {
  const db::Params key{static_cast<int32_t>(id)};
  db::Rows m = c.query(std::string("SELECT ") + kCallColumns +
                           ", m.MessageType, m.InOut, m.MessageXML FROM DRV_Message m WITH (NOLOCK) WHERE "
                           "m.MessageID = ?",
                       key);
  if (m.empty()) return std::nullopt;
  CallDetail out;
  out.row = callRow(m, 0);
  out.messageType = m.at(0, "MessageType").asText();
  out.inOut = m.at(0, "InOut").asText();
  out.xml = m.at(0, "MessageXML").asText();
  db::Rows e = c.query(
      "SELECT errorCode, errorDescription FROM DRV_MessageReturn WITH (NOLOCK) WHERE MessageID = ? ORDER BY "
      "ID",
      key);
  for (std::size_t i = 0; i < e.size(); ++i)
    out.entries.emplace_back(e.at(i, "errorCode").asText(), e.at(i, "errorDescription").asText());
  // The records the call names, with what identifies them to a reader, then the other calls on each of
  // them: two statements whatever the number of records (a cancellation may name hundreds).
  db::Rows rel = c.query(
      "SELECT rel.RelationType, rel.RelationRecordId, i.InvoiceID, i.invGUID, i.InvoiceNo, j.JobOrderID, "
      "j.HVKJobOrderID FROM DRV_MessageRelation rel WITH (NOLOCK) LEFT JOIN DRV_Invoice i WITH (NOLOCK) ON "
      "rel.RelationType = 'INV' AND i.InvoiceID = rel.RelationRecordId LEFT JOIN DRV_JobOrder j WITH "
      "(NOLOCK) ON rel.RelationType = 'JO' AND j.JobOrderID = rel.RelationRecordId WHERE rel.MessageID = ? "
      "ORDER BY rel.MessageRelationID",
      key);
  if (rel.empty()) return out;
  for (std::size_t i = 0; i < rel.size(); ++i) {
    Relation r{rel.at(i, "RelationType").asText(), rel.at(i, "RelationRecordId").asInt64(), {}, {}};
    if (!rel.at(i, "InvoiceID").isNull())
      r.label = rel.at(i, "invGUID").asText() + " / " + rel.at(i, "InvoiceNo").asText();
    else if (!rel.at(i, "JobOrderID").isNull())
      r.label = rel.at(i, "HVKJobOrderID").asText();
    out.relations.push_back(std::move(r));
  }
  db::Rows others = c.query(
      [](Dialect) {
        return std::string(
                   "SELECT t.RelationType, t.RelationRecordId, t.MessageID, t.MessageTime, t.ActionCode, "
                   "t.processType, t.webServiceReqId, t.Status FROM (SELECT rel.RelationType, "
                   "rel.RelationRecordId, ") +
               kCallColumns +
               ", ROW_NUMBER() OVER (PARTITION BY rel.RelationType, rel.RelationRecordId ORDER BY "
               "m.MessageTime DESC, m.MessageID DESC) AS n FROM (SELECT DISTINCT RelationType, "
               "RelationRecordId FROM DRV_MessageRelation WITH (NOLOCK) WHERE MessageID = ?) mine JOIN "
               "DRV_MessageRelation rel WITH (NOLOCK) ON rel.RelationType = mine.RelationType AND "
               "rel.RelationRecordId = mine.RelationRecordId JOIN DRV_Message m WITH (NOLOCK) ON m.MessageID "
               "= "
               "rel.MessageID WHERE rel.MessageID <> ?) t WHERE t.n <= " +
               std::to_string(kOtherCallsShown) + " ORDER BY t.RelationType, t.RelationRecordId, t.n";
      },
      {static_cast<int32_t>(id), static_cast<int32_t>(id)});
  for (std::size_t j = 0; j < others.size(); ++j) {
    const std::string type = others.at(j, "RelationType").asText();
    const std::int64_t record = others.at(j, "RelationRecordId").asInt64();
    for (Relation& r : out.relations)
      if (r.type == type && r.recordId == record) r.others.push_back(callRow(others, j));
  }
  return out;
}

std::optional<std::string> loadRequest(db::Connection& c, std::int64_t id) {
  auto xml = c.scalar("SELECT MessageXML FROM DRV_Message WITH (NOLOCK) WHERE MessageID = ?",
                      {static_cast<int32_t>(id)});
  if (!xml) return std::nullopt;
  return xml->asText();
}

std::string trafficSql(Dialect d, bool byHour) {
  return "SELECT t.b, t.ActionCode, t.Status, COUNT(*) AS n FROM (SELECT " + bucket(d, byHour) +
         " AS b, ActionCode, Status FROM DRV_Message WITH (NOLOCK) WHERE MessageTime >= ? AND MessageTime < "
         "?) t "
         "GROUP BY t.b, "
         "t.ActionCode, t.Status";
}

std::string firstEntrySinceSql(Dialect d) {
  return "SELECT " + top(d, 1) +
         "MessageID FROM DRV_Message WITH (NOLOCK) WHERE MessageTime >= ? ORDER BY MessageTime, MessageID" +
         limit(d, 1);
}

std::string topErrorsSql(Dialect d) {
  return "SELECT " + top(d, kTopErrors) +
         "r.errorCode, COUNT(*) AS n FROM DRV_MessageReturn r WITH (NOLOCK) WHERE r.MessageID >= ? AND "
         "r.errorCode <> 'OK' GROUP BY r.errorCode ORDER BY COUNT(*) DESC, r.errorCode" +
         limit(d, kTopErrors);
}

Traffic loadTraffic(db::Connection& c, const DateTime& now) {
  Traffic t;
  const DateTime minute = truncated(now, false), hour = truncated(now, true);
  t.minutesFrom = addSeconds(minute, -60LL * (kMinutes - 1));
  t.hoursFrom = addSeconds(hour, -3600LL * (kHours - 1));
  t.minutes.resize(kMinutes);
  t.hours.resize(kHours);
  auto fill = [&](bool byHour, const DateTime& from, std::vector<Counts>& buckets,
                  std::map<std::string, Counts>& byAction) {
    const DateTime end = addSeconds(from, (byHour ? 3600LL : 60LL) * static_cast<long long>(buckets.size()));
    db::Rows r = c.query([byHour](Dialect d) { return trafficSql(d, byHour); }, {from, from, end});
    for (std::size_t i = 0; i < r.size(); ++i) {
      const long b = static_cast<long>(r.at(i, "b").asInt64());
      const long n = static_cast<long>(r.at(i, "n").asInt64());
      const bool ok = r.at(i, "Status").asInt() == kStatusOk;
      auto& total = byAction[r.at(i, "ActionCode").asText()];
      (ok ? total.ok : total.error) += n;
      if (b < 0 || b >= static_cast<long>(buckets.size())) continue;  // a clock set back
      (ok ? buckets[static_cast<std::size_t>(b)].ok : buckets[static_cast<std::size_t>(b)].error) += n;
    }
  };
  fill(false, t.minutesFrom, t.minutes, t.byActionHour);
  fill(true, t.hoursFrom, t.hours, t.byActionWeek);
  db::Rows first = c.query([](Dialect d) { return firstEntrySinceSql(d); }, {addSeconds(now, -24LL * 3600)});
  if (!first.empty()) {
    db::Rows e = c.query([](Dialect d) { return topErrorsSql(d); },
                         {static_cast<int32_t>(first.at(0, "MessageID").asInt64())});
    for (std::size_t i = 0; i < e.size(); ++i)
      t.topErrors.emplace_back(e.at(i, "errorCode").asText(), static_cast<long>(e.at(i, "n").asInt64()));
  }
  return t;
}

}  // namespace drv::monitor
