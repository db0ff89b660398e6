// The database layer's contract, run unchanged on every available backend.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <functional>
#include <thread>

#include "db/db.h"
#include "db/pool.h"
#include "db/sql_dialect.h"
#include "support/db_test_env.h"

namespace drv::db {
namespace {

using test::BackendTest;

class DbTest : public BackendTest {};

int32_t insertLine(Connection& c, int32_t invoiceId, int32_t lineNo, const Value& deleted = Value()) {
  RowSet rs = RowSet::open(c, "DRV_InvoiceLine", "InvoiceLineID = 0");
  rs.append();
  rs.set("InvoiceID", invoiceId);
  rs.set("line_No", lineNo);
  rs.set("deleted", deleted);
  rs.post();
  return rs.identity();
}

TEST_P(DbTest, IdentityIsReadBackAndIncreases) {
  int32_t a = insertLine(conn(), 1, 1);
  int32_t b = insertLine(conn(), 1, 2);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, a);
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {b});
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs.field("line_No").asInt(), 2);
  EXPECT_EQ(rs.field("invoicelineid").asInt(), b) << "column names are case-insensitive";
}

TEST_P(DbTest, TypedValuesRoundTrip) {
  const DateTime when = *DateTime::parseDb("2024-12-14 13:05:09");
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "1 = 0");
  rs.append();
  rs.set("InvoiceID", 7);
  rs.set("itemDesc", "ÇĞİÖŞÜ çğıöşü");
  rs.set("itemNo", "");
  rs.set("hsCode", Value());
  rs.set("quantity", Decimal::of("12345678901234.5678"));
  rs.set("amount", Decimal::of("0.0001"));
  rs.set("UnitPrice", Decimal::of("12.30"));
  rs.set("VATRATE", 18.5);
  rs.set("orderDate", when);
  rs.set("deleted", Value::boolean(true));
  rs.post();
  const int32_t id = rs.identity();

  RowSet back = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {id});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.field("itemDesc").asText(), "ÇĞİÖŞÜ çğıöşü");
  EXPECT_FALSE(back.field("itemNo").isNull()) << "empty text is not NULL";
  EXPECT_EQ(back.field("itemNo").asText(), "");
  EXPECT_TRUE(back.field("hsCode").isNull());
  EXPECT_EQ(back.field("quantity").asDecimal()->text(), "12345678901234.5678");
  EXPECT_EQ(back.field("amount").asDecimal()->text(), "0.0001");
  EXPECT_EQ(back.field("UnitPrice").asDecimal()->normalized().text(), "12.3");
  EXPECT_EQ(back.field("UnitPrice").asDecimal()->scale() >= 2, true) << "never read back through a double";
  EXPECT_DOUBLE_EQ(back.field("VATRATE").asDouble(), 18.5);
  EXPECT_EQ(back.field("orderDate").asDateTime(), when);
  EXPECT_TRUE(back.field("deleted").asBool());
  EXPECT_TRUE(back.field("delNoteDate").isNull());
  EXPECT_EQ(back.field("delNoteDate").asDateTime(), DateTime{}) << "NULL reads as the zero date-time";

  // The same through a plain query with a text cast for the decimal.
  Rows q = conn().query(
      "SELECT itemDesc, CAST(quantity AS VARCHAR(40)) AS q FROM DRV_InvoiceLine WITH (NOLOCK) "
      "WHERE InvoiceLineID = ?",
      {id});
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0, "ITEMDESC").asText(), "ÇĞİÖŞÜ çğıöşü");
}

// Date-times that carry milliseconds (a payment date, an unloading date with its discharge time),
// written by every path a value takes, read back as written. The fractions are ones SQL Server's
// DATETIME holds exactly (it keeps 1/300 s).
TEST_P(DbTest, DateTimesKeepTheirMilliseconds) {
  const std::vector<std::string> dates = {"2019-05-02 14:30:15.500", "2024-02-29 23:59:59.997",
                                          "2024-01-01 00:00:00.003", "2024-01-01 08:00:00"};
  // Each path writes `when` into a row of its own and returns the row's identity.
  const std::vector<std::pair<const char*, std::function<int32_t(const DateTime&)>>> paths = {
      {"append",
       [&](const DateTime& when) {
         RowSet rs = RowSet::forAppend(conn(), "DRV_InvoiceLine");
         rs.append();
         rs.set("orderDate", when);
         rs.post();
         return rs.identity();
       }},
      {"edit",
       [&](const DateTime& when) {
         RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {insertLine(conn(), 5, 1)});
         rs.edit();
         rs.set("orderDate", when);
         rs.post();
         return rs.identity();
       }},
      {"queued in a batch",
       [&](const DateTime& when) {
         Transaction t(conn());
         RowSet rs = RowSet::forAppend(conn(), "DRV_InvoiceLine");
         rs.deferPosts();
         for (int i = 0; i < 2; ++i) {
           rs.append();
           rs.set("orderDate", when);
           rs.post();
         }
         t.commit();
         return rs.identity();
       }},
      {"statement",
       [&](const DateTime& when) {
         const int32_t id = insertLine(conn(), 5, 1);
         conn().execute("UPDATE DRV_InvoiceLine SET orderDate = ? WHERE InvoiceLineID = ?", {when, id});
         return id;
       }},
  };
  for (const std::string& text : dates) {
    const DateTime when = *DateTime::parseDb(text);
    for (const auto& [path, write] : paths) {
      SCOPED_TRACE(text + " " + path);
      RowSet back = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {write(when)});
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(back.field("orderDate").asDateTime().toXml(), when.toXml()) << back.field("orderDate").raw();
    }
  }
}

