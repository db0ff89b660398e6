// The monitor's reads on every backend: keyset paging over equal times, each filter, one call with
// its relations, the traffic buckets, and (SQLite) that every statement is served by an index.
#include "monitor/message_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "db/sql_dialect.h"
#include "support/db_test_env.h"

namespace drv::monitor {
namespace {

struct Logged {
  std::int64_t id;
  DateTime time;
  std::string action, reqId;
  int status;
  std::vector<std::string> codes;
  std::string invoice;  // "INV" relation to this invoice GUID
  std::string jobOrder;
};

class MessageQueriesTest : public test::BackendTest {
 protected:
  // 130 calls over about two hours, two at each even minute (equal times across page borders).
  void SetUp() override {
    BackendTest::SetUp();
    auto& c = conn();
    c.execute("INSERT INTO DRV_Invoice (invGUID, InvoiceNo, deleted) VALUES ('G-1', 'NO-1', 0)");
    c.execute("INSERT INTO DRV_Invoice (invGUID, InvoiceNo, deleted) VALUES ('G-2', 'NO-2', 0)");
    c.execute("INSERT INTO DRV_JobOrder (HVKJobOrderID, deleted) VALUES ('4711', 0)");
    const DateTime start = *DateTime::parseDb("2026-03-01 08:00:00");
    for (int i = 0; i < 130; ++i) {
      Logged l;
      l.time = addSeconds(start, 60LL * (i / 2 * 2));
      l.action = i % 3 == 0 ? "I" : i % 3 == 1 ? "J" : "GPI";
      l.reqId = "REQ-" + std::to_string(i);
      l.status = i % 7 == 0 ? kStatusError : kStatusOk;
      l.codes =
          l.status == kStatusOk ? std::vector<std::string>{"OK"} : std::vector<std::string>{"153", "999"};
      if (i % 3 == 0) l.invoice = i % 2 ? "G-1" : "G-2";
      if (i % 3 == 1 && i % 4 == 1) l.jobOrder = "4711";
      c.execute(
          "INSERT INTO DRV_Message (MessageTime, MessageType, ActionCode, webServiceReqId, processType, "
          "InOut, "
          "MessageXML, ResponseXML, insert_user, Status) VALUES (?, 'IMPEXP', ?, ?, 'IM', 'GELEN', ?, '', 0, "
          "?)",
          {l.time, l.action, l.reqId,
           "<ImpExpInterface><webServiceReqId>" + l.reqId + "</webServiceReqId></ImpExpInterface>",
           static_cast<int32_t>(l.status)});
      l.id = c.scalar("SELECT MessageID FROM DRV_Message WHERE webServiceReqId = ?", {l.reqId})->asInt64();
      for (const auto& code : l.codes)
        c.execute("INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription) VALUES (?, ?, ?)",
                  {static_cast<int32_t>(l.id), code, "açıklama " + code});
      if (!l.invoice.empty())
        c.execute(
            "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) SELECT ?, 'INV', "
            "InvoiceID "
            "FROM DRV_Invoice WHERE invGUID = ?",
            {static_cast<int32_t>(l.id), l.invoice});
      if (!l.jobOrder.empty())
        c.execute(
            "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) SELECT ?, 'JO', "
            "JobOrderID "
            "FROM DRV_JobOrder WHERE HVKJobOrderID = ?",
            {static_cast<int32_t>(l.id), l.jobOrder});
      logged_.push_back(l);
    }
  }

  // Every page of `f`, followed by its cursor; the ids in the order shown.
  std::vector<std::int64_t> allPages(CallFilter f, std::size_t* pages = nullptr) {
    std::vector<std::int64_t> ids;
    std::size_t n = 0;
    for (;;) {
      CallPage p = findCalls(conn(), f);
      ++n;
      EXPECT_LE(p.rows.size(), kPageSize);
      for (const auto& r : p.rows) ids.push_back(r.id);
      if (!p.next) break;
      EXPECT_EQ(p.rows.size(), kPageSize);
      f.before = p.next;
    }
    if (pages) *pages = n;
    return ids;
  }

  // The ids of the logged calls that `keep`, newest first as the monitor orders them.
  std::vector<std::int64_t> expected(const std::function<bool(const Logged&)>& keep) {
    std::vector<Logged> k;
    std::copy_if(logged_.begin(), logged_.end(), std::back_inserter(k), keep);
    std::sort(k.begin(), k.end(), [](const Logged& a, const Logged& b) {
      return a.time.toDbText() != b.time.toDbText() ? a.time.toDbText() > b.time.toDbText() : a.id > b.id;
    });
    std::vector<std::int64_t> ids;
    for (const auto& l : k) ids.push_back(l.id);
    return ids;
  }

