// What the SQL Server ODBC driver (FreeTDS) puts on the wire for the database layer's statements,
// seen by a loopback TDS recorder: how text is declared and encoded, how many round trips one
// statement costs, and that no wait is unbounded.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "db/db.h"
#include "db/pool.h"
#include "support/tds_recorder.h"

namespace drv::test {
namespace {

using Kind = TdsRequest::Kind;

bool contains(std::string_view haystack, std::string_view needle) {
  auto lower = [](std::string_view s) {
    std::string l(s);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
  };
  return lower(haystack).find(lower(needle)) != std::string::npos;
}

// Answers the catalogue's questions about any table as if it were T(ID identity, A text, B int), so
// that row sets can be used on it.
std::optional<TdsReply> catalogueOfT(const TdsRequest& r) {
  if (contains(r.sql, "is_primary_key")) {
    TdsReply pk;
    pk.columns = {{"name", false}};
    pk.rows = {{"ID"}};
    return pk;
  }
  if (contains(r.sql, "is_identity")) {
    TdsReply cols;
    cols.columns = {{"name", false}, {"is_identity", true}, {"type_name", false}};
    cols.rows = {{"ID", "1", "int"}, {"A", "0", "nvarchar"}, {"B", "0", "int"}};
    return cols;
  }
  return std::nullopt;
}

// A server that never answers a statement on the table STALLED.
std::optional<TdsReply> stallingOnStalled(const TdsRequest& r) {
  if (contains(r.sql, "STALLED")) {
    TdsReply stall;
    stall.stall = true;
    return stall;
  }
  return catalogueOfT(r);
}

// The statements (batches and RPCs) recorded since the last clear(), without procedure-only calls.
std::vector<TdsRequest> statements(const TdsRecorder& rec) {
  std::vector<TdsRequest> out;
  for (auto& r : rec.requests())
    if ((r.kind == Kind::Batch || r.kind == Kind::Rpc) && r.procedure != "sp_unprepare") out.push_back(r);
  return out;
}

// Runs `call` and returns its DbError's text; fails the test when it returns, or when it is still
// blocked after `guard` (the recorder is then stopped, which ends the call).
template <class Call>
std::string failureWithin(std::chrono::seconds guard, TdsRecorder& rec, Call call) {
  auto f = std::async(std::launch::async, [&]() -> std::string {
    try {
      call();
    } catch (const db::DbError& e) {
      return e.what();
    }
    return {};
  });
  if (f.wait_for(guard) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting after " << guard.count() << " s";
    rec.stop();
  }
  std::string error = f.get();
  EXPECT_FALSE(error.empty()) << "the call succeeded";
  return error;
}

class TdsWireTest : public ::testing::Test {
 protected:
  void SetUp() override { rec_.respond(catalogueOfT); }
  void TearDown() override {
    for (const auto& f : rec_.faults()) ADD_FAILURE() << "recorder: " << f;
  }
  std::unique_ptr<db::Connection> connect() {
    auto c = db::Connection::open(rec_.settings());
    rec_.clear();
    return c;
  }