TEST_P(DbTest, NullDeletedCountsAsPresent) {
  insertLine(conn(), 3, 1, Value());
  insertLine(conn(), 3, 2, Value::boolean(false));
  insertLine(conn(), 3, 3, Value::boolean(true));
  Rows r = conn().query(
      "SELECT line_No FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceID = ? AND (deleted IS NULL OR deleted "
      "<> 1) "
      "ORDER BY line_No",
      {3});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at(0, "line_No").asInt(), 1);
  EXPECT_EQ(r.at(1, "line_No").asInt(), 2);
}

// The programs adopt the operator's locale (numbers aside). Under a Turkish one the C library leaves
// 'I' and 'i' unfolded, so names such as "InvoiceID" must still be matched as the server matches them.
TEST_P(DbTest, NamesMatchUnderATurkishLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "tr_TR.UTF-8")) GTEST_SKIP() << "tr_TR.UTF-8 is not installed";
  std::setlocale(LC_NUMERIC, "C");
  struct Restore {
    std::string locale;
    ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
  } restore{saved};

  const int32_t id = insertLine(conn(), 7, 1, Value::boolean(false));
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceID = ? AND InvoiceLineID = ?", {7, id});
  ASSERT_EQ(rs.size(), 1u);
  rs.edit();
  rs.set("itemNo", "İ-ı I-i");
  rs.post();
  Rows r = conn().query(
      "SELECT InvoiceLineID, itemNo, deleted FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceID = ?", {7});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(0, "InvoiceLineID").asInt(), id);
  EXPECT_EQ(r.at(0, "INVOICELINEID").asInt(), id);
  EXPECT_EQ(r.at(0, "itemNo").asText(), "İ-ı I-i");
  EXPECT_EQ(r.at(0, "deleted").asInt(), 0);
}

TEST_P(DbTest, EditChangesOnlyTheOpenedRow) {
  // Two rows share the lookup key (InvoiceID, line_No); the edit must touch only the one opened.
  int32_t first = insertLine(conn(), 5, 1);
  int32_t second = insertLine(conn(), 5, 1);
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {second});
  rs.edit();
  rs.set("itemNo", "changed");
  rs.post();
  EXPECT_EQ(rs.field("itemNo").asText(), "changed");
  RowSet a = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {first});
  RowSet b = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {second});
  EXPECT_TRUE(a.field("itemNo").isNull());
  EXPECT_EQ(b.field("itemNo").asText(), "changed");
}

TEST_P(DbTest, EditByTextKeyAndAppendWithoutIdentity) {
  RowSet rs = RowSet::open(conn(), "PROGRAMSTATUS", "NAME = ?", {"DraveltoWS"}, Lock::Default);
  EXPECT_TRUE(rs.empty());
  rs.append();
  rs.set("NAME", "DraveltoWS");
  rs.set("APPINUSE", 1);
  rs.post();
  RowSet other = RowSet::open(conn(), "PROGRAMSTATUS", "1 = 0", {}, Lock::Default);
  other.append();
  other.set("NAME", "Other");
  other.set("APPINUSE", 1);
  other.post();

  RowSet again = RowSet::open(conn(), "PROGRAMSTATUS", "NAME = ?", {"DraveltoWS"}, Lock::Default);
  ASSERT_EQ(again.size(), 1u);
  again.edit();
  again.set("APPINUSE", 0);
  again.post();
  Rows r = conn().query("SELECT NAME, APPINUSE FROM PROGRAMSTATUS ORDER BY NAME");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at(0, "APPINUSE").asInt(), 0);
  EXPECT_EQ(r.at(1, "APPINUSE").asInt(), 1);
}

TEST_P(DbTest, EditOfAVanishedRowFails) {
  int32_t id = insertLine(conn(), 9, 1);
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {id});
  conn().execute("DELETE FROM DRV_InvoiceLine WHERE InvoiceLineID = ?", {id});
  rs.edit();
  rs.set("itemNo", "x");
  EXPECT_THROW(rs.post(), DbError);
}

