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

// Each request's text, in order (batches and RPCs that execute something).
std::vector<std::string> sentTexts(const TdsRecorder& rec) {
  std::vector<std::string> out;
  for (const TdsRequest& r : statements(rec)) out.push_back(r.sql);
  return out;
}

// Whether each text starts with the expected one, in order and number.
void expectSent(const std::vector<std::string>& sent, const std::vector<std::string>& expected) {
  ASSERT_EQ(sent.size(), expected.size()) << ::testing::PrintToString(sent);
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].substr(0, expected[i].size()), expected[i]) << "request " << i + 1;
}

constexpr const char* kUpdate = "UPDATE T SET A = ? WHERE B = ?";
constexpr const char* kUpdateSent = "UPDATE T SET A = @P1 WHERE B = @P2";
constexpr const char* kRollback = "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION";

void appendDeferred(db::Connection& c, std::string_view table) {
  db::RowSet rs = db::RowSet::forAppend(c, table);
  rs.deferPosts();
  rs.append();
  rs.set("B", 3);
  rs.post();
}

// A transaction's BEGIN travels in its first batch, its COMMIT with the statements sent with it;
// a transaction in which nothing ran costs nothing; the rollback is sent when something was.
TEST_F(TdsWireTest, ATransactionCostsNoRoundTripOfItsOwn) {
  auto c = connect();
  db::RowSet::forAppend(*c, "T");  // the catalogue, once per process
  const std::vector<db::Statement> last = {{kUpdate, {"b", 2}}, {"DELETE FROM T WHERE B = ?", {3}}};
  struct Case {
    const char* path;
    std::function<void(db::Connection&)> run;
    std::vector<std::string> sent;  // the start of each request's text
  };
  const std::vector<Case> cases = {
      {"nothing ran, committed",
       [](db::Connection& c) {
         db::Transaction t(c);
         t.commit();
       },
       {}},
      {"nothing ran, rolled back", [](db::Connection& c) { db::Transaction t(c); }, {}},
      {"a statement and the commit",
       [](db::Connection& c) {
         db::Transaction t(c);
         c.execute(kUpdate, {"a", 1});
         t.commit();
       },
       {std::string("BEGIN TRANSACTION; ") + kUpdateSent + "; SELECT @@ROWCOUNT", "COMMIT TRANSACTION"}},
      {"a statement and statements sent with the commit",
       [&](db::Connection& c) {
         db::Transaction t(c);
         c.execute(kUpdate, {"a", 1});
         t.commitAfter(last);
       },
       {std::string("BEGIN TRANSACTION; ") + kUpdateSent,
        std::string("SET XACT_ABORT ON; ") + kUpdateSent +
            "; DELETE FROM T WHERE B = @P3; COMMIT TRANSACTION"}},
      {"only statements sent with the commit",
       [&](db::Connection& c) {
         db::Transaction t(c);
         t.commitAfter(last);
       },
       {std::string("SET XACT_ABORT ON; BEGIN TRANSACTION; ") + kUpdateSent +
        "; DELETE FROM T WHERE B = @P3; COMMIT TRANSACTION"}},
      {"a statement and the rollback",
       [](db::Connection& c) {
         db::Transaction t(c);
         c.execute(kUpdate, {"a", 1});
       },
       {std::string("BEGIN TRANSACTION; ") + kUpdateSent, kRollback}},
      {"queued posts and the commit",
       [](db::Connection& c) {
         db::Transaction t(c);
         appendDeferred(c, "T");
         appendDeferred(c, "T");
         t.commit();
       },
       {"BEGIN TRANSACTION; INSERT INTO T ", "COMMIT TRANSACTION"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    rec_.clear();
    k.run(*c);
    EXPECT_FALSE(c->inTransaction());
    expectSent(sentTexts(rec_), k.sent);
    // Nothing else: no autocommit switch, no transaction request of the driver's own.
    EXPECT_EQ(roundTrips(rec_.requests()), static_cast<int>(k.sent.size()));
    rec_.clear();
    c->execute(kUpdate, {"a", 1});  // and after it, statements run on their own again
    expectSent(sentTexts(rec_), {kUpdateSent});
  }
}

// A batch that failed in a transaction may have ended it or never begun it: nothing more runs in
// it, the caller learns it is still open, and the rollback ends whatever the session holds.
TEST_F(TdsWireTest, AFailedBatchLeavesNoStatementOutsideItsTransaction) {
  bool failCommit = false;
  rec_.respond([&](const TdsRequest& r) -> std::optional<TdsReply> {
    if (contains(r.sql, "FAILING") || (failCommit && r.sql == "COMMIT TRANSACTION")) {
      TdsReply e;
      e.error = "the statement failed";
      return e;
    }
    return catalogueOfT(r);
  });
  auto c = connect();
  db::RowSet::forAppend(*c, "FAILING");  // the catalogue, before any transaction
  struct Case {
    const char* path;
    std::function<void(db::Connection&)> run;  // fails
    bool openAfter;                            // the caller is told to roll back
    std::vector<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"the first batch",
       [](db::Connection& c) {
         try {
           c.execute("UPDATE FAILING SET A = ?", {"a"});
         } catch (const db::DbError&) {
         }
         c.execute(kUpdate, {"a", 1});
       },
       true,
       {"BEGIN TRANSACTION; UPDATE FAILING"}},
      {"a later batch",
       [](db::Connection& c) {
         c.execute(kUpdate, {"a", 1});
         c.execute("UPDATE FAILING SET A = ?", {"a"});
       },
       true,
       {"BEGIN TRANSACTION; UPDATE T", "UPDATE FAILING"}},
      {"the statements sent with the commit",
       [](db::Connection& c) {
         c.execute(kUpdate, {"a", 1});
         c.commitAfter({{"UPDATE FAILING SET A = ?", {"a"}}});
       },
       true,
       {"BEGIN TRANSACTION; UPDATE T", "SET XACT_ABORT ON; UPDATE FAILING"}},
      {"queued posts",
       [](db::Connection& c) {
         appendDeferred(c, "FAILING");
         c.commit();
       },
       true,
       {"BEGIN TRANSACTION; INSERT INTO FAILING"}},
      {"the commit",
       [&](db::Connection& c) {
         c.execute(kUpdate, {"a", 1});
         failCommit = true;
         c.commit();
       },
       false,
       {"BEGIN TRANSACTION; UPDATE T", "COMMIT TRANSACTION", kRollback}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    failCommit = false;
    rec_.clear();
    c->begin();
    EXPECT_THROW(k.run(*c), db::DbError);
    EXPECT_EQ(c->inTransaction(), k.openAfter);
    if (c->inTransaction()) c->rollback();
    std::vector<std::string> sent = k.sent;
    if (k.openAfter) sent.push_back(kRollback);
    failCommit = false;
    c->execute(kUpdate, {"a", 1});
    sent.push_back(kUpdateSent);  // outside any transaction again
    expectSent(sentTexts(rec_), sent);
  }
}

// SQL Server reports a transaction count changed across a procedure call (a batch with parameters
// travels as one) as error 266, a notice: the batch that begins or ends the transaction succeeded.
TEST_F(TdsWireTest, TheTransactionCountNoticeOfABatchThatBeginsOrEndsItIsNoFailure) {
  rec_.respond([](const TdsRequest& r) -> std::optional<TdsReply> {
    const bool begins = contains(r.sql, "BEGIN TRANSACTION; UPDATE");
    const bool ends = contains(r.sql, "COMMIT TRANSACTION") && !contains(r.sql, "BEGIN TRANSACTION");
    if (r.kind != Kind::Rpc || (!begins && !ends)) return catalogueOfT(r);
    TdsReply reply = begins ? TdsReply::single("", 1) : TdsReply{};
    TdsReply notice;
    notice.error =
        "Transaction count after EXECUTE indicates a mismatching number of BEGIN and COMMIT "
        "statements.";
    notice.errorNumber = 266;
    reply.then.push_back(notice);
    return reply;
  });
  auto c = connect();
  db::Transaction t(*c);
  EXPECT_EQ(c->execute(kUpdate, {"a", 1}), 1);
  t.commitAfter({{kUpdate, {"b", 2}}});
  EXPECT_FALSE(c->inTransaction());
  expectSent(sentTexts(rec_), {std::string("BEGIN TRANSACTION; ") + kUpdateSent,
                               std::string("SET XACT_ABORT ON; ") + kUpdateSent + "; COMMIT TRANSACTION"});
}

// Reads that do not depend on each other travel as one batch, each its own result set in order, in
// as few batches as the server's parameter limit allows.
TEST_F(TdsWireTest, IndependentReadsTravelAsOneBatchOfResultSets) {
  // Each read "SELECT <k> AS n ..." answers k.
  rec_.respond([](const TdsRequest& r) -> std::optional<TdsReply> {
    if (!contains(r.sql, " AS n FROM T")) return catalogueOfT(r);
    std::vector<TdsReply> sets;
    for (std::size_t at = r.sql.find("SELECT "); at != std::string::npos; at = r.sql.find("SELECT ", at + 1))
      sets.push_back(TdsReply::single("n", std::atoi(r.sql.c_str() + at + 7)));
    TdsReply reply = sets.front();
    reply.then.assign(sets.begin() + 1, sets.end());
    return reply;
  });
  auto c = connect();
  auto read = [](int k, int values) {
    db::Statement s{"SELECT " + std::to_string(k) + " AS n FROM T WHERE B IN (?", {0}};
    for (int i = 1; i < values; ++i) {
      s.sql += ", ?";
      s.params.emplace_back(i);
    }
    s.sql += ")";
    return s;
  };
  struct Case {
    const char* path;
    std::vector<db::Statement> reads;
    int requests;
  };
  const std::vector<Case> cases = {
      {"a few reads", {read(1, 1), read(2, 2), read(3, 1)}, 1},
      {"more values than one request takes", {read(1, 1000), read(2, 1000), read(3, 1000)}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    rec_.clear();
    const std::vector<db::Rows> all = c->queryAll(k.reads);
    ASSERT_EQ(all.size(), k.reads.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i].size(), 1u);
      EXPECT_EQ(all[i].at(0, "n").asInt(), static_cast<int>(i) + 1);
    }
    EXPECT_EQ(statements(rec_).size(), static_cast<std::size_t>(k.requests));
    EXPECT_EQ(roundTrips(rec_.requests()), k.requests);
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