  TdsRecorder rec_;
};

// Every path that binds text, one text that no single-byte code page holds.
TEST_F(TdsWireTest, TextParametersTravelAsNvarcharWithTheirExactUtf16) {
  const std::string text = "şğİı ŞĞÇÖÜ Привет Ωμέγα 😀";
  const std::string longText =
      "<ImpExpInterface>" + std::string(6000, 'x') + "Привет şğİı 😀</ImpExpInterface>";
  struct Case {
    const char* path;
    std::function<void(db::Connection&)> run;
    std::string bound;
  };
  const std::vector<Case> cases = {
      {"execute",
       [&](db::Connection& c) {
         c.execute("UPDATE T SET A = ? WHERE B = ?", {text, 1});
       },
       text},
      {"query", [&](db::Connection& c) { c.query("SELECT ID FROM T WHERE A = ?", {text}); }, text},
      {"row set read", [&](db::Connection& c) { db::RowSet::open(c, "T", "A = ?", {text}); }, text},
      {"row set insert",
       [&](db::Connection& c) {
         db::RowSet rs = db::RowSet::forAppend(c, "T");
         rs.append();
         rs.set("A", text);
         rs.post();
       },
       text},
      {"long text (wider than 8,000 bytes as UTF-16)",
       [&](db::Connection& c) {
         c.execute("UPDATE T SET A = ? WHERE B = ?", {longText, 1});
       },
       longText},
  };
  auto c = connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    rec_.clear();
    ASSERT_NO_THROW(k.run(*c));
    std::vector<TdsRequest> sent = statements(rec_);
    ASSERT_FALSE(sent.empty());
    const TdsRequest& st = sent.back();
    ASSERT_FALSE(st.values.empty()) << st.sql;
    const TdsParam& p = st.values.front();
    EXPECT_EQ(p.typeName(), "nvarchar") << st.declarations;
    EXPECT_TRUE(contains(st.declarations, "@P1 nvarchar(")) << st.declarations;
    ASSERT_TRUE(p.value.has_value());
    EXPECT_TRUE(*p.value == utf16le(k.bound)) << "received: " << utf8FromUtf16le(*p.value);
    if (k.bound.size() > 4000) {
      EXPECT_TRUE(p.isMax()) << "a long text is NVARCHAR(MAX)";
    } else {
      // One declaration whatever the length: one cached plan per statement on the server.
      EXPECT_TRUE(contains(st.declarations, "@P1 nvarchar(4000)")) << st.declarations;
    }
  }
}

// A date-time reaches the server with its milliseconds (a DATETIME column then keeps them to its
// 1/300 s): as DATETIME2, its time of day counted in units of its scale, then three bytes of date.
TEST_F(TdsWireTest, DateTimesTravelWithTheirMilliseconds) {
  auto c = connect();
  for (const char* text : {"2019-05-02 14:30:15.500", "2024-02-29 23:59:59.997", "2024-01-01 08:00:00"}) {
    SCOPED_TRACE(text);
    const DateTime when = *DateTime::parseDb(text);
    rec_.clear();
    c->execute("UPDATE T SET A = ? WHERE B = ?", {when, 1});
    std::vector<TdsRequest> sent = statements(rec_);
    ASSERT_FALSE(sent.empty());
    ASSERT_FALSE(sent.back().values.empty());
    const TdsParam& p = sent.back().values.front();
    EXPECT_EQ(p.typeName(), "datetime2") << sent.back().declarations;
    EXPECT_TRUE(contains(sent.back().declarations, "@P1 datetime2")) << sent.back().declarations;
    ASSERT_GE(p.scale, 3) << "no room for milliseconds";
    ASSERT_TRUE(p.value.has_value());
    ASSERT_GT(p.value->size(), 3u);
    std::uint64_t units = 0;  // little-endian, before the date
    for (std::size_t i = p.value->size() - 3; i-- > 0;)
      units = units * 256 + static_cast<unsigned char>((*p.value)[i]);
    std::uint64_t perMilli = 1;
    for (int i = 3; i < p.scale; ++i) perMilli *= 10;
    const std::uint64_t millis = ((when.hour * 60ull + when.minute) * 60 + when.second) * 1000 + when.millis;
    EXPECT_EQ(units, millis * perMilli) << "scale " << int(p.scale) << ", " << sent.back().declarations;
  }
}

TEST_F(TdsWireTest, OneTimeStatementsTakeOneRoundTrip) {
  auto c = connect();
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"execute",
       [&] {
         c->execute("UPDATE T SET A = ? WHERE B = ?", {"a", 1});
       }},
      {"query", [&] { c->query("SELECT ID FROM T WHERE B = ?", {2}); }},
      {"statements in a transaction of their own",
       [&] {
         EXPECT_EQ(c->executeAtomically(
                       {{"UPDATE T SET A = ? WHERE B = ?", {"a", 1}}, {"DELETE FROM T WHERE B = ?", {2}}}),
                   (std::vector<long long>{1, 1}));
       }},
      {"row set insert",
       [&] {
         db::RowSet rs = db::RowSet::forAppend(*c, "T");
         rs.append();
         rs.set("B", 3);
         rs.post();
       }},
  };
  db::RowSet::forAppend(*c, "T");  // the catalogue, once per process
  for (const auto& [path, run] : cases) {
    SCOPED_TRACE(path);
    rec_.clear();
    run();
    std::vector<TdsRequest> sent = rec_.requests();
    EXPECT_EQ(roundTrips(sent), 1);
    for (const auto& r : sent)
      EXPECT_TRUE(r.procedure != "sp_prepexec" && r.procedure != "sp_prepare" &&
                  r.procedure != "sp_unprepare")
          << r.procedure << ": a one-time statement is not prepared";
  }
}