TEST_P(DbTest, RollbackAndCloseWithoutCommitDiscardRows) {
  {
    Transaction t(conn());
    insertLine(conn(), 11, 1);
    t.rollback();
  }
  {
    Transaction t(conn());
    insertLine(conn(), 11, 2);
    // destroyed without commit
  }
  {
    auto other = database().connect();
    other->begin();
    insertLine(*other, 11, 3);
    other->close();
  }
  {
    Transaction t(conn());
    insertLine(conn(), 11, 4);
    t.commit();
  }
  Rows r = conn().query("SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ?", {11});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r.at(0, "line_No").asInt(), 4);
}

// An adopted transaction ends whatever is open when it ends, begun before or after the adoption,
// and does nothing when none is.
TEST_P(DbTest, AnAdoptedTransactionRollsBackOnlyWhatIsOpen) {
  {
    Transaction t = Transaction::adopt(conn());
    conn().begin();
    insertLine(conn(), 13, 1);
  }
  EXPECT_FALSE(conn().inTransaction());
  conn().begin();
  insertLine(conn(), 13, 2);
  Transaction::adopt(conn()).rollback();
  EXPECT_FALSE(conn().inTransaction());
  {
    Transaction t = Transaction::adopt(conn());  // nothing open: no rollback sent
    insertLine(conn(), 13, 3);
    EXPECT_NO_THROW(t.rollback());
  }
  {
    Transaction t = Transaction::adopt(conn());
    conn().begin();
    insertLine(conn(), 13, 4);
    t.commit();
  }
  Rows r = conn().query("SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY line_No", {13});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r.at(0, "line_No").asInt(), 3);
  EXPECT_EQ(r.at(1, "line_No").asInt(), 4);
}

// Rows written with the commit, and a transaction's first statement (on PostgreSQL both travel
// with BEGIN or COMMIT in one round trip): all of them or none, and the connection stays usable.
TEST_P(DbTest, StatementsWrittenWithTheCommitAreAllOrNothing) {
  const std::string line = "INSERT INTO DRV_InvoiceLine (InvoiceID, line_No) VALUES (?, ?)";
  auto lines = [&] {
    Rows r = conn().query("SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY line_No", {12});
    std::vector<int> out;
    for (size_t i = 0; i < r.size(); ++i) out.push_back(r.at(i, "line_No").asInt());
    return out;
  };
  auto append = [&](int32_t lineNo) {
    RowSet rs = RowSet::forAppend(conn(), "DRV_InvoiceLine");
    rs.append();
    rs.set("InvoiceID", 12);
    rs.set("line_No", lineNo);
    rs.post();
    return rs.identity();
  };
  {
    Transaction t(conn());
    EXPECT_GT(append(1), 0);
    t.commitAfter({{line, {12, 2}}, {line, {12, 3}}});
    EXPECT_FALSE(conn().inTransaction());
  }
  EXPECT_EQ(lines(), (std::vector<int>{1, 2, 3}));

  {
    Transaction t(conn());
    append(4);
    EXPECT_THROW(t.commitAfter({{line, {12, 5}},
                                {"INSERT INTO DRV_InvoiceLine (nosuchcolumn) VALUES (?)", {1}},
                                {line, {12, 6}}}),
                 DbError);
    EXPECT_TRUE(conn().inTransaction()) << "a failed statement leaves the transaction to be rolled back";
  }
  EXPECT_EQ(lines(), (std::vector<int>{1, 2, 3}));

  {
    Transaction t(conn());
    EXPECT_THROW(conn().execute("INSERT INTO DRV_InvoiceLine (nosuchcolumn) VALUES (?)", {1}), DbError);
    EXPECT_TRUE(conn().inTransaction());
  }
  {
    Transaction t(conn());  // nothing runs in it
    t.commit();
  }
  {
    Transaction t(conn());
    t.commitAfter({{line, {12, 7}}});
  }
  EXPECT_EQ(lines(), (std::vector<int>{1, 2, 3, 7}));
  EXPECT_FALSE(conn().inTransaction());
}

