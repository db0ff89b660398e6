// The connection pool on every backend: lazy opening and reuse, nothing left of a transaction on
// return, broken and heavy connections dropped, idle connections closed, warming ahead of callers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "db/pool.h"
#include "support/db_test_env.h"

namespace drv::db {
namespace {

using namespace std::chrono_literals;

class PoolTest : public test::BackendTest {
 protected:
  // The server session of a connection.
  int serverPid(Connection& c) const { return backend().sessionId(c); }

  int rowsInDbTest() { return conn().scalar("SELECT COUNT(*) FROM DRV_DBTEST")->asInt(); }
};

TEST_P(PoolTest, OpensLazilyAndReusesWhatIsReturned) {
  ConnectionPool pool(database().settings());
  EXPECT_EQ(pool.openCount(), 0u) << "nothing opens before it is needed";
  Connection* first = nullptr;
  {
    ConnectionPool::Lease a = pool.acquire();
    first = &*a;
    EXPECT_EQ(pool.openCount(), 1u);
    ConnectionPool::Lease b = pool.acquire();  // a is busy: a second connection
    EXPECT_NE(&*b, first);
    EXPECT_EQ(pool.openCount(), 2u);
  }
  EXPECT_EQ(pool.idleCount(), 2u);
  for (int i = 0; i < 3; ++i) {
    ConnectionPool::Lease c = pool.acquire();
    EXPECT_EQ(pool.openCount(), 2u) << "one caller at a time needs no new connection";
    c->query("SELECT 1");
  }
}

TEST_P(PoolTest, AConnectionComesBackWithoutItsTransaction) {
  ConnectionPool pool(database().settings(), PoolOptions{.maxIdle = 1});
  {
    ConnectionPool::Lease a = pool.acquire();
    a->begin();
    a->execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {Value("left open")});
  }
  ConnectionPool::Lease b = pool.acquire();
  EXPECT_EQ(pool.openCount(), 1u) << "the same connection, reused";
  EXPECT_FALSE(b->inTransaction());
  EXPECT_EQ(rowsInDbTest(), 0) << "the open transaction was rolled back on return";
  b->execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {Value("autocommit")});
  EXPECT_EQ(rowsInDbTest(), 1) << "and the session is out of any transaction";
}

TEST_P(PoolTest, ABrokenConnectionIsReplaced) {
  if (!backend().endsSessions)
    GTEST_SKIP() << "an embedded database's connection cannot be broken from outside";
  // Validated on every take, so that the ODBC session is checked without waiting.
  ConnectionPool pool(database().settings(), PoolOptions{.validateAfterIdle = 0ms});
  int pid = 0;
  {
    ConnectionPool::Lease a = pool.acquire();
    pid = serverPid(*a);
  }
  // Ended while idle in the pool.
  backend().endSession(conn(), pid);
  std::this_thread::sleep_for(100ms);
  {
    ConnectionPool::Lease b = pool.acquire();
    const int replaced = serverPid(*b);
    EXPECT_NE(replaced, pid);
    pid = replaced;
    // Ended in use, in a transaction: the statement fails, the connection is not kept.
    b->begin();
    backend().endSession(conn(), pid);
    std::this_thread::sleep_for(100ms);
    EXPECT_THROW(b->execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {Value("x")}), DbError);
  }
  EXPECT_EQ(pool.openCount(), 0u);
  ConnectionPool::Lease c = pool.acquire();
  EXPECT_NE(serverPid(*c), pid);
  EXPECT_EQ(rowsInDbTest(), 0);
}

// After a failover: a session that finds its server taking no writes (a primary demoted to a
// standby) is not handed out again, and with several hosts the next one opens on the host that does.
TEST_P(PoolTest, AConnectionOnAServerThatTakesNoWritesIsClosed) {
  if (backend().dialect != Dialect::PostgreSQL)
    GTEST_SKIP() << "a read-only session of PostgreSQL stands for the standby";
  ConnectionSettings settings = database().settings();
  if (settings.backend == Backend::PostgreSQL) {
    settings.server = "127.0.0.1," + settings.server;  // nothing listens on port 1
    settings.port = "1," + settings.port;
  }
  ConnectionPool pool(settings);
  {
    ConnectionPool::Lease a = pool.acquire();
    a->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    EXPECT_THROW(a->execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {Value("x")}), DbError);
    EXPECT_TRUE(a->onReadOnlyServer());
  }
  EXPECT_EQ(pool.openCount(), 0u);
  ConnectionPool::Lease b = pool.acquire();
  EXPECT_NO_THROW(b->execute("INSERT INTO DRV_DBTEST (TESTDATA) VALUES (?)", {Value("x")}));
  EXPECT_FALSE(b->onReadOnlyServer());
}

