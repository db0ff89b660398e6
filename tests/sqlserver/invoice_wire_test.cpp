// A whole "I" call as the FreeTDS driver sends it to SQL Server, seen by the loopback TDS recorder
// (no server needed): the recorder answers the catalogue from the service's own table descriptions
// and every read with no row, so the call stores a new invoice.
#include <gtest/gtest.h>

#include <map>

#include "app/action_codes.h"
#include "common/console.h"
#include "convert/validation_requests.h"
#include "service/schema/tables.h"
#include "support/https_service.h"
#include "support/tds_recorder.h"

namespace drv {
namespace {

using test::TdsReply;
using test::TdsRequest;

bool has(std::string_view sql, std::string_view part) {
  return sql.find(part) != std::string_view::npos;
}

std::string sqlServerTypeName(const schema::ColumnDef& c) {
  switch (c.kind) {
    case schema::ColKind::Int:
      return "int";
    case schema::ColKind::Decimal:
      return "numeric";
    case schema::ColKind::Double:
      return "float";
    case schema::ColKind::DateTime:
      return "datetime";
    case schema::ColKind::Bool:
      return "bit";
    case schema::ColKind::Text:
      return "nvarchar";
  }
  return "nvarchar";
}

// The catalogue's answers about the service's tables, as the full schema defines them.
std::optional<TdsReply> catalogue(const TdsRequest& r) {
  if (r.values.empty() || !has(r.sql, "sys.")) return std::nullopt;
  const schema::TableDef* t = nullptr;
  for (const schema::TableDef& def : schema::allTables())
    if (def.name == r.values[0].text()) t = &def;
  TdsReply out;  // no row for a table the schema does not have
  if (has(r.sql, "is_primary_key")) {
    out.columns = {{"name", false}};
    if (t)
      for (const std::string& k : t->primaryKey) out.rows.push_back({k});
  } else if (has(r.sql, "is_identity")) {
    out.columns = {{"name", false}, {"is_identity", true}, {"type_name", false}};
    if (t)
      for (const schema::ColumnDef& c : t->columns)
        out.rows.push_back({c.name, c.identity ? "1" : "0", sqlServerTypeName(c)});
  } else {
    return std::nullopt;
  }
  return out;
}

// The catalogue's answers, and to a batch of independent reads one empty result set per read.
std::optional<TdsReply> catalogueAndReads(const TdsRequest& r) {
  if (std::optional<TdsReply> c = catalogue(r)) return c;
  if (!r.sql.starts_with("SELECT ")) return std::nullopt;
  constexpr std::string_view kNext = "; SELECT ";
  TdsReply empty;
  empty.columns = {{"n", true}};
  TdsReply reply = empty;
  for (std::size_t at = r.sql.find(kNext); at != std::string::npos; at = r.sql.find(kNext, at + 1))
    reply.then.push_back(empty);
  return reply;
}

msg::ImpExpInterface invoiceOf(int lines) {
  msg::ImpExpInterface r = test::completeRequest("I", "IM");
  msg::invoice& inv = r.invoice[0];
  const msg::invoiceLine first = inv.invoiceLine[0];
  inv.invoiceLine.clear();
  for (int n = 1; n <= lines; ++n) {
    msg::invoiceLine& l = inv.invoiceLine.emplace_back(first);
    l.set_lineNo(n);
    l.set_jobOrderLine(n);
  }
  return r;
}

TEST(InvoiceWireTest, AnInvoiceOf100LinesGoesInFullBatchesOfOneRoundTripEach) {
  KonsolList::create();
  test::TdsRecorder rec;
  rec.respond(catalogueAndReads);
  const db::ConnectionSettings settings = rec.settings();
  {
    test::HttpsService service(settings, app::actionCodes());
    boost::system::error_code handshake;
    const soap::test::Response res =
        service.post(test::requestBody(invoiceOf(100)), test::kImpExpAction, handshake);
    const std::optional<msg::ImpExpInterface_Res> answer = test::readAnswer(res.body());
    ASSERT_TRUE(answer) << res.body();
    EXPECT_EQ(test::entries(*answer), std::vector<std::string>{"OK|İşlem Başarılı"});
  }
  KonsolList::destroy();

  std::map<std::string, int> byProcedure;
  int statements = 0, writes = 0;
  // The lines travel in batches, each as full as the server's parameter limit allows.
  std::size_t lineInserts = 0, lineBatches = 0, lineValues = 0;
  for (const TdsRequest& r : rec.requests()) {
    switch (r.kind) {
      case TdsRequest::Kind::Login:
        ++byProcedure["login"];
        continue;
      case TdsRequest::Kind::Transaction:
        ++byProcedure["transaction"];
        continue;
      case TdsRequest::Kind::Attention:
        ++byProcedure["attention"];
        continue;
      case TdsRequest::Kind::Batch:
      case TdsRequest::Kind::Rpc:
        ++byProcedure[r.kind == TdsRequest::Kind::Batch ? "batch" : r.procedure];
    }
    if (r.procedure == "sp_unprepare" || r.procedure == "sp_prepare") continue;  // they execute nothing
    ++statements;
    if (has(r.sql, "INSERT ") || has(r.sql, "UPDATE ")) ++writes;
    EXPECT_LE(r.params.size(), 2100u) << "the server's limit per request: " << r.sql.substr(0, 200);
    constexpr std::string_view kLine = "INSERT INTO DRV_InvoiceLine ";
    std::size_t inserts = 0;
    for (std::size_t at = r.sql.find(kLine); at != std::string::npos; at = r.sql.find(kLine, at + 1))
      ++inserts;
    if (inserts == 0) continue;
    lineInserts += inserts;
    ++lineBatches;
    lineValues += r.values.size();
  }
  EXPECT_EQ(lineInserts, 100u);
  EXPECT_LE(lineBatches, lineValues / db::Connection::kSqlServerBatchParameters + 1)
      << lineBatches << " batches of " << lineValues << " values";
  const int trips = test::roundTrips(rec.requests());
  std::string summary;
  for (const auto& [procedure, n] : byProcedure) summary += " " + procedure + "=" + std::to_string(n);
  RecordProperty("statements", statements);
  RecordProperty("writes", writes);
  RecordProperty("round_trips", trips);
  RecordProperty("line_batches", static_cast<int>(lineBatches));
  std::printf("\"I\" of 100 lines: %d statements (%d writes), %d round trips, lines in %zu batches;%s\n",
              statements, writes, trips, lineBatches, summary.c_str());
  EXPECT_EQ(
      byProcedure.count("sp_prepexec") + byProcedure.count("sp_prepare") + byProcedure.count("sp_unprepare"),
      0u)
      << "one-time statements are not prepared:" << summary;
  for (const auto& f : rec.faults()) ADD_FAILURE() << "recorder: " << f;
}

}  // namespace
}  // namespace drv