TEST_F(TdsWireTest, SessionBoundsLockWaitsFromItsStart) {
  db::ConnectionSettings s = rec_.settings();
  s.commandTimeoutSeconds = 7;
  auto c = db::Connection::open(s);
  bool set = false;
  for (const auto& r : rec_.requests()) set = set || contains(r.sql, "SET LOCK_TIMEOUT 7000");
  EXPECT_TRUE(set) << "no SET LOCK_TIMEOUT 7000 at the start of the session";
}

// Every path that runs a statement, each on a fresh connection against a server that never answers
// statements on the table STALLED.
TEST_F(TdsWireTest, StatementTheServerNeverAnswersFailsAtTheQueryTimeout) {
  rec_.respond(stallingOnStalled);
  const std::vector<std::pair<const char*, std::function<void(db::Connection&)>>> cases = {
      {"execute",
       [](db::Connection& c) {
         c.execute("UPDATE STALLED SET A = ? WHERE B = ?", {"a", 1});
       }},
      {"query", [](db::Connection& c) { c.query("SELECT A FROM STALLED WHERE B = ?", {1}); }},
      {"row set read", [](db::Connection& c) { db::RowSet::open(c, "STALLED", "B = ?", {1}); }},
      {"row set insert",
       [](db::Connection& c) {
         db::RowSet rs = db::RowSet::forAppend(c, "STALLED");
         rs.append();
         rs.set("B", 1);
         rs.post();
       }},
  };
  db::ConnectionSettings s = rec_.settings();
  s.commandTimeoutSeconds = 1;
  for (const auto& [path, run] : cases) {
    SCOPED_TRACE(path);
    auto c = db::Connection::open(s);
    rec_.clear();
    failureWithin(std::chrono::seconds(30), rec_, [&] { run(*c); });
    bool cancelled = false;
    for (const auto& r : rec_.requests()) cancelled = cancelled || r.kind == Kind::Attention;
    EXPECT_TRUE(cancelled) << "the driver gives up on a statement by cancelling it on the wire";
  }
}

// The server may still be working for a statement given up: its session is not handed to another call.
TEST_F(TdsWireTest, AConnectionWhoseStatementRanOutOfTimeIsNotPooled) {
  rec_.respond(stallingOnStalled);
  db::ConnectionSettings s = rec_.settings();
  s.commandTimeoutSeconds = 1;
  db::ConnectionPool pool(s);
  {
    db::ConnectionPool::Lease lease = pool.acquire();
    failureWithin(std::chrono::seconds(30), rec_, [&] {
      lease->execute("UPDATE STALLED SET A = ? WHERE B = ?", {"a", 1});
    });
  }
  EXPECT_EQ(pool.idleCount(), 0u);
}

TEST_F(TdsWireTest, LoginToAServerThatNeverAnswersFailsAtTheLoginTimeout) {
  TdsRecorder silent(TdsRecorder::Options{true});
  db::ConnectionSettings s = silent.settings();
  s.connectTimeoutSeconds = 1;
  failureWithin(std::chrono::seconds(30), silent, [&] { db::Connection::open(s); });
}

}  // namespace
}  // namespace drv::test
