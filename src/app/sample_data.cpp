#include "app/sample_data.h"

#include <mutex>

#include "common/console.h"
#include "db/live_first.h"

namespace drv::app {
namespace {

// The sample pre-declaration: a bonded-warehouse procedure code, so that "BWH" finds its lines
// without a registered declaration file.
constexpr const char* kPreDeclarationCpc = "7100";
constexpr int kPreDeclarationYear = 2026;
constexpr int kPreDeclarationNo = 900001;

struct KeyRow {
  const char* table;
  const char* keyColumn;
  const char* key;
  const char* otherColumn;  // null: the key is the whole row
  const char* other;
  const char* what;
};

// Codes the example messages send: payment type "TT", countries "DE" and "TR" in customs codes.
constexpr KeyRow kKeyRows[] = {
    {"ODEMESEKILLERI", "KODU", "TT", nullptr, nullptr, "payment type"},
    {"ULKELER", "ISO_KOD_A2", "DE", "KODU", "004", "country"},
    {"ULKELER", "ISO_KOD_A2", "TR", "KODU", "052", "country"},
};

// The bank-code translation: the examples' bank and branch code, joined, become the bank code.
constexpr const char* kIncomingBankCode = "00100330";
constexpr const char* kWorkingBankCode = "0010";

bool present(db::Connection& c, const std::string& sql, const db::Params& params) {
  return c.scalar(sql, params).has_value();
}

void addKeyRows(db::Connection& c, std::vector<std::string>& added) {
  for (const KeyRow& k : kKeyRows) {
    if (present(c, std::string("SELECT 1 FROM ") + k.table + " WHERE " + k.keyColumn + " = ?", {k.key}))
      continue;
    db::RowSet rows = db::RowSet::forAppend(c, k.table);
    rows.append();
    rows.set(k.keyColumn, k.key);
    std::string line = std::string(k.table) + " " + k.keyColumn + "=" + k.key;
    if (k.otherColumn) {
      rows.set(k.otherColumn, k.other);
      line += std::string(" ") + k.otherColumn + "=" + k.other;
    }
    rows.post();
    added.push_back(line + " (" + k.what + ")");
  }
  if (!present(c, "SELECT 1 FROM DRV_SABITLER", {})) {
    db::RowSet rows = db::RowSet::forAppend(c, "DRV_SABITLER");
    rows.append();
    rows.set("GELENBANKAKODU", kIncomingBankCode);
    rows.set("CALISILANBANKAKODU", kWorkingBankCode);
    rows.post();
    added.push_back(std::string("DRV_SABITLER GELENBANKAKODU=") + kIncomingBankCode +
                    " CALISILANBANKAKODU=" + kWorkingBankCode + " (bank-code translation)");
  }
}

std::string preDeclarationName() {
  return std::to_string(kPreDeclarationYear) + "/" + std::to_string(kPreDeclarationNo);
}

std::int32_t samplePreDeclaration(db::Connection& c, std::vector<std::string>& added) {
  if (auto id = c.scalar("SELECT PreDeclarationID FROM DRV_PreDeclaration WHERE PreDeclarationYear = ? AND "
                         "PreDeclarationNo = ? AND cpcCode = ?",
                         {kPreDeclarationYear, kPreDeclarationNo, kPreDeclarationCpc}))
    return id->asInt();
  db::RowSet rows = db::RowSet::forAppend(c, "DRV_PreDeclaration");
  rows.append();
  rows.set("TavroDosyaID", 0);
  rows.set("cpcCode", kPreDeclarationCpc);
  rows.set("PreDeclarationNo", kPreDeclarationNo);
  rows.set("PreDeclarationType", "IM");
  rows.set("PreDeclarationYear", kPreDeclarationYear);
  rows.post();
  added.push_back("DRV_PreDeclaration " + preDeclarationName() + " cpcCode=" + kPreDeclarationCpc +
                  " (pre-declaration)");
  return rows.identity();
}

// Lines of the example invoice that no pre-declaration uses yet.
void addPreDeclarationLines(db::Connection& c, std::vector<std::string>& added) {
  db::Rows lines = c.query(
      "SELECT l.InvoiceLineID, l.line_No FROM DRV_InvoiceLine l JOIN DRV_Invoice i ON i.InvoiceID = "
      "l.InvoiceID WHERE i.invGUID = ? AND " +
          db::liveRow("l") +
          " AND NOT EXISTS (SELECT 1 FROM DRV_PreDeclarationLine p WHERE p.InvoiceLineID = l.InvoiceLineID) "
          "ORDER BY l.line_No",
      {kSampleInvoiceGuid});
  if (lines.empty()) return;
  std::int32_t preDeclaration = samplePreDeclaration(c, added);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    db::RowSet rows = db::RowSet::forAppend(c, "DRV_PreDeclarationLine");
    rows.append();
    rows.set("PreDeclarationID", preDeclaration);
    rows.set("InvoiceLineID", lines.at(i, 0).asInt());
    rows.set("RedreseIleCikarildi", db::Value::boolean(false));
    rows.post();
    added.push_back("DRV_PreDeclarationLine for line " + lines.at(i, 1).asText() + " of invoice " +
                    kSampleInvoiceGuid + " in pre-declaration " + preDeclarationName());
  }
}

}  // namespace

std::vector<std::string> addSampleData(db::Connection& c) {
  std::vector<std::string> added;
  db::Transaction t(c);
  addKeyRows(c, added);
  addPreDeclarationLines(c, added);
  t.commit();
  return added;
}

service::OperationRegistry withSampleData(const service::OperationRegistry& operations) {
  service::OperationRegistry r;
  for (const std::string& code : operations.actionCodes()) {
    r.add(code, [op = *operations.find(code)](service::Call& call) {
      op(call);
      // One call at a time adds rows: two would both find a line without its pre-declaration line.
      static std::mutex adding;
      std::lock_guard lock(adding);
      try {
        for (const std::string& line : addSampleData(call.TavroDB()))
          WriteConsol("Örnek veri eklendi: " + line);
      } catch (const std::exception& e) {
        WriteConsol(std::string("HATA: Örnek veri eklenemedi: ") + e.what());
      }
    });
  }
  return r;
}

}  // namespace drv::app