  std::vector<Logged> logged_;
};

TEST_P(MessageQueriesTest, PagesByKeyShowEveryCallOnceNewestFirst) {
  std::size_t pages = 0;
  EXPECT_EQ(allPages({}, &pages), expected([](const Logged&) { return true; }));
  EXPECT_EQ(pages, 3u) << "130 calls: 50, 50, 30";
  CallFilter gone;
  gone.before = 999999;
  EXPECT_TRUE(findCalls(conn(), gone).rows.empty()) << "a cursor naming no call ends the list";
}

TEST_P(MessageQueriesTest, FiltersSelectExactlyTheirCalls) {
  const DateTime start = *DateTime::parseDb("2026-03-01 08:00:00");
  struct Case {
    const char* name;
    std::function<void(CallFilter&)> set;
    std::function<bool(const Logged&)> keep;
  };
  const std::vector<Case> cases = {
      {"time range",
       [&](CallFilter& f) {
         f.from = addSeconds(start, 600);
         f.to = addSeconds(start, 1800);
       },
       [&](const Logged& l) {
         return l.time.toDbText() >= addSeconds(start, 600).toDbText() &&
                l.time.toDbText() < addSeconds(start, 1800).toDbText();
       }},
      {"action code", [](CallFilter& f) { f.actionCode = "J"; },
       [](const Logged& l) { return l.action == "J"; }},
      {"result ER", [](CallFilter& f) { f.status = kStatusError; },
       [](const Logged& l) { return l.status == kStatusError; }},
      {"error code", [](CallFilter& f) { f.errorCode = "153"; },
       [](const Logged& l) { return l.status == kStatusError; }},
      {"request id", [](CallFilter& f) { f.requestId = "REQ-42"; },
       [](const Logged& l) { return l.reqId == "REQ-42"; }},
      {"invoice GUID", [](CallFilter& f) { f.invoice = "G-1"; },
       [](const Logged& l) { return l.invoice == "G-1"; }},
      {"invoice number", [](CallFilter& f) { f.invoice = "NO-2"; },
       [](const Logged& l) { return l.invoice == "G-2"; }},
      {"job order", [](CallFilter& f) { f.jobOrder = "4711"; },
       [](const Logged& l) { return l.jobOrder == "4711"; }},
      {"action and result",
       [](CallFilter& f) {
         f.actionCode = "I";
         f.status = kStatusOk;
       },
       [](const Logged& l) { return l.action == "I" && l.status == kStatusOk; }},
      {"nothing matches", [](CallFilter& f) { f.requestId = "REQ-none"; },
       [](const Logged&) { return false; }},
  };
  for (const Case& c : cases) {
    CallFilter f;
    c.set(f);
    EXPECT_EQ(allPages(f), expected(c.keep)) << c.name;
  }
}

TEST_P(MessageQueriesTest, OneCallWithItsEntriesAndTheOtherCallsOnItsRecords) {
  const Logged& refused = logged_[63];  // an "I" answered ER, related to invoice G-1
  ASSERT_EQ(refused.status, kStatusError);
  auto call = loadCall(conn(), refused.id);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->row.requestId, "REQ-63");
  EXPECT_EQ(call->entries, (std::vector<std::pair<std::string, std::string>>{{"153", "açıklama 153"},
                                                                             {"999", "açıklama 999"}}));
  ASSERT_EQ(call->relations.size(), 1u);
  EXPECT_EQ(call->relations[0].type, "INV");
  EXPECT_EQ(call->relations[0].label, "G-1 / NO-1");
  auto shownOf = [](const Relation& r) {
    std::vector<std::int64_t> ids;
    for (const auto& o : r.others) ids.push_back(o.id);
    return ids;
  };
  auto newest20 = [&](const std::function<bool(const Logged&)>& keep) {
    auto ids = expected([&](const Logged& l) { return keep(l) && l.id != refused.id; });
    ids.resize(std::min<std::size_t>(ids.size(), 20));
    return ids;
  };
  EXPECT_EQ(shownOf(call->relations[0]), newest20([](const Logged& l) { return l.invoice == "G-1"; }));