// Deferred posts: appends and edits of one transaction written together. Identities come back in
// the order the rows were appended, whatever reads them first; a read sees every queued row.
TEST_P(DbTest, DeferredPostsAreWrittenInOrderBeforeAnythingReadsThem) {
  const int32_t kept = insertLine(conn(), 21, 100);
  Transaction t(conn());
  RowSet lines = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceID = ?", {21});
  lines.deferPosts();
  lines.edit();
  lines.set("itemNo", "edited");
  lines.post();
  for (int32_t n = 1; n <= 30; ++n) {
    lines.append();
    lines.set("InvoiceID", 21);
    lines.set("line_No", n);
    lines.set("itemDesc", "line " + std::to_string(n));
    if (n % 3 == 0) lines.set("hsCode", "8471");  // another statement shape in between
    lines.post();
  }
  EXPECT_EQ(conn().queuedWrites(), 31u);
  EXPECT_EQ(lines.field("itemDesc").asText(), "line 30") << "the row set shows a queued row at once";
  lines.seek(5);
  const int32_t fifth = lines.identity();  // writes the queue
  EXPECT_EQ(conn().queuedWrites(), 0u);
  std::vector<int32_t> ids;
  for (size_t i = 1; i < lines.size(); ++i) {
    lines.seek(i);
    ids.push_back(lines.identity());
  }
  EXPECT_EQ(fifth, ids[4]);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_GT(ids.front(), kept);

  lines.seek(2);
  lines.edit();  // a row appended in this transaction, edited by its identity
  lines.set("itemNo", "second edit");
  lines.post();
  lines.append();
  lines.set("InvoiceID", 21);
  lines.set("line_No", 31);
  lines.post();
  Rows r = conn().query(
      "SELECT InvoiceLineID, line_No, itemNo FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY InvoiceLineID",
      {21});
  EXPECT_EQ(conn().queuedWrites(), 0u) << "a read writes the queue first";
  t.commit();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r.at(0, "itemNo").asText(), "edited");
  EXPECT_EQ(r.at(2, "itemNo").asText(), "second edit");
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r.at(i, "line_No").asInt(), static_cast<int>(i)) << "rows in the order they were appended";
    if (i <= ids.size()) {
      EXPECT_EQ(r.at(i, "InvoiceLineID").asInt(), ids[i - 1]);
    }
  }
}

// Queued rows of one shape may reach the server several to a statement: each must land as the
// same row posted alone does — NULLs among typed values, text with quotes, backslashes and control
// characters — and two edits of one row in one queue apply in their order.
TEST_P(DbTest, QueuedRowsLandAsRowsPostedOneByOne) {
  const DateTime when = *DateTime::parseDb("2024-12-14 13:05:09");
  auto fill = [&](RowSet& rs, int32_t invoice, int n) {
    rs.set("InvoiceID", invoice);
    rs.set("line_No", n);
    rs.set("itemDesc",
           n % 2 ? Value("\"q\" back\\slash \t\r\n 'single' \x01 ÇĞİ ıi 🚢 " + std::to_string(n)) : Value());
    rs.set("quantity", n % 3 ? Value(Decimal::of("12345678901234.5678")) : Value());
    rs.set("UnitPrice", n % 3 ? Value(Decimal::of("0." + std::string(static_cast<size_t>(n % 4), '0') + "1"))
                              : Value("7.25"));
    rs.set("VATRATE", n % 4 ? Value(18.5 + n) : Value());
    rs.set("orderDate", n % 5 ? Value(when) : Value());
    rs.set("deleted", Value::boolean(n % 2 == 0));
    rs.set("itemNo", std::to_string(n));
  };
  auto edit = [](RowSet& rs, int n) {
    rs.edit();
    rs.set("itemNo", "edited " + std::to_string(n));
    rs.set("amount", n % 2 ? Value(Decimal::of(std::to_string(n) + ".5")) : Value());
    rs.post();
  };
  constexpr int kRows = 12;
  // The rows of `invoice` appended, each edited, one edited again.
  auto write = [&](RowSet& lines, int32_t invoice) {
    for (int n = 1; n <= kRows; ++n) {
      lines.append();
      fill(lines, invoice, n);
      lines.post();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      lines.seek(i);
      edit(lines, static_cast<int>(i + 1));
    }
    lines.seek(2);
    lines.edit();
    lines.set("itemNo", "edited twice");
    lines.set("amount", Value());
    lines.post();
  };
  {
    RowSet alone = RowSet::forAppend(conn(), "DRV_InvoiceLine");
    write(alone, 31);
  }
  {
    Transaction t(conn());
    RowSet lines = RowSet::forAppend(conn(), "DRV_InvoiceLine");
    lines.deferPosts();
    write(lines, 32);
    EXPECT_EQ(conn().queuedWrites(), kRows + 1u)
        << "the edits queued (the appends went for their identities)";
    t.commit();
  }
  const Rows alone =
      conn().query("SELECT * FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY InvoiceLineID", {31});
  const Rows queued =
      conn().query("SELECT * FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY InvoiceLineID", {32});
  ASSERT_EQ(alone.size(), static_cast<size_t>(kRows));
  ASSERT_EQ(queued.size(), alone.size());
  for (size_t r = 0; r < alone.size(); ++r) {
    EXPECT_EQ(queued.at(r, "line_No").asInt(), static_cast<int>(r + 1));
    for (size_t c = 0; c < alone.columns().size(); ++c) {
      const std::string& name = alone.columns()[c];
      if (name == "invoicelineid" || name == "invoiceid" || name == "InvoiceLineID" || name == "InvoiceID")
        continue;
      SCOPED_TRACE("row " + std::to_string(r + 1) + ", " + name);
      EXPECT_EQ(queued.at(r, name).isNull(), alone.at(r, c).isNull());
      EXPECT_EQ(queued.at(r, name).raw(), alone.at(r, c).raw());
    }
  }
  EXPECT_EQ(queued.at(2, "itemNo").asText(), "edited twice");
  EXPECT_TRUE(queued.at(2, "amount").isNull());
}

