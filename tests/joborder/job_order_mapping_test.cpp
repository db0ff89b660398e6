// The job-order mapping tables and the invoice-line check, on every backend.
#include "joborder/job_order_mapping.h"

#include <gtest/gtest.h>

#include "common/console.h"
#include "support/fixture_test.h"

namespace drv::joborder {
namespace {

TEST(JFCU, RulesByStatusAndLevel) {
  struct Case {
    int status, level;
    std::string_view rule;
    bool allows;
  };
  const Case cases[] = {
      {0, 1, "2;", true},  {0, 3, "2;", true},    {0, 2, "", true},       {0, 3, "1;2", true},
      {1, 1, "2;", false}, {1, 1, "1;2;", true},  {1, 1, "1;2;3;", true}, {1, 1, "2;3;", false},
      {1, 2, "2;", true},  {1, 2, "1;2;", true},  {1, 2, "2;3;", true},   {1, 2, "1;2", false},
      {1, 3, "2;", false}, {1, 3, "1;2;", false}, {1, 3, "1;2;3;", true}, {1, 3, "2;3;", true},
      {1, 2, "", false},   {1, 1, ";1;", true},   {1, 12, "1;2;", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(JFCU(c.status, c.level, c.rule), c.allows)
        << c.status << " " << c.level << " \"" << c.rule << "\"";
}

class JobOrderMappingTest : public test::FixtureTest {
 protected:
  // The stored job order's columns after SetJobOrderValues wrote `jo` at (status, level).
  db::Rows writeHeader(const msg::jobOrder& jo, int status, int level) {
    db::RowSet row = db::RowSet::open(conn(), "DRV_JobOrder", "JobOrderID = ?", {db::Value(stored_->id())});
    row.first();
    row.edit();
    SetJobOrderValues(row, jo, status, level);
    row.post();
    return conn().query(
        "SELECT HVKJobOrderID, JobOrderDate, JobOrderCreator, JobOrderComments, messageTime FROM "
        "DRV_JobOrder "
        "WHERE JobOrderID = ?",
        {db::Value(stored_->id())});
  }
  void SetUp() override {
    test::FixtureTest::SetUp();
    stored_ = std::make_unique<test::JobOrderRef>(f().jobOrder("OLD"));
    f().set("DRV_JobOrder", "JobOrderID", stored_->id(), "JobOrderCreator", db::Value("eski"));
    f().set("DRV_JobOrder", "JobOrderID", stored_->id(), "JobOrderComments", db::Value("eski"));
  }
  std::unique_ptr<test::JobOrderRef> stored_;
};

TEST_P(JobOrderMappingTest, HeaderColumnsByLevel) {
  msg::jobOrder jo;
  jo.set_jobOrderId("NEW");
  jo.set_jobOrderDate(*DateTime::parseXml("2024-05-02T10:00:00+02:00"));
  jo.set_jobOrderCreator("yeni");
  jo.set_jobOrderComments("yeni");
  struct Case {
    int status, level;
    std::string number, date, creator, comments;
    bool messageTime;
  };
  const Case cases[] = {
      {1, 3, "OLD", "", "eski", "eski", false},
      {1, 1, "OLD", "", "eski", "yeni", false},
      {1, 2, "NEW", "2024-05-02 08:00:00", "yeni", "yeni", true},
      {0, 3, "NEW", "2024-05-02 08:00:00", "yeni", "yeni", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + "/" + std::to_string(c.level));
    conn().execute(
        "UPDATE DRV_JobOrder SET HVKJobOrderID = 'OLD', JobOrderDate = NULL, JobOrderCreator = 'eski', "
        "JobOrderComments = 'eski', messageTime = NULL");
    db::Rows r = writeHeader(jo, c.status, c.level);
    EXPECT_EQ(r.at(0, "HVKJobOrderID").asText(), c.number);
    EXPECT_EQ(r.at(0, "JobOrderDate").isNull() ? "" : r.at(0, "JobOrderDate").asDateTime().toDbText(),
              c.date);
    EXPECT_EQ(r.at(0, "JobOrderCreator").asText(), c.creator);
    EXPECT_EQ(r.at(0, "JobOrderComments").asText(), c.comments);
    EXPECT_EQ(!r.at(0, "messageTime").isNull(), c.messageTime);
  }
}

TEST_P(JobOrderMappingTest, DateAbsentKeepsPresentWithoutValueClears) {
  msg::jobOrder jo;
  jo.set_jobOrderId("OLD");
  jo.set_jobOrderDate(*DateTime::parseXml("2024-05-02T10:00:00"));
  writeHeader(jo, 0, 2);
  jo.jobOrderDate_Specified = false;
  EXPECT_FALSE(writeHeader(jo, 0, 2).at(0, "JobOrderDate").isNull());
  jo.set_jobOrderDate(std::nullopt);
  EXPECT_TRUE(writeHeader(jo, 0, 2).at(0, "JobOrderDate").isNull());
  EXPECT_EQ(writeHeader(jo, 0, 2).at(0, "JobOrderCreator").asText(), "eski") << "absent: unchanged";
}

TEST_P(JobOrderMappingTest, PartnerColumns) {
  f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
  const int32_t id = f().insert("DRV_joPartners", {{"partnerType", db::Value("X")},
                                                   {"addrNo", db::Value("X")},
                                                   {"addrName", db::Value("ESKİ")},
                                                   {"addrZip", db::Value("1")}});
  auto write = [&](const msg::partners& p) {
    db::RowSet row = db::RowSet::open(conn(), "DRV_joPartners", "ID = ?", {db::Value(id)});
    row.first();
    SetjoPartnerValues(row, JobOrderPartner(p, conn()));
    row.post();
    db::Rows r = conn().query(
        "SELECT partnerType, addrNo, addrName, addrSreet, addrCity, addrCtry, addrState, addrZip, "
        "addrRelation "
        "FROM DRV_joPartners");
    std::string out;
    for (size_t i = 0; i < r.columns().size(); ++i)
      out += (i ? "|" : "") + (r.at(0, i).isNull() ? std::string("-") : r.at(0, i).asText());
    return out;
  };
  msg::partners only;
  only.set_partnerType("SH");
  only.partnerAddress.emplace().set_addrNo("A1");
  EXPECT_EQ(write(only), "SH|A1|ESKİ|-|-|-|-|1|-");
  msg::partners all = only;
  msg::partnerAddress& a = *all.partnerAddress;
  a.set_addrName("ılık iş");
  a.set_addrStreet("cadde");
  a.set_addrCity("izmir");
  a.set_addrCtry("TR");
  a.set_addrState("ege");
  a.set_addrZip("35000");
  a.set_addrRelation("r");
  EXPECT_EQ(write(all), "SH|A1|ILIK İŞ|CADDE|İZMİR|052|EGE|35000|r");
  msg::partners noAddress;
  noAddress.set_partnerType("EX");
  EXPECT_EQ(write(noAddress), "EX||ILIK İŞ|CADDE|İZMİR|052|EGE|35000|r")
      << "no partnerAddress: an empty address number, the rest unchanged";
}

TEST(JobOrderPartnerCopy, EveryAddressFieldCountsAsSent) {
  msg::partners p;
  p.set_partnerType("SH");
  msg::partnerAddress& a = p.partnerAddress.emplace();
  a.set_addrNo("1");
  a.set_addrName("n");
  a.set_addrZip("z");
  msg::partners2 c = invoicePartnerOf(p);
  EXPECT_EQ(c.partnerType, "SH");
  ASSERT_TRUE(c.partnerAddress);
  EXPECT_EQ(c.partnerAddress->addrNo, "1");
  EXPECT_EQ(c.partnerAddress->addrName, "n");
  EXPECT_EQ(c.partnerAddress->addrZip, "z");
  EXPECT_TRUE(c.partnerAddress->addrCity_Specified) << "copied empty, but sent";
  EXPECT_TRUE(c.partnerAddress->addrRelation_Specified);
  EXPECT_EQ(invoicePartnerOf(msg::partners{}).partnerAddress->addrNo, "");
}

TEST_P(JobOrderMappingTest, RegimeSpecificColumns) {
  const int32_t id = f().insert("DRV_jolRegimeSpecific", {{"JobOrderLineID", db::Value(1)},
                                                          {"registrationType", db::Value("OLD")},
                                                          {"refInvoiceLineNo", db::Value(3)}});
  auto write = [&](const msg::regimeSpecific& r) {
    db::RowSet row =
        db::RowSet::open(conn(), "DRV_jolRegimeSpecific", "jolRegimeSpecificID = ?", {db::Value(id)});
    row.first();
    SetjolRegimeSpecificValues(row, r, kUpdateJobOrder, 3);
    row.post();
    return conn().query(
        "SELECT registrationType, refInvoiceNo, refInvoiceLineNo, quantitiyUoM, fromCustomer, quantity "
        "FROM DRV_jolRegimeSpecific");
  };
  msg::regimeSpecific r;
  r.set_refInvoiceNo("F-9");
  db::Rows one = write(r);
  EXPECT_EQ(one.at(0, "registrationType").asText(), "OLD");
  EXPECT_EQ(one.at(0, "refInvoiceNo").asText(), "F-9");
  EXPECT_EQ(one.at(0, "refInvoiceLineNo").asInt(), 3);
  EXPECT_TRUE(one.at(0, "fromCustomer").asBool());
  r.set_quantityUoM("KG");
  r.set_refInvoiceLineNo(7);
  r.set_quantity(std::nullopt);
  db::Rows two = write(r);
  EXPECT_EQ(two.at(0, "quantitiyUoM").asText(), "KGM");
  EXPECT_EQ(two.at(0, "refInvoiceLineNo").asInt(), 7);
  EXPECT_TRUE(two.at(0, "quantity").isNull());
}

TEST_P(JobOrderMappingTest, LineColumnsAndTheDeclarationFreeze) {
  KonsolList::create();
  test::InvoiceRef g1 = f().invoice("G1");
  g1.line(1).preDeclaration().inFile(f().file().registered("EX"));
  f().invoice("G2").line(2);
  stored_->line(10).uses(g1.line(1));
  f().set("DRV_JobOrderLine", "JobOrderLineID", stored_->line(10).id(), "cpcCode", db::Value("OLD"));
  msg::invoice inv;
  inv.set_invGUID("G2");
  msg::invoiceLine line;
  line.set_lineNo(2);
  line.set_jobOrderLine(10);
  line.set_quantity(Decimal::of("4"));
  line.set_cpcCode("NEW");
  line.set_processBasedFields(msg::processBasedFields2{});
  line.processBasedFields->set_urgentFlag(true);

  struct Case {
    LineRow state;
    int level;
    std::string row;  // invGUID line_No quantity cpcCode urgentFlag
    bool warned;
  };
  const Case cases[] = {
      {LineRow::Existing, 3, "G1 1 - OLD -", true},
      {LineRow::Existing, 1, "G1 1 4 OLD -", true},
      {LineRow::Existing, 2, "G2 2 4 OLD -", true},
      {LineRow::New, 3, "G2 2 4 NEW 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    conn().execute(
        "UPDATE DRV_JobOrderLine SET invGUID = 'G1', line_No = 1, quantity = NULL, cpcCode = 'OLD', "
        "urgentFlag = NULL");
    msg::ImpExpInterface_Res answer;
    db::RowSet row = db::RowSet::open(conn(), "DRV_JobOrderLine", "JobOrderLineID = ?",
                                      {db::Value(stored_->line(10).id())});
    row.first();
    row.edit();
    SetJobOrderLineValues(row, c.state, {inv, line}, kUpdateJobOrder, c.level, "OLD", answer,
                          [&] { return declaration::IsEmriSatirTescilDurumu(conn(), "OLD", 10); });
    row.post();
    db::Rows r = conn().query("SELECT invGUID, line_No, quantity, cpcCode, urgentFlag FROM DRV_JobOrderLine");
    EXPECT_EQ(
        r.at(0, "invGUID").asText() + " " + std::to_string(r.at(0, "line_No").asInt()) + " " +
            (r.at(0, "quantity").isNull() ? "-" : r.at(0, "quantity").asDecimal()->normalized().text()) +
            " " + r.at(0, "cpcCode").asText() + " " + (r.at(0, "urgentFlag").isNull() ? "-" : "1"),
        c.row);
    ASSERT_EQ(answer.errors.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(answer.errors[0].errorDescription,
                "Güncellenmek istenen job order line tescil aşamasında. İş Emri No: OLD İş Emri Satır: 10 "
                "(cpcCode,urgentFlag)");
    }
    EXPECT_TRUE(answer.result.empty()) << "a warning leaves the result to the caller";
  }
  KonsolList::destroy();
}

TEST_P(JobOrderMappingTest, InvoiceLineValidation) {
  test::InvoiceRef a = f().invoice("A");
  a.line(10).deletedNull();
  f().invoice("A").deleted().line(30);  // a deleted duplicate does not hide the live line
  test::InvoiceRef b = f().invoice("B");
  b.line(5).deleted();
  auto request = [](std::vector<std::tuple<std::string, int, int>> lines) {
    msg::ImpExpInterface r;
    for (auto& [guid, lineNo, jobLine] : lines) {
      if (r.invoice.empty() || r.invoice.back().invGUID != guid) r.invoice.emplace_back().set_invGUID(guid);
      msg::invoiceLine& l = r.invoice.back().invoiceLine.emplace_back();
      l.set_lineNo(lineNo);
      l.set_jobOrderLine(jobLine);
    }
    return r;
  };
  InvoiceLineValidationType ok = ImpExpInterfaceInvoiceLineValidation(conn(), request({{"A", 10, 1}}));
  EXPECT_FALSE(ok.notFoundLinesExists) << "deleted NULL is present";
  EXPECT_EQ(ok.notFoundLines, "");
  InvoiceLineValidationType v = ImpExpInterfaceInvoiceLineValidation(
      conn(), request({{"A", 20, 1}, {"A", 10, 2}, {"B", 5, 3}, {"C", 1, 4}, {"A", 30, 5}}));
  EXPECT_TRUE(v.notFoundLinesExists);
  EXPECT_EQ(
      v.notFoundLines,
      "Bulunamayan fatura satırları var : İş Emri Satır=1 invGUID=A LineNo=20, İş Emri Satır=3 invGUID=B "
      "LineNo=5, İş Emri Satır=4 invGUID=C LineNo=1, İş Emri Satır=5 invGUID=A LineNo=30");
}

DRV_INSTANTIATE_BACKENDS(JobOrderMappingTest);

}  // namespace
}  // namespace drv::joborder