TEST_P(PoolTest, AFailedStatementAloneDoesNotDropTheConnection) {
  ConnectionPool pool(database().settings());
  {
    ConnectionPool::Lease a = pool.acquire();
    EXPECT_THROW(a->query("SELECT nosuchcolumn FROM DRV_DBTEST"), DbError);
  }
  EXPECT_EQ(pool.idleCount(), 1u);
}

TEST_P(PoolTest, IdleConnectionsAreClosedAfterAWhile) {
  ConnectionPool pool(database().settings(), PoolOptions{.idleTimeout = 50ms});
  {
    ConnectionPool::Lease a = pool.acquire();
    ConnectionPool::Lease b = pool.acquire();
  }
  EXPECT_EQ(pool.openCount(), 2u);
  for (int i = 0; i < 100 && pool.openCount() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pool.openCount(), 0u);
  ConnectionPool::Lease c = pool.acquire();  // and a new one opens on demand
  c->query("SELECT 1");
}

TEST_P(PoolTest, AConnectionThatCarriedALargeStatementIsClosed) {
  ConnectionPool pool(database().settings());
  {
    ConnectionPool::Lease a = pool.acquire();
    a->execute("INSERT INTO DRV_Message (MessageXML) VALUES (?)",
               {Value(std::string(Connection::kLargeStatementBytes + 1, 'x'))});
  }
  EXPECT_EQ(pool.openCount(), 0u);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_Message")->asInt(), 1);
}

// A burst of calls on an empty pool opens its connections at the same moment; a driver that
// touches process-wide state while it connects must not trip over itself (run under ASan).
TEST_P(PoolTest, ConnectionsOpenedAtOnceFromManyThreads) {
  constexpr int kThreads = 12, kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    ConnectionPool pool(database().settings(), PoolOptions{.maxIdle = kThreads});
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        ConnectionPool::Lease lease = pool.acquire();
        if (lease->scalar("SELECT 1")->asInt() == 1) ++ok;
        std::this_thread::sleep_for(20ms);  // hold it, so each thread opens its own
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(ok, kThreads);
  }
}

// After a start a burst of first calls asks what a table looks like at the same moment: the server
// is asked once, the other connections wait for that answer.
TEST_P(PoolTest, ABurstOfFirstLookupsAsksTheCatalogueOnce) {
  const char* trace = std::getenv("DRV_TSQL_TRACE");
  if (trace && *trace) GTEST_SKIP() << "the statement trace is in use";
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<Connection>> conns;
  for (int i = 0; i < kThreads; ++i) conns.push_back(database().connect());
  std::atomic<int> statements{0};
  Connection::setStatementTrace([&](const Connection::StatementRender&) { ++statements; });
  Connection::clearCatalogCache();
  conns[0]->tableInfo("DRV_Message");
  const int oneLookup = statements.exchange(0);
  Connection::clearCatalogCache();
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (auto& c : conns)
    threads.emplace_back([&go, conn = c.get()] {
      while (!go) std::this_thread::yield();
      EXPECT_EQ(conn->tableInfo("DRV_Message").name, "DRV_Message");
    });
  go = true;
  for (std::thread& t : threads) t.join();
  Connection::setStatementTrace({});
  EXPECT_GT(oneLookup, 0);
  EXPECT_EQ(statements.load(), oneLookup);
}

// Warmed at a start: connections wait idle for the first callers; those leased count toward the
// number asked for, and a pool that keeps fewer idle stops there instead of opening for ever.
TEST_P(PoolTest, WarmingOpensAheadOfCallersUpToTheNumberAsked) {
  ConnectionPool pool(database().settings());
  ConnectionPool::Lease held = pool.acquire();
  EXPECT_EQ(pool.warm(4, 2, 30s), 4u);
  EXPECT_EQ(pool.idleCount(), 3u);
  {
    std::vector<ConnectionPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(pool.acquire());
    EXPECT_EQ(pool.openCount(), 4u) << "the callers took the warm connections";
  }
  EXPECT_EQ(pool.warm(2, 2, 30s), 4u) << "enough are open already";

  ConnectionPool small(database().settings(), PoolOptions{.maxIdle = 2});
  EXPECT_EQ(small.warm(5, 3, 30s), 2u);
}

// The pool can end while its warm-up is still opening connections.
TEST_P(PoolTest, APoolEndsDuringItsWarmUp) {
  for (int round = 0; round < 3; ++round) {
    ConnectionPool pool(database().settings());
    pool.warm(6, 3, 0ms);
  }
}

DRV_INSTANTIATE_BACKENDS(PoolTest);

TEST(Pool, AFailedOpenLeavesNothingCounted) {
  ConnectionPool pool(test::unreachableSettings());
  EXPECT_THROW(pool.acquire(), DbError);
  EXPECT_EQ(pool.openCount(), 0u);
  EXPECT_EQ(pool.warm(4, 2, 60s), 0u) << "a warm-up gives up when the server cannot be reached";
  EXPECT_EQ(pool.openCount(), 0u);
}

}  // namespace
}  // namespace drv::db