// A post that fails in the middle of a queue fails the transaction as a failed single post would:
// nothing of it remains, and until the rollback nothing else runs or commits on the connection.
// The failing one sits amid rows of its own shape, which may share its statement.
TEST_P(DbTest, AFailedDeferredPostFailsTheWholeTransaction) {
  insertLine(conn(), 22, 1);
  {
    RowSet status = RowSet::forAppend(conn(), "PROGRAMSTATUS");
    status.append();
    status.set("NAME", "Taken");
    status.post();
  }
  struct Case {
    const char* name;
    std::function<void(RowSet&)> failing;
  };
  const Case cases[] = {
      {"a duplicate key", [](RowSet&) {}},
      {"a text longer than its column", [](RowSet&) {}},  // not cut to fit
      {"an edit of a row another statement deleted",
       [&](RowSet& lines) {
         lines.first();
         conn().execute("DELETE FROM DRV_InvoiceLine WHERE InvoiceLineID = ?", {lines.identity()});
         lines.edit();
         lines.set("itemNo", "gone");
         lines.post();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Transaction t(conn());
      RowSet lines = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceID = ?", {22});
      RowSet status = RowSet::forAppend(conn(), "PROGRAMSTATUS");
      lines.deferPosts();
      status.deferPosts();
      c.failing(lines);
      for (int32_t n = 2; n <= 4; ++n) {
        lines.append();
        lines.set("InvoiceID", 22);
        lines.set("line_No", n);
        lines.set("iprOrNot", n == 3 && std::string(c.name) == "a text longer than its column" ? "10" : "1");
        lines.post();
      }
      for (int32_t n = 2; n <= 4; ++n) {  // the failing one amid rows of its own shape
        status.append();
        status.set("NAME",
                   n == 3 && std::string(c.name) == "a duplicate key" ? "Taken" : "New " + std::to_string(n));
        status.post();
      }
      EXPECT_THROW(conn().flushWrites(), DbError);
      EXPECT_THROW(conn().query("SELECT 1"), DbError) << "the failure stays until the rollback";
      EXPECT_THROW(t.commit(), DbError);
      EXPECT_TRUE(conn().inTransaction());
    }
    EXPECT_FALSE(conn().inTransaction());
    Rows lines = conn().query("SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ?", {22});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.at(0, "line_No").asInt(), 1);
    EXPECT_EQ(conn().query("SELECT NAME FROM PROGRAMSTATUS").size(), 1u);
  }
}

// A queue of large rows is written as it grows, not kept whole until the end: the values of a call
// of many lines are never held twice at once.
TEST_P(DbTest, AQueueOfLargeRowsIsWrittenAsItGrows) {
  Transaction t(conn());
  RowSet lines = RowSet::forAppend(conn(), "DRV_InvoiceLine");
  lines.deferPosts();
  const std::string text(Connection::kQueuedBytes / 4, 'x');
  std::size_t longest = 0;
  for (int32_t n = 1; n <= 12; ++n) {
    lines.append();
    lines.set("InvoiceID", 24);
    lines.set("line_No", n);
    lines.set("itemDesc", text);
    lines.post();
    longest = std::max(longest, conn().queuedWrites());
  }
  EXPECT_LE(longest, 4u);
  t.commit();
  Rows r =
      conn().query("SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY InvoiceLineID", {24});
  ASSERT_EQ(r.size(), 12u);
  for (size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r.at(i, "line_No").asInt(), static_cast<int>(i + 1));
}

// Outside a transaction there is nothing to write the queue with: a deferring row set posts at once.
TEST_P(DbTest, DeferredPostsOutsideATransactionAreWrittenAtOnce) {
  RowSet lines = RowSet::forAppend(conn(), "DRV_InvoiceLine");
  lines.deferPosts();
  lines.append();
  lines.set("InvoiceID", 23);
  lines.set("line_No", 1);
  lines.post();
  EXPECT_EQ(conn().queuedWrites(), 0u);
  EXPECT_GT(lines.identity(), 0);
}

