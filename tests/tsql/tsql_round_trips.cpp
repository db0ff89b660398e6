// Statements and round trips of "I", "IU", "J", "JU" and of the follow-ups "BWH", "UBWH", "R", "DC",
// "JC", "IC" as a SQL Server connection makes them,
// counted from the statement trace while the calls run on SQLite (the same operations and row sets;
// the queued writes seen as the batches SQL Server is sent, within its parameter limit; the
// application locks SQL Server adds per key are counted separately). Prints the figures; not a test.
//
//   tsql_round_trips [lines, default 100] [kinds, default I,IU,J,JU,BWH,UBWH,R,DC,JC,IC]
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/action_codes.h"
#include "convert/validation_requests.h"
#include "service/schema/tables.h"
#include "support/followup_requests.h"
#include "support/https_service.h"
#include "support/test_database.h"

namespace {

using namespace drv;

msg::ImpExpInterface invoiceOf(const std::string& actionCode, const std::string& guid, int lines) {
  msg::ImpExpInterface r = test::completeRequest(actionCode, "IM");
  msg::invoice& inv = r.invoice[0];
  inv.set_invGUID(guid);
  const msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  for (int i = 1; i <= lines; ++i) {
    msg::invoiceLine l = model;
    l.set_lineNo(i);
    inv.invoiceLine.push_back(l);
  }
  return r;
}

msg::ImpExpInterface jobOrderOf(const std::string& actionCode, const std::string& guid, int lines) {
  msg::ImpExpInterface r = test::jobOrderRequest("JO-" + guid, guid, lines);
  r.set_actionCode(actionCode);
  return r;
}

struct Counts {
  long statements = 0, transactions = 0;
  long ends = 0;                    // COMMITs and ROLLBACKs sent on their own
  bool open = false, sent = false;  // a transaction open; something sent in it
  std::map<std::string, long> shapes;
};

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100;
  std::vector<std::string> kinds;
  std::stringstream list(argc > 2 ? argv[2] : "I,IU,J,JU,BWH,UBWH,R,DC,JC,IC");
  for (std::string k; std::getline(list, k, ',');) kinds.push_back(k);
  if (lines < 1 || kinds.empty()) {
    std::fprintf(stderr, "usage: tsql_round_trips [lines] [I,IU,J,JU,BWH,UBWH,R,DC,JC,IC]\n");
    return 2;
  }
  test::TestDatabase database("sqlite");
  test::HttpsService service(database.settings(), app::actionCodes());
  auto post = [&](const msg::ImpExpInterface& request, const std::string& label) {
    boost::system::error_code handshake;
    soap::test::Response res = service.post(test::requestBody(request), test::kImpExpAction, handshake);
    std::optional<msg::ImpExpInterface_Res> answer = test::readAnswer(res.body());
    if (handshake || !answer || answer->result != "OK") {
      std::fprintf(stderr, "%s was not saved\n%s\n", label.c_str(), res.body().c_str());
      return false;
    }
    return true;
  };
  // What the calls need stored: the invoice the job orders name, the invoice and job order updated,
  // and an invoice whose lines are in a bonded-warehouse pre-declaration.
  if (!post(invoiceOf("I", "STORED", lines), "the stored invoice") ||
      !post(jobOrderOf("J", "STORED", lines), "the stored job order") ||
      !post(invoiceOf("I", "BWH-STORED", lines), "the bonded-warehouse invoice"))
    return 1;
  test::addBondedPreDeclaration(*database.connect(), "BWH-STORED");
  // A table's catalogue is read once per process, by the first statement that needs it: read them all
  // now, so that the calls counted are as warm as a running service's.
  {
    std::unique_ptr<db::Connection> c = database.connect();
    for (const schema::TableDef& t : schema::allTables())
      if (c->tableExists(t.name)) c->tableInfo(t.name);
  }

  std::mutex mutex;
  Counts* counting = nullptr;
  db::Connection::setStatementTrace([&](const db::Connection::StatementRender& render) {
    const std::string sql = render(db::Dialect::SqlServer);
    std::lock_guard lock(mutex);
    if (!counting) return;
    // A transaction's BEGIN travels with its first batch; its end costs a round trip of its own
    // only when something was sent in it and the end is not part of a batch (commitAfter's).
    if (sql == "BEGIN TRANSACTION") {
      ++counting->transactions;
      counting->open = true;
      counting->sent = false;
    } else if (sql == "COMMIT TRANSACTION" || sql == "ROLLBACK TRANSACTION") {
      if (counting->open && counting->sent) ++counting->ends;
      counting->open = false;
    } else {
      ++counting->statements;
      ++counting->shapes[sql.substr(0, 90)];
      counting->sent = true;
      if (sql.ends_with(" COMMIT TRANSACTION")) counting->open = false;
    }
  });
  std::printf(
      "Calls of %d lines as a SQL Server connection sends them (direct execution: one round trip\n"
      "per statement or batch; a transaction's BEGIN travels with its first batch, its COMMIT with\n"
      "the statements sent with it or on its own)\n",
      lines);
  int serial = 0;
  for (const std::string& kind : kinds) {
    const std::string guid = "CALL-" + std::to_string(++serial);
    msg::ImpExpInterface request;
    if (kind == "I")
      request = invoiceOf("I", guid, lines);
    else if (kind == "IU")
      request = invoiceOf("IU", "STORED", lines);
    else if (kind == "J" && post(invoiceOf("I", guid, lines), "the invoice of the job order"))
      request = jobOrderOf("J", guid, lines);
    else if (kind == "JU")
      request = jobOrderOf("JU", "STORED", lines);
    else if (kind == "BWH" || kind == "UBWH")
      request = test::bondedWarehouseRequest(kind, "BWH-STORED", lines);
    else if (kind == "R" || kind == "DC")
      request = test::jobOrderFollowupRequest(kind, "JO-STORED", "STORED", lines);
    else if (kind == "JC" && post(invoiceOf("I", guid, lines), "the invoice of the job order") &&
             post(jobOrderOf("J", guid, lines), "the job order cancelled"))
      request = test::jobOrderFollowupRequest(kind, "JO-" + guid, guid, lines);
    else if (kind == "IC" && post(invoiceOf("I", guid, lines), "the invoice cancelled"))
      request = test::cancelInvoiceRequest(guid);
    else
      continue;
    Counts counts;
    {
      std::lock_guard lock(mutex);
      counting = &counts;
    }
    const bool saved = post(request, kind);
    {
      std::lock_guard lock(mutex);
      counting = nullptr;
    }
    if (!saved) return 1;
    const long trips = counts.statements + counts.ends;
    std::printf("\n%s: %ld statements and batches in %ld transactions: %ld round trips (%.2f per line)\n",
                kind.c_str(), counts.statements, counts.transactions, trips,
                static_cast<double>(trips) / lines);
    for (const auto& [shape, n] : counts.shapes) std::printf("  %5ld  %s\n", n, shape.c_str());
  }
  db::Connection::setStatementTrace({});
  return 0;
}