  // A call naming several records, one of them gone: each keeps its own label and other calls.
  auto relate = [&](const char* type, std::int64_t record) {
    conn().execute(
        "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) VALUES (?, ?, ?)",
        {static_cast<int32_t>(refused.id), type, static_cast<int32_t>(record)});
  };
  relate("JO", conn().scalar("SELECT JobOrderID FROM DRV_JobOrder WHERE HVKJobOrderID = '4711'")->asInt64());
  relate("INV", 999999);
  call = loadCall(conn(), refused.id);
  ASSERT_TRUE(call);
  ASSERT_EQ(call->relations.size(), 3u);
  EXPECT_EQ(shownOf(call->relations[0]), newest20([](const Logged& l) { return l.invoice == "G-1"; }));
  EXPECT_EQ(call->relations[1].type, "JO");
  EXPECT_EQ(call->relations[1].label, "4711");
  EXPECT_EQ(shownOf(call->relations[1]), newest20([](const Logged& l) { return l.jobOrder == "4711"; }));
  EXPECT_EQ(call->relations[2].label, "") << "the record is gone";
  EXPECT_TRUE(call->relations[2].others.empty());
  EXPECT_EQ(*loadRequest(conn(), refused.id),
            "<ImpExpInterface><webServiceReqId>REQ-63</webServiceReqId></ImpExpInterface>");
  EXPECT_FALSE(loadCall(conn(), 999999));
}

TEST_P(MessageQueriesTest, TrafficCountsEachCallInItsMinuteAndHour) {
  // "Now" is 08:59:30: the minute chart starts at 08:00, so call i sits in minute i / 2 * 2.
  Traffic t = loadTraffic(conn(), *DateTime::parseDb("2026-03-01 08:59:30"));
  ASSERT_EQ(t.minutes.size(), 60u);
  EXPECT_EQ(t.minutesFrom.toDbText(), "2026-03-01 08:00:00");
  long ok = 0, er = 0;
  for (int i = 0; i < 60; ++i) {
    ok += t.minutes[static_cast<std::size_t>(i)].ok;
    er += t.minutes[static_cast<std::size_t>(i)].error;
  }
  EXPECT_EQ(ok + er, 60) << "calls 0..59 are in the last hour";
  EXPECT_EQ(t.minutes[0].ok + t.minutes[0].error, 2);
  EXPECT_EQ(t.minutes[1].ok + t.minutes[1].error, 0);
  EXPECT_EQ(t.minutes[14].error, 1) << "call 14 answered ER";
  EXPECT_EQ(t.hours.back().ok + t.hours.back().error, 60) << "the current hour holds the same calls";
  EXPECT_EQ(t.byActionHour.at("I").ok + t.byActionHour.at("I").error, 20);
  ASSERT_FALSE(t.topErrors.empty());
  EXPECT_EQ(t.topErrors[0].second, t.topErrors[1].second) << "153 and 999 always come together";
}

TEST_P(MessageQueriesTest, EveryReadIsServedByAnIndex) {
  if (conn().dialect() != db::Dialect::SQLite)
    GTEST_SKIP() << "the plans are checked on SQLite; the indexes are the same everywhere";
  auto plan = [&](const std::string& sql, std::size_t params) {
    db::Params p(params, db::Value("x"));
    db::Rows r = conn().query("EXPLAIN QUERY PLAN " + db::sql::adapt(db::Dialect::SQLite, sql, "?"), p);
    std::string all;
    for (std::size_t i = 0; i < r.size(); ++i) all += r.at(i, "detail").asText() + "\n";
    return all;
  };
  CallFilter each[9];
  each[1].requestId = "x";
  each[2].actionCode = "x";
  each[3].status = 1;
  each[4].errorCode = "x";
  each[5].invoice = "x";
  each[6].jobOrder = "x";
  each[7].from = DateTime{};
  each[8].before = 1;
  for (const CallFilter& f : each) {
    const std::string sql = findCallsSql(db::Dialect::SQLite, f, f.before.has_value());
    const std::string p = plan(sql, static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
    for (const char* table :
         {"SCAN m\n", "SCAN r\n", "SCAN rel\n", "SCAN i\n", "SCAN j\n", "SCAN DRV_Message\n"})
      EXPECT_EQ(p.find(table), std::string::npos) << sql << "\n" << p;
  }
  for (const std::string& sql :
       {trafficSql(db::Dialect::SQLite, false), firstEntrySinceSql(db::Dialect::SQLite),
        topErrorsSql(db::Dialect::SQLite)}) {
    const std::string p = plan(sql, static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
    EXPECT_EQ(p.find("SCAN DRV_Message\n"), std::string::npos) << sql << "\n" << p;
    EXPECT_EQ(p.find("SCAN r\n"), std::string::npos) << sql << "\n" << p;
  }
}

DRV_INSTANTIATE_BACKENDS(MessageQueriesTest);

}  // namespace
}  // namespace drv::monitor