// A row inserted with the statements that refer to it commits as one: its identity comes back, the
// rest find it in the same transaction, and a failure keeps none of them.
TEST_P(DbTest, AnInsertCommittedWithItsDependentsGivesItsIdentity) {
  Connection& c = conn();
  const std::function<std::string(Dialect)> insert = [](Dialect d) {
    return sql::insertRow(d, "DRV_DBTEST", {"TESTDATA"}, {Value::Kind::Text}, "ID");
  };
  const std::vector<Statement> dependents = {
      {"INSERT INTO DRV_InvoiceLine (InvoiceID, line_No) SELECT ID, CAST(? AS INTEGER) FROM DRV_DBTEST WHERE "
       "TESTDATA = ?",
       {1, "tok-1"}},
      {"INSERT INTO DRV_InvoiceLine (InvoiceID, line_No) SELECT ID, CAST(? AS INTEGER) FROM DRV_DBTEST WHERE "
       "TESTDATA = ?",
       {2, "tok-1"}},
  };
  int32_t id = 0;
  {
    Transaction t(c);
    id = t.commitAfterInsert(insert, {"tok-1"}, dependents).asInt();
  }
  EXPECT_FALSE(c.inTransaction());
  EXPECT_EQ(c.scalar("SELECT ID FROM DRV_DBTEST WHERE TESTDATA = ?", {"tok-1"})->asInt(), id);
  EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM DRV_InvoiceLine WHERE InvoiceID = ?", {id})->asInt(), 2);

  {
    Transaction t(c);
    EXPECT_THROW(t.commitAfterInsert(insert, {"tok-2"},
                                     {dependents[0], {"INSERT INTO NoSuchTable (x) VALUES (?)", {1}}}),
                 DbError);
  }
  EXPECT_FALSE(c.inTransaction());
  EXPECT_FALSE(c.scalar("SELECT ID FROM DRV_DBTEST WHERE TESTDATA = ?", {"tok-2"}).has_value());
}

// Reads that do not depend on each other come back in order, each as it reads alone, also first in
// a transaction (PostgreSQL: with its BEGIN) and seeing the transaction's own rows.
TEST_P(DbTest, IndependentReadsComeBackInOrderAsEachAlone) {
  Connection& c = conn();
  insertLine(c, 41, 1);
  insertLine(c, 41, 2);
  const std::vector<Statement> reads = {
      {"SELECT line_No, itemDesc FROM DRV_InvoiceLine WHERE InvoiceID = ? ORDER BY line_No", {41}},
      {"SELECT line_No FROM DRV_InvoiceLine WHERE InvoiceID = ?", {43}},
      {"SELECT COUNT(*) AS n FROM DRV_InvoiceLine WHERE InvoiceID IN (?, ?)", {41, 42}},
  };
  auto expectAsAlone = [&](const std::vector<Rows>& all) {
    ASSERT_EQ(all.size(), reads.size());
    for (size_t i = 0; i < reads.size(); ++i) {
      const Rows alone = c.query(reads[i].sql, reads[i].params);
      ASSERT_EQ(all[i].size(), alone.size()) << "read " << i;
      ASSERT_EQ(all[i].columns().size(), alone.columns().size()) << "read " << i;
      for (size_t r = 0; r < alone.size(); ++r)
        for (size_t k = 0; k < alone.columns().size(); ++k) {
          EXPECT_EQ(all[i].at(r, k).isNull(), alone.at(r, k).isNull()) << i << "/" << r << "/" << k;
          EXPECT_EQ(all[i].at(r, k).asText(), alone.at(r, k).asText()) << i << "/" << r << "/" << k;
        }
    }
  };
  expectAsAlone(c.queryAll(reads));
  EXPECT_TRUE(c.queryAll({}).empty());
  {
    Transaction t(c);
    expectAsAlone(c.queryAll(reads));
    insertLine(c, 42, 1);
    EXPECT_EQ(c.queryAll(reads)[2].at(0, "n").asInt(), 3) << "the transaction's own row";
  }
  EXPECT_EQ(c.queryAll(reads)[2].at(0, "n").asInt(), 2) << "rolled back";
  EXPECT_THROW(c.queryAll({reads[0], {"SELECT x FROM NoSuchTable WHERE y = ?", {1}}}), DbError);
}

