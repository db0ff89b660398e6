#include "app/sample_data.h"

#include <gtest/gtest.h>

#include "support/db_test_env.h"

namespace drv::app {
namespace {

class SampleDataTest : public test::BackendTest {
 protected:
  std::int32_t insert(const char* table, const std::vector<std::pair<const char*, db::Value>>& values) {
    db::RowSet r = db::RowSet::forAppend(conn(), table);
    r.append();
    for (const auto& [column, value] : values) r.set(column, value);
    r.post();
    return r.info().identity.empty() ? 0 : r.identity();
  }
  std::string text(const std::string& sql, const db::Params& params = {}) {
    auto f = conn().scalar(sql, params);
    return f ? f->asText() : "<none>";
  }
  int count(const std::string& sql, const db::Params& params = {}) {
    return conn().scalar(sql, params)->asInt();
  }
};

TEST_P(SampleDataTest, AddsOnlyWhatIsMissingAndChangesNoRow) {
  insert("ULKELER", {{"KODU", "999"}, {"ISO_KOD_A2", "DE"}});
  insert("DRV_SABITLER", {{"GELENBANKAKODU", "1"}, {"CALISILANBANKAKODU", "2"}});

  std::vector<std::string> added = addSampleData(conn());
  EXPECT_EQ(added.size(), 2u) << "the payment type and the country TR";
  EXPECT_EQ(count("SELECT COUNT(*) FROM ODEMESEKILLERI WHERE KODU = 'TT'"), 1);
  EXPECT_EQ(text("SELECT KODU FROM ULKELER WHERE ISO_KOD_A2 = 'TR'"), "052");
  EXPECT_EQ(text("SELECT KODU FROM ULKELER WHERE ISO_KOD_A2 = 'DE'"), "999");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_SABITLER"), 1);
  EXPECT_EQ(text("SELECT CALISILANBANKAKODU FROM DRV_SABITLER"), "2");
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PreDeclaration"), 0) << "no example invoice yet";

  EXPECT_EQ(addSampleData(conn()), std::vector<std::string>{});
}

// The desktop product's part in the story: the lines of the example invoice get a pre-declaration
// as they arrive, unless one uses them already.
TEST_P(SampleDataTest, TheExampleInvoicesLinesGetAPreDeclarationOnce) {
  std::int32_t invoice = insert("DRV_Invoice", {{"invGUID", kSampleInvoiceGuid}});
  std::int32_t other = insert("DRV_Invoice", {{"invGUID", "another"}});
  std::int32_t line10 = insert("DRV_InvoiceLine", {{"InvoiceID", invoice}, {"line_No", 10}});
  std::int32_t line20 = insert("DRV_InvoiceLine", {{"InvoiceID", invoice}, {"line_No", 20}});
  insert("DRV_InvoiceLine", {{"InvoiceID", invoice}, {"line_No", 30}, {"deleted", db::Value::boolean(true)}});
  insert("DRV_InvoiceLine", {{"InvoiceID", other}, {"line_No", 10}});
  insert("DRV_PreDeclarationLine", {{"PreDeclarationID", 77}, {"InvoiceLineID", line20}});

  addSampleData(conn());
  db::Rows lines = conn().query(
      "SELECT l.InvoiceLineID, p.cpcCode FROM DRV_PreDeclarationLine l JOIN DRV_PreDeclaration p ON "
      "p.PreDeclarationID = l.PreDeclarationID");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines.at(0, 0).asInt(), line10);
  EXPECT_EQ(lines.at(0, 1).asText(), "7100") << "a bonded-warehouse procedure: BWH finds it without a file";

  std::int32_t line40 = insert("DRV_InvoiceLine", {{"InvoiceID", invoice}, {"line_No", 40}});
  ASSERT_EQ(addSampleData(conn()).size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PreDeclaration"), 1)
      << "the same pre-declaration takes the new line";
  EXPECT_EQ(count("SELECT COUNT(*) FROM DRV_PreDeclarationLine WHERE InvoiceLineID = ?", {line40}), 1);
}

DRV_INSTANTIATE_BACKENDS(SampleDataTest);

}  // namespace
}  // namespace drv::app
