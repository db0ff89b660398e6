// Statements and round trips of one "I" of 100 lines as a SQL Server connection makes them, counted
// from the statement trace while the call runs on SQLite (the same operations and row sets; the
// application locks SQL Server adds per key are counted separately). Prints the figures; not a test.
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "app/action_codes.h"
#include "convert/validation_requests.h"
#include "support/https_service.h"
#include "support/test_database.h"

namespace {

using namespace drv;

msg::ImpExpInterface invoiceOf(int lines) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  msg::invoice& inv = r.invoice[0];
  const msg::invoiceLine model = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  for (int i = 1; i <= lines; ++i) {
    msg::invoiceLine l = model;
    l.set_lineNo(i);
    inv.invoiceLine.push_back(l);
  }
  return r;
}

}  // namespace

int main() {
  constexpr int kLines = 100;
  test::TestDatabase database("sqlite");
  test::HttpsService service(database.settings(), app::actionCodes());
  std::mutex mutex;
  long statements = 0, transactions = 0;
  std::map<std::string, long> shapes;
  db::Connection::setStatementTrace([&](const db::Connection::StatementRender& render) {
    const std::string sql = render(db::Dialect::SqlServer);
    std::lock_guard lock(mutex);
    if (sql == "BEGIN TRANSACTION") {
      ++transactions;
    } else if (sql != "COMMIT TRANSACTION" && sql != "ROLLBACK TRANSACTION") {
      ++statements;
      ++shapes[sql.substr(0, 90)];
    }
  });
  boost::system::error_code handshake;
  soap::test::Response res =
      service.post(test::requestBody(invoiceOf(kLines)), test::kImpExpAction, handshake);
  db::Connection::setStatementTrace({});
  std::optional<msg::ImpExpInterface_Res> answer = test::readAnswer(res.body());
  if (handshake || !answer || answer->result != "OK") {
    std::fprintf(stderr, "the invoice was not saved\n%s\n", res.body().c_str());
    return 1;
  }
  for (const auto& [shape, n] : shapes) std::printf("%5ld  %s\n", n, shape.c_str());
  // A transaction costs three round trips on ODBC: autocommit off, the commit, autocommit on.
  const long before = 2 * statements + 3 * transactions;  // prepare-and-execute, then unprepare
  const long after = statements + 3 * transactions;       // direct execution
  std::printf(
      "\"I\" of %d lines: %ld statements in %ld transactions; round trips on SQL Server: %ld "
      "prepared (%.2f per line), %ld direct (%.2f per line), %.2fx fewer\n",
      kLines, statements, transactions, before, before / double(kLines), after, after / double(kLines),
      before / double(after));
  return 0;
}