// Row sets opened together read as each opened alone (every column, decimals exact, NULLs) and
// stay editable.
TEST_P(DbTest, RowSetsOpenedTogetherAreAsEachOpenedAlone) {
  Connection& c = conn();
  const int32_t first = insertLine(c, 51, 1);
  insertLine(c, 51, 2, Value(1));
  RowSet priced = RowSet::open(c, "DRV_InvoiceLine", "InvoiceLineID = ?", {first});
  priced.first();
  priced.edit();
  priced.set("amount", Value("12.30"));
  priced.set("itemDesc", Value("Çay ğ"));
  priced.post();
  const std::vector<RowSet::Query> queries = {
      {"DRV_InvoiceLine", "InvoiceID = ?", {51}, Lock::NoLock, "line_No"},
      {"DRV_InvoiceLine", "InvoiceID = ?", {52}, Lock::NoLock, ""},
      {"DRV_InvoiceLine", "InvoiceID = ? AND line_No = ?", {51, 2}, Lock::Default, ""},
  };
  auto expectAsAlone = [&](const std::vector<RowSet>& all) {
    ASSERT_EQ(all.size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
      const RowSet& together = all[i];
      RowSet alone = RowSet::open(c, queries[i].table, queries[i].where, queries[i].params, queries[i].lock,
                                  queries[i].orderBy);
      ASSERT_EQ(together.size(), alone.size()) << "query " << i;
      RowSet t = together;
      for (t.first(), alone.first(); !alone.eof(); t.next(), alone.next())
        for (const std::string& column : alone.info().columns) {
          EXPECT_EQ(t.field(column).isNull(), alone.field(column).isNull()) << i << " " << column;
          EXPECT_EQ(t.field(column).asText(), alone.field(column).asText()) << i << " " << column;
        }
    }
  };
  expectAsAlone(RowSet::openAll(c, queries));
  EXPECT_TRUE(RowSet::openAll(c, {}).empty());
  {
    Transaction t(c);
    std::vector<RowSet> all = RowSet::openAll(c, queries);
    expectAsAlone(all);
    all[0].first();
    all[0].edit();
    all[0].set("amount", Value("7.05"));
    all[0].post();
    t.commit();
  }
  const RowSet after = RowSet::open(c, "DRV_InvoiceLine", "InvoiceLineID = ?", {first});
  EXPECT_EQ(after.field("amount").asText(), RowSet::openAll(c, queries)[0].field("amount").asText());
  EXPECT_NE(after.field("amount").asText().find("7.05"), std::string::npos) << after.field("amount").asText();
  EXPECT_THROW(RowSet::openAll(c, {queries[0], {"NoSuchTable", "", {}, Lock::NoLock, ""}}), DbError);
}

TEST_P(DbTest, ErrorsCarryTheDatabaseText) {
  EXPECT_THROW(conn().query("SELECT nosuchcolumn FROM DRV_Invoice"), DbError);
  EXPECT_THROW(RowSet::open(conn(), "NoSuchTable"), DbError);
  EXPECT_THROW(RowSet::open(conn(), "DRV_Invoice; DROP TABLE DRV_Invoice"), DbError);
  EXPECT_TRUE(conn().tableExists("DRV_Invoice"));
}

TEST_P(DbTest, LongTextSurvives) {
  std::string big(100000, 'x');
  big += "Ş";
  RowSet rs = RowSet::open(conn(), "DRV_Message", "MessageID = 0");
  rs.append();
  rs.set("MessageXML", big);
  rs.post();
  RowSet back = RowSet::open(conn(), "DRV_Message", "MessageID = ?", {rs.identity()});
  EXPECT_EQ(back.field("MessageXML").asText(), big);
}

TEST_P(DbTest, MultiByteTextFillingItsColumnIsReadWhole) {
  // Column lengths count characters; Turkish letters take two bytes in UTF-8, so a driver buffer
  // sized by the column's length in characters would cut the text read back.
  const std::string one = "Ş";  // varchar(1)
  std::string thirty;           // varchar(30)
  for (int i = 0; i < 30; ++i) thirty += i % 2 ? "ğ" : "İ";
  RowSet rs = RowSet::open(conn(), "DRV_InvoiceLine", "1 = 0");
  rs.append();
  rs.set("InvoiceID", 9);
  rs.set("shippingPurpose", one);
  rs.set("ipPermissionNo", thirty);
  rs.post();
  const int32_t id = rs.identity();

  RowSet back = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {id});
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.field("shippingPurpose").asText(), one);
  EXPECT_EQ(back.field("ipPermissionNo").asText(), thirty);

  Rows q = conn().query(
      "SELECT shippingPurpose, ipPermissionNo FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceLineID = ?",
      {id});
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0, "shippingPurpose").asText(), one);
  EXPECT_EQ(q.at(0, "ipPermissionNo").asText(), thirty);
}

// Text beyond any single code page (on SQL Server it travels as NVARCHAR), through a row set's
// insert and update, a plain statement's parameter, a row set's read and a plain query.
TEST_P(DbTest, TextOfEveryScriptRoundTrips) {
  const std::string texts[] = {"ÇĞİÖŞÜ çğıöşü", "Привет, мир", "Ωμέγα", "中文地址", "😀 emoji 🇹🇷"};
  for (const std::string& text : texts) {
    RowSet rs = RowSet::forAppend(conn(), "DRV_InvoiceLine");
    rs.append();
    rs.set("InvoiceID", 21);
    rs.set("itemDesc", text);
    rs.post();
    const int32_t id = rs.identity();
    rs.set("itemNo", text);
    rs.post();
    conn().execute("UPDATE DRV_InvoiceLine SET hsCode = ? WHERE InvoiceLineID = ?", {text, id});

    RowSet back = RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ? AND itemDesc = ?", {id, text});
    ASSERT_EQ(back.size(), 1u) << text << ": the parameter compares equal to what was stored";
    EXPECT_EQ(back.field("itemDesc").asText(), text);
    EXPECT_EQ(back.field("itemNo").asText(), text);
    EXPECT_EQ(back.field("hsCode").asText(), text);
    Rows q = conn().query("SELECT itemDesc FROM DRV_InvoiceLine WHERE InvoiceLineID = ?", {id});
    EXPECT_EQ(q.at(0, "itemDesc").asText(), text);
  }
}

