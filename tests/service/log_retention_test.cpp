#include "service/log_retention.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/db_test_env.h"

namespace drv::service {
namespace {

class LogRetentionTest : public test::BackendTest {
 protected:
  // One log entry as the message log writes it: the entry, two answer rows, two relation rows.
  static std::int32_t logEntry(db::Connection& c, const DateTime& at) {
    db::Transaction t(c);
    db::RowSet entry = db::RowSet::forAppend(c, "DRV_Message");
    entry.append();
    entry.set("MessageTime", at);
    entry.set("MessageType", "IMPEXP");
    entry.set("ActionCode", "I");
    entry.set("MessageXML", "<ImpExpInterface/>");
    entry.set("Status", 10);
    entry.post();
    const std::int32_t id = entry.identity();
    for (const char* code : {"153", "999"})
      c.execute("INSERT INTO DRV_MessageReturn (MessageID, errorCode, errorDescription) VALUES (?, ?, ?)",
                {id, code, "x"});
    for (std::int32_t record : {id * 10, id * 10 + 1})
      c.execute(
          "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) VALUES (?, ?, ?)",
          {id, "INV", record});
    t.commit();
    return id;
  }
  static DateTime daysAgo(int days) { return purgeLimit(days); }
  // Entries, answer rows and relation rows of the given entries that are still there.
  std::vector<int> remaining(const std::vector<std::int32_t>& ids) {
    std::vector<int> counts(3, 0);
    for (std::int32_t id : ids) {
      counts[0] += conn().scalar("SELECT COUNT(*) FROM DRV_Message WHERE MessageID = ?", {id})->asInt();
      counts[1] += conn().scalar("SELECT COUNT(*) FROM DRV_MessageReturn WHERE MessageID = ?", {id})->asInt();
      counts[2] +=
          conn().scalar("SELECT COUNT(*) FROM DRV_MessageRelation WHERE MessageID = ?", {id})->asInt();
    }
    return counts;
  }
};

TEST_P(LogRetentionTest, OlderEntriesGoWithTheirChildRowsNewerOnesStay) {
  std::vector<std::int32_t> old, recent;
  // Interleaved, so that batches walk past entries they must leave.
  for (int days : {400, 2, 31, 29, 90, 0, 45})
    (days > 30 ? old : recent).push_back(logEntry(conn(), daysAgo(days)));
  // Relation rows of an entry that was never written (MessageID 0) belong to nothing and stay.
  conn().execute(
      "INSERT INTO DRV_MessageRelation (MessageID, RelationType, RelationRecordId) VALUES (0, 'DECL', 5)");

  std::vector<std::int64_t> progress;
  PurgeOptions options;
  options.batchEntries = 2;
  options.progress = [&](std::int64_t n) { progress.push_back(n); };
  PurgeResult r = purgeMessageLog(conn(), daysAgo(30), options);

  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.entries, 4);
  EXPECT_EQ(progress, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(remaining(old), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(remaining(recent), (std::vector<int>{3, 6, 6}));
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_MessageRelation WHERE MessageID = 0")->asInt(), 1);

  // Nothing older left: a second run deletes nothing.
  EXPECT_EQ(purgeMessageLog(conn(), daysAgo(30)).entries, 0);
}

TEST_P(LogRetentionTest, AFailedBatchKeepsItsRowsAndEndsThePurge) {
  std::int32_t id = logEntry(conn(), daysAgo(60));
  conn().execute("DROP TABLE DRV_MessageRelation");
  db::Connection::clearCatalogCache();
  PurgeResult r = purgeMessageLog(conn(), daysAgo(30));
  EXPECT_FALSE(r.complete);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(r.entries, 0);
  EXPECT_EQ(conn().scalar("SELECT COUNT(*) FROM DRV_MessageReturn WHERE MessageID = ?", {id})->asInt(), 2)
      << "the batch's answer rows were rolled back with it";
}

// Calls go on logging while a purge runs: every new entry and its rows stay, every old one goes.
TEST_P(LogRetentionTest, APurgeBesideABurstOfLoggedCallsLosesNoNewEntry) {
  std::vector<std::int32_t> old;
  for (int i = 0; i < 300; ++i) old.push_back(logEntry(conn(), daysAgo(100 + i % 7)));

  std::atomic<bool> failed{false};
  std::vector<std::vector<std::int32_t>> logged(3);
  std::vector<std::thread> callers;
  for (std::size_t t = 0; t < logged.size(); ++t)
    callers.emplace_back([&, t] {
      try {
        auto c = database().connect();
        for (int i = 0; i < 40; ++i) logged[t].push_back(logEntry(*c, DateTime::now()));
      } catch (const std::exception& e) {
        failed = true;
        ADD_FAILURE() << e.what();
      }
    });
  PurgeResult r;
  std::thread purge([&] {
    auto c = database().connect();
    PurgeOptions options;
    options.batchEntries = 10;
    r = purgeMessageLog(*c, daysAgo(30), options);
  });
  for (auto& t : callers) t.join();
  purge.join();

  ASSERT_FALSE(failed);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.entries, 300);
  EXPECT_EQ(remaining(old), (std::vector<int>{0, 0, 0}));
  for (const auto& ids : logged) EXPECT_EQ(remaining(ids), (std::vector<int>{40, 80, 80}));
}

DRV_INSTANTIATE_BACKENDS(LogRetentionTest);

}  // namespace
}  // namespace drv::service