// A failure tells where and what kind, never which values.
TEST_P(DbTest, AnErrorCarriesTheStatementShapeWithoutItsValues) {
  const std::string sql = "INSERT INTO DRV_InvoiceLine (InvoiceID, nosuchcolumn) VALUES (?, ?)";
  try {
    conn().execute(sql, {1, "secret-value"});
    FAIL() << "an unknown column was written";
  } catch (const DbError& e) {
    EXPECT_EQ(e.context().backend, conn().backend());
    EXPECT_NE(e.context().statement.find("nosuchcolumn"), std::string::npos) << e.context().statement;
    EXPECT_EQ(std::string(e.what()).find("secret-value"), std::string::npos);
    EXPECT_EQ(e.context().statement.find("secret-value"), std::string::npos);
    if (backend().reportsSqlState) {
      EXPECT_EQ(e.context().sqlState.size(), 5u) << e.context().sqlState;
    }
    EXPECT_FALSE(e.timedOut());
  }
  EXPECT_FALSE(conn().timedOut());
}

// A row locked by another call's open transaction is waited for only as long as a statement may
// take; the call fails, and the pool does not keep the connection that waited.
TEST_P(DbTest, ALockWaitRunsOutOfTimeAndTheConnectionIsDropped) {
  if (!backend().server) GTEST_SKIP() << "a writer queues behind the busy timeout instead";
  const int32_t id = insertLine(conn(), 22, 1);
  conn().begin();
  conn().execute("UPDATE DRV_InvoiceLine SET itemNo = ? WHERE InvoiceLineID = ?", {"held", id});

  ConnectionSettings s = database().settings();
  s.commandTimeoutSeconds = 1;
  ConnectionPool pool(s);
  {
    ConnectionPool::Lease waiting = pool.acquire();
    try {
      waiting->execute("UPDATE DRV_InvoiceLine SET itemNo = ? WHERE InvoiceLineID = ?", {"waited", id});
      FAIL() << "the locked row was written";
    } catch (const DbError& e) {
      EXPECT_TRUE(e.timedOut()) << e.what() << " [" << e.context().sqlState << "]";
    }
    EXPECT_TRUE(waiting->timedOut());
  }
  EXPECT_EQ(pool.idleCount(), 0u);
  EXPECT_EQ(pool.openCount(), 0u);
  conn().rollback();
}

DRV_INSTANTIATE_BACKENDS(DbTest);

TEST(DbConnect, UnreachableServerThrowsWithAMessage) {
  try {
    Connection::open(test::unreachableSettings());
    FAIL() << "connected to nothing";
  } catch (const DbError& e) {
    EXPECT_STRNE(e.what(), "");
  }
}

// A server that accepts the start-up of one PostgreSQL client and drops the connection at its first
// query, as a backend terminated right after its start-up does.
class DroppingPgServer {
 public:
  DroppingPgServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(listen_, 1);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serveOne(); });
  }
  ~DroppingPgServer() {
    thread_.join();
    ::close(listen_);
  }
  unsigned short port() const { return port_; }

 private:
  void serveOne() {
    int c = ::accept(listen_, nullptr, nullptr);
    if (c < 0) return;
    for (;;) {  // SSL and GSS requests are declined; the start-up packet is answered "ready"
      unsigned char head[8];
      if (::recv(c, head, 4, MSG_WAITALL) != 4) break;
      std::uint32_t n = ntohl(*reinterpret_cast<std::uint32_t*>(head));
      std::string rest(n - 4, '\0');
      if (::recv(c, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) break;
      if (n == 8) {
        ::send(c, "N", 1, 0);
        continue;
      }
      const char ready[] = {'R', 0, 0, 0, 8, 0, 0, 0, 0, 'Z', 0, 0, 0, 5, 'I'};
      ::send(c, ready, sizeof ready, 0);
      char query;
      ::recv(c, &query, 1, 0);
      break;
    }
    ::close(c);
  }

  int listen_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
};

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(DbConnect, ConnectionDroppedAfterStartUpLeavesNothingOpen) {
  const std::size_t before = openDescriptors();
  {
    DroppingPgServer server;
    ConnectionSettings s;
    s.backend = Backend::PostgreSQL;
    s.server = "127.0.0.1";
    s.port = std::to_string(server.port());
    s.database = "x";
    s.user = "x";
    EXPECT_THROW(Connection::open(s), DbError);
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace drv::db
