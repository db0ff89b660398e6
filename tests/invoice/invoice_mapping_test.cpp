// The invoice mapping tables, row by row: for each column, what a present element stores (the
// conversion), that an absent one leaves the column as it was, and at which update levels an
// update may write it. Each case edits a row whose column holds a marker value, so "written NULL"
// and "left alone" are told apart.
#include "invoice/invoice_mapping.h"

#include <gtest/gtest.h>

#include <functional>

#include "common/console.h"
#include "service/schema/tables.h"
#include "support/fixture_test.h"

namespace drv::invoice {
namespace {

// Runs the invoice, partner and line mapping tables against real database rows and compares what
// one column reads back as text. The usual path is a fresh row with a marker in the column, an
// edit through a RowSet, a post, and a new SELECT. The check helper repeats that path as a new
// record, with nothing sent, and at update levels 1 to 3. Additional fields are set by functions
// of their own, so their tests have no level loop. These three strings stand for outcomes that
// have no fixed column text.
constexpr const char* kUnchanged = "<unchanged>";
constexpr const char* kNull = "NULL";
// The time of a run cannot be written into a table of expectations, so shown() folds a current
// messageTime into this word.
constexpr const char* kNow = "<now>";

// The literal must be a valid XML date-time, because the result is dereferenced directly. The
// offsets matter to the cases: 10:00 at +03:00 is expected back as 07:00.
DateTime at(const char* xml) {
  return *DateTime::parseXml(xml);
}

// A value of the column's kind that no case stores.
db::Value marker(std::string_view table, std::string_view column) {
  // The kind is taken from the schema, so a column that changes type there gets a matching marker
  // with no edit to the cases. The column must exist, as the pointer is used unchecked.
  const schema::ColumnDef* c = schema::table(table).column(column);
  switch (c->kind) {
    case schema::ColKind::Int:
    case schema::ColKind::Bool:
      // 77 is neither 0 nor 1, so a flag column that was written false still differs from one that
      // was left alone.
      return db::Value(int32_t{77});
    case schema::ColKind::Decimal:
      return db::Value(Decimal::of("77.7"));
    case schema::ColKind::Double:
      // 77.5 is exact in binary floating point, so its text can be compared with the literal
      // "77.5" in shown() without rounding.
      return db::Value(77.5);
    case schema::ColKind::DateTime:
      return db::Value(test::date(1977, 7, 7));
    case schema::ColKind::Text:
      // One character long, so it fits a narrow text column, and not empty, because some columns
      // store an empty string when nothing is sent.
      return db::Value("~");
  }
  // Each listed kind returns above. A kind added to the schema needs its own marker, or its cases
  // could not tell an untouched column from a written one.
  return {};
}

// One expectation for one column. A column may have several cases: InvoiceDate has one with a date
// and one with an explicit nullopt, because setting an element to nullopt counts as sending it and
// stores NULL, while not calling the setter at all leaves the marker.
template <class Msg>
struct Case {
  // Also used as the trace label and pasted into the SELECT as an identifier, so it must be
  // spelled as the table has it.
  const char* column;
  // In the form IFCU reads, with a ';' after every level: "1;2;" means levels 1 and 2. It is
  // stated here independently of the mapping, so a level changed there must be changed here too.
  std::string_view levels;  // the level list of the row; "" = at every level
  // Applied to a copy of the base message, so one case cannot influence the next.
  std::function<void(Msg&)> send;
  std::string stored;               // as the column then reads (kNull, kUnchanged, kNow)
  // Overridden for columns that are filled without being sent: invGUID falls back to an empty
  // string, line_No to 0 and messageTime to the current time.
  std::string absent = kUnchanged;  // stored when nothing is sent
};

class InvoiceMappingTest : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    // The country cases depend on these two rows: "TR" is stored as 052 and "DE" as 004. "XX" and
    // "DEU" have no row here and are expected back as they were sent.
    f().insert("ULKELER", {{"KODU", db::Value("052")}, {"ISO_KOD_A2", db::Value("TR")}});
    f().insert("ULKELER", {{"KODU", db::Value("004")}, {"ISO_KOD_A2", db::Value("DE")}});
  }

  // The column as text: date-times as "YYYY-MM-DD HH:MM:SS", NULL as kNull, the marker as kUnchanged.
  std::string shown(std::string_view table, std::string_view column, const db::Field& f) {
    // NULL is settled first, so the comparisons below deal with a real value.
    if (f.isNull()) return kNull;
    const db::Value m = marker(table, column);
    const schema::ColumnDef* c = schema::table(table).column(column);
    std::string s = c->kind == schema::ColKind::DateTime ? f.asDateTime().toDbText() : f.raw();
    // The marker is rendered the way the stored value is read back, for example 77 as "77" for a
    // flag. If the two forms drifted apart, an untouched column would show its marker text and
    // fail as if it had been written.
    std::string mk = c->kind == schema::ColKind::DateTime  ? m.dateTime().toDbText()
                     : c->kind == schema::ColKind::Decimal ? m.decimal().text()
                     : c->kind == schema::ColKind::Double  ? "77.5"
                     : m.kind() == db::Value::Kind::Int    ? "77"
                                                           : m.text();
    if (s == mk) return kUnchanged;
    // The kind is tested before asDateTime, so a text column is not read as a date. Just the year
    // is compared, and just for messageTime; another date-time column reports its full text. The
    // marker, with its year 1977, has already been sorted out above.
    if (c->kind == schema::ColKind::DateTime && f.asDateTime().year == DateTime::now().year &&
        std::string(column) == "messageTime")
      return kNow;
    return s;
  }

  // A row of `table` whose `column` holds its marker, edited by `apply` and posted; the column after.
  std::string written(std::string_view table, std::string_view column,
                      const std::function<void(db::RowSet&)>& apply) {
    // Each call inserts its own row, so a write at one level cannot be mistaken for a write at the
    // next.
    int32_t id = f().insert(table, {{std::string(column), marker(table, column)}});
    // The key column's name comes from the table's own description, which lets one helper serve
    // the invoice, partner and line tables.
    const std::string identity = conn().tableInfo(table).identity;
    db::RowSet row = db::RowSet::open(conn(), table, identity + " = ?", {db::Value(id)});
    // The row set has to stand on the row and be in edit mode before the mapping assigns values;
    // nothing reaches the table until post.
    row.first();
    row.edit();
    apply(row);
    row.post();
    // Read back with a separate query, so the result is what the table holds and not what the row
    // set remembers. Table and column names cannot be bound as parameters and are concatenated;
    // the id is bound.
    db::Rows r = conn().query(
        "SELECT " + std::string(column) + " FROM " + std::string(table) + " WHERE " + identity + " = ?",
        {db::Value(id)});
    return shown(table, column, r.at(0, size_t{0}));
  }

  // Every check of one case: the conversion (a new record), absence, and the gate at levels 1-3.
  template <class Msg, class Apply>
  void check(std::string_view table, const Case<Msg>& c, const Msg& base, Apply apply) {
    SCOPED_TRACE(c.column);
    // Whatever the base already contains stays in place under the case's own element. The partner
    // test uses this to run its cases with and without an address present.
    Msg sent = base;
    c.send(sent);
    // A gate whose first value is 0 stands for a new record. IFCU lets such a record write
    // whatever the list says, so this step tests the conversion alone.
    EXPECT_EQ(written(table, c.column,
                      [&](db::RowSet& r) {
                        apply(r, sent, service::UpdateGate{0, 1});
                      }),
              c.stored)
        << "sent";
    // The same new-record gate with the untouched base, so a difference from the first result is
    // due to the missing element and not to the level.
    EXPECT_EQ(written(table, c.column,
                      [&](db::RowSet& r) {
                        apply(r, base, service::UpdateGate{0, 1});
                      }),
              c.absent)
        << "absent";
    for (int level = 1; level <= 3; ++level) {
      // The empty list is decided before IFCU is asked, because IFCU(1, level, "") is false while
      // a row without a list is written at every level. With "1;2;" levels 1 and 2 expect the
      // stored text and level 3 the marker.
      const bool allowed = c.levels.empty() || IFCU(1, level, c.levels);
      // A closed level must leave the marker even where absence has its own value: PALLETREFERENCE
      // becomes NULL when nothing is sent, but at level 2 it stays as it was.
      EXPECT_EQ(written(table, c.column,
                        [&](db::RowSet& r) {
                          apply(r, sent, service::UpdateGate{1, level});
                        }),
                allowed ? c.stored : std::string(kUnchanged))
          << "update at level " << level;
    }
  }
};

// With a first argument of 0 each list passes, the empty one included. With 1, the level has to
// appear as a whole entry closed by its own ';'.
TEST_P(InvoiceMappingTest, IFCU) {
  for (const char* list : {"1;", "1;2;", "2;3;", "1;2;3;", "1;2", ""}) {
    SCOPED_TRACE(list);
    EXPECT_TRUE(IFCU(0, 1, list)) << "a new invoice writes every field";
    EXPECT_TRUE(IFCU(0, 3, list));
  }
  EXPECT_TRUE(IFCU(1, 2, "1;2;"));
  EXPECT_TRUE(IFCU(1, 2, "2;3;"));
  EXPECT_FALSE(IFCU(1, 2, "1;"));
  EXPECT_FALSE(IFCU(1, 2, "1;2")) << "a level after the last ';' is not an entry";
  // A plain search for "1;" would find it at the second character of "11;", so entries must be
  // compared whole.
  EXPECT_FALSE(IFCU(1, 1, "11;"));
  // This is the reason check() looks for an empty list itself before it calls IFCU.
  EXPECT_FALSE(IFCU(1, 1, ""));
  EXPECT_TRUE(IFCU(1, 3, "1;2;3;"));
  EXPECT_FALSE(IFCU(1, 4, "1;2;3;"));
}

TEST_P(InvoiceMappingTest, SetInvoiceValues) {
  using I = msg::invoice;
  // Creates the nested element on first use and returns it by reference, so a case can set a
  // single member. The other members stay absent: sending just invoiceType must leave pBFMotType
  // alone.
  auto pbf = [](I& i) -> msg::processBasedFields3& {
    if (!i.processBasedFields) i.set_processBasedFields(msg::processBasedFields3{});
    return *i.processBasedFields;
  };
  // Dates are expected in UTC, so 00:30 on 3 May at +01:00 becomes 23:30 on 2 May. One bill of
  // lading text fills two columns, split at the first '/': "H/1/2" gives "H" and "12", the later
  // slash dropped, and without a '/' the date column gets an empty string, not NULL. The motType
  // lookup is case-sensitive: "TR03" gives "5", "tr03" an empty string. The long weight has 18
  // significant digits, more than a double can keep.
  const std::vector<Case<I>> cases = {
      {"invGUID", "", [](I& i) { i.set_invGUID("G-9"); }, "G-9", ""},
      {"InvoiceNo", "1;2;", [](I& i) { i.set_invoiceNo("F-9"); }, "F-9"},
      {"InvoiceDate", "1;2;", [](I& i) { i.set_invoiceDate(at("2024-05-01T10:00:00+03:00")); },
       "2024-05-01 07:00:00"},
      {"InvoiceDate", "1;2;", [](I& i) { i.set_invoiceDate(std::nullopt); }, kNull},
      {"customsDate", "1;", [](I& i) { i.set_customsDate(at("2024-05-03T00:30:00+01:00")); },
       "2024-05-02 23:30:00"},
      {"customsDate", "1;", [](I& i) { i.set_customsDate(std::nullopt); }, kNull},
      {"company", "1;", [](I& i) { i.set_company("C9"); }, "C9"},
      {"plant", "1;", [](I& i) { i.set_plant("P9"); }, "P9"},
      {"operationGroup", "1;", [](I& i) { i.set_operationGroup("OG9"); }, "OG9"},
      {"gWeight", "1;", [](I& i) { i.set_gWeight(Decimal::of("12345678901234.5678")); },
       "12345678901234.5678"},
      {"gWeight", "1;", [](I& i) { i.set_gWeight(std::nullopt); }, kNull},
      {"nWeight", "1;", [](I& i) { i.set_nWeight(Decimal::of("0.0001")); }, "0.0001"},
      {"nWeight", "1;", [](I& i) { i.set_nWeight(std::nullopt); }, kNull},
      {"invCreator", "1;", [](I& i) { i.set_invCreator("ayşe"); }, "ayşe"},
      {"focFlag", "1;", [](I& i) { i.set_focFlag(true); }, "1"},
      {"focFlag", "1;", [](I& i) { i.set_focFlag(false); }, "0"},
      {"manuelInvoice", "1;", [](I& i) { i.set_manualInvoice(true); }, "1"},
      {"numberOfPackages", "1;", [](I& i) { i.set_numberOfPackages(12); }, "12"},
      {"billOfLading", "1;2;3;", [](I& i) { i.set_billOfLading("AB12/2019-01-31"); }, "AB12"},
      {"billOfLadingDate", "1;2;3;", [](I& i) { i.set_billOfLading("AB12/2019-01-31"); }, "2019-01-31"},
      {"billOfLadingDate", "1;2;3;", [](I& i) { i.set_billOfLading("AB12"); }, ""},
      {"houseBillOfLading", "1;2;3;", [](I& i) { i.set_houseBillofLading("H/1/2"); }, "H"},
      {"houseBillOfLadingDate", "1;2;3;", [](I& i) { i.set_houseBillofLading("H/1/2"); }, "12"},
      {"incotermCode", "1;2;3;",
       [](I& i) {
         i.set_incoterm(msg::incoterm{});
         i.incoterm->set_code("FOB");
       },
       "FOB"},
      {"incotermCode", "1;2;3;",
       [](I& i) {
         // The incoterm element is present but its code is not. Presence is judged per member, so
         // incotermCode keeps its marker.
         i.set_incoterm(msg::incoterm{});
         i.incoterm->set_desc("d");
       },
       kUnchanged},
      {"incotermDesc", "1;2;3;",
       [](I& i) {
         i.set_incoterm(msg::incoterm{});
         i.incoterm->set_desc("Free on board");
       },
       "Free on board"},
      {"pBFMotType", "1;2;3;", [&](I& i) { pbf(i).set_motType("TR03"); }, "5"},
      {"pBFMotType", "1;2;3;", [&](I& i) { pbf(i).set_motType("tr03"); }, ""},
      {"pBFMotType", "1;2;3;", [&](I& i) { pbf(i).set_invoiceType("x"); }, kUnchanged},
      {"pBFInvoiceType", "1;", [&](I& i) { pbf(i).set_invoiceType("IT9"); }, "IT9"},
      {"pBFcancelledInvoiceId", "1;", [&](I& i) { pbf(i).set_cancelledInvoiceId("C-1"); }, "C-1"},
      {"pBFtpsApprovalId", "1;", [&](I& i) { pbf(i).set_tpsApprovalId("T-1"); }, "T-1"},
      {"pBFtpsApprovalDate", "1;", [&](I& i) { pbf(i).set_tpsApprovalDate(at("2024-05-01T10:00:00-02:00")); },
       "2024-05-01 12:00:00"},
      {"pBFtpsApprovalDate", "1;", [&](I& i) { pbf(i).set_tpsApprovalDate(std::nullopt); }, kNull},
      {"totAmount", "1;2;", [](I& i) { i.set_totAmount(Decimal::of("-12.30")); }, "-12.30"},
      {"totAmount", "1;2;", [](I& i) { i.set_totAmount(std::nullopt); }, kNull},
      {"grossAmount", "1;2;", [](I& i) { i.set_grossAmount(Decimal::of("5")); }, "5"},
      {"discount", "1;2;", [](I& i) { i.set_discount(Decimal::of("0.5")); }, "0.5"},
      {"currency", "1;2;", [](I& i) { i.set_currency("USD"); }, "USD"},
      {"pBFadditionalCosts", "1;2;", [&](I& i) { pbf(i).set_additionalCosts(Decimal::of("1.25")); }, "1.25"},
      {"pBFadditionalCosts", "1;2;", [&](I& i) { pbf(i).set_additionalCosts(std::nullopt); }, kNull},
      {"pBFadditionalCostsFOC", "1;2;", [&](I& i) { pbf(i).set_additionalCostsFOC(Decimal::of("2")); }, "2"},
      {"pBFpreferredBWH", "1;", [&](I& i) { pbf(i).set_preferredBWH("B1"); }, "B1"},
      {"pBFtradeCountry", "1;", [&](I& i) { pbf(i).set_tradeCountry("TR"); }, "052"},
      {"pBFtradeCountry", "1;", [&](I& i) { pbf(i).set_tradeCountry("XX"); }, "XX"},
      {"BTBFormNo", "1;", [&](I& i) { pbf(i).set_tnRegNo("TN-1"); }, "TN-1"},
      {"paymentType", "1;2;3;",
       [](I& i) {
         i.set_paymentInformation(msg::paymentInformation{});
         i.paymentInformation->set_paymentType("T");
       },
       "T"},
      {"paymentType", "1;2;3;",
       [](I& i) {
         // Same rule for payments: a group number alone does not touch paymentType.
         i.set_paymentInformation(msg::paymentInformation{});
         i.paymentInformation->set_paymentGroupNumber("G");
       },
       kUnchanged},
      {"messageTime", "", [](I&) {}, kNow, kNow},
  };
  // Held outside the loop because the header cases do not vary it. The false passed to
  // InvoiceSource below is the new-row flag, which the next test switches on.
  msg::ImpExpInterface request;
  request.set_processType("IM");
  for (const Case<I>& c : cases)
    check("DRV_Invoice", c, I{}, [&](db::RowSet& r, const I& inv, service::UpdateGate g) {
      service::applyMapping(r, InvoiceSource{request, inv, conn(), false}, invoiceColumns(), g);
    });
}

// These columns are not read from the invoice element, so the message type of the cases is a small
// struct of the circumstances that decide them.
TEST_P(InvoiceMappingTest, ColumnsTheSaveWritesAroundTheHeader) {
  struct Around {
    // ATRDURUMU is set to 0 for a new row and left alone for a stored one, so an update does not
    // reset it.
    bool newRow;
    bool processTypeSent;
  };
  using A = Around;
  // "deleted" and "fromCustomer" are written whatever is sent, so their absent value equals the
  // stored one. The two reference columns are cleared to NULL at level 1 and kept at levels 2 and
  // 3.
  const std::vector<Case<A>> cases = {
      {"ATRDURUMU", "", [](A& a) { a.newRow = true; }, "0"},
      {"InvoiceType", "", [](A& a) { a.processTypeSent = true; }, "EX"},
      {"deleted", "", [](A&) {}, "0", "0"},
      {"fromCustomer", "", [](A&) {}, "1", "1"},
      {"PALLETREFERENCE", "1;", [](A&) {}, kNull, kNull},
      {"INVOICEREFERENCEERP", "1;", [](A&) {}, kNull, kNull},
  };
  const msg::invoice inv;
  for (const Case<A>& c : cases)
    check("DRV_Invoice", c, A{false, false}, [&](db::RowSet& r, const A& a, service::UpdateGate g) {
      // Built anew for each round trip, so a process type sent in one is not still there in the
      // next. Without one, InvoiceType must stay as it was.
      msg::ImpExpInterface request;
      if (a.processTypeSent) request.set_processType("EX");
      service::applyMapping(r, InvoiceSource{request, inv, conn(), a.newRow}, saveHeaderColumns(), g);
    });
}

// setHeaderAdditionalField receives just the row and the field, so it must take the invoice type
// and number from the row. Both therefore have to be stored before the field is applied.
TEST_P(InvoiceMappingTest, HeaderAdditionalFields) {
  struct Case {
    const char* name;
    const char* invoiceType;
    const char* invoiceNo;
    const char* type;
    const char* value;
    std::string storedNo, storedReference, storedPallet, storedIIKS;
  };
  // On an "EX" row numbered "CX-100" the number and the ERP reference change places: InvoiceNo
  // becomes "ERP-7" and the reference column "CX-100". Each of the next three cases breaks one
  // condition: the type, the upper-case prefix, or a non-empty value. An empty reference is stored
  // as an empty string, not as NULL.
  const Case cases[] = {
      {"export CX: swapped", "EX", "CX-100", "INVOICEREFERENCEERP", "ERP-7", "ERP-7", "CX-100", kNull, kNull},
      {"import: no swap", "IM", "CX-100", "INVOICEREFERENCEERP", "ERP-7", "CX-100", "ERP-7", kNull, kNull},
      {"lower-case cx: no swap", "EX", "cx-100", "INVOICEREFERENCEERP", "ERP-7", "cx-100", "ERP-7", kNull,
       kNull},
      {"empty reference: no swap", "EX", "CX-100", "INVOICEREFERENCEERP", "", "CX-100", "", kNull, kNull},
      {"pallet", "EX", "CX-100", "PALLETREFERENCE", "PAL-1", "CX-100", kNull, "PAL-1", kNull},
      {"IIKS", "IM", "F-1", "IIKS", "1234567890", "F-1", kNull, kNull, "1234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(isHeaderAdditionalField(c.type));
    int32_t id = f().insert(
        "DRV_Invoice", {{"InvoiceType", db::Value(c.invoiceType)}, {"InvoiceNo", db::Value(c.invoiceNo)}});
    db::RowSet row = db::RowSet::open(conn(), "DRV_Invoice", "InvoiceID = ?", {db::Value(id)});
    row.first();
    row.edit();
    msg::additionalFields2 field;
    field.set_type_(c.type);
    field.set_value(c.value);
    setHeaderAdditionalField(row, field);
    row.post();
    db::Rows r = conn().query(
        "SELECT InvoiceNo, INVOICEREFERENCEERP, PALLETREFERENCE, IIKS FROM DRV_Invoice WHERE InvoiceID = ?",
        {db::Value(id)});
    // The four columns are read in each case, so a value that lands in the wrong one is caught as
    // well. Those the insert left out are expected to be NULL.
    EXPECT_EQ(shown("DRV_Invoice", "InvoiceNo", r.at(0, "InvoiceNo")), c.storedNo);
    EXPECT_EQ(shown("DRV_Invoice", "INVOICEREFERENCEERP", r.at(0, "INVOICEREFERENCEERP")), c.storedReference);
    EXPECT_EQ(shown("DRV_Invoice", "PALLETREFERENCE", r.at(0, "PALLETREFERENCE")), c.storedPallet);
    EXPECT_EQ(shown("DRV_Invoice", "IIKS", r.at(0, "IIKS")), c.storedIIKS);
  }
  // Type names match by exact case. A type that is refused here is not lost: the save tests find
  // "X1" as a row of DRV_InvAdditionalFields.
  EXPECT_FALSE(isHeaderAdditionalField("iiks"));
  EXPECT_FALSE(isHeaderAdditionalField("OTHER"));
}

TEST_P(InvoiceMappingTest, SetPartnerValues) {
  using P = msg::partners2;
  // Adds the address just when a case needs it, so the partnerType case runs without one on the
  // empty base.
  auto a = [](P& p) -> msg::partnerAddress2& {
    if (!p.partnerAddress) p.partnerAddress.emplace();
    return *p.partnerAddress;
  };
  // Name, street, city and state are upper-cased by Turkish rules: "izmir" becomes "İZMİR" with a
  // dotted capital, while "ılgaz" becomes "ILGAZ". Zip and relation keep their case, as "35a"
  // shows. partnerType and addrNo become empty strings when absent; the other columns are left
  // alone.
  const std::vector<Case<P>> cases = {
      {"partnerType", "", [](P& p) { p.set_partnerType("SA"); }, "SA", ""},
      {"addrNo", "", [&](P& p) { a(p).set_addrNo("No-1"); }, "No-1", ""},
      {"addrName", "", [&](P& p) { a(p).set_addrName("çiğdem ılgaz"); }, "ÇİĞDEM ILGAZ"},
      {"addrSreet", "", [&](P& p) { a(p).set_addrStreet("istiklal"); }, "İSTİKLAL"},
      {"addrCity", "", [&](P& p) { a(p).set_addrCity("izmir"); }, "İZMİR"},
      {"addrCtry", "", [&](P& p) { a(p).set_addrCtry("DE"); }, "004"},
      {"addrCtry", "", [&](P& p) { a(p).set_addrCtry("DEU"); }, "DEU"},
      {"addrState", "", [&](P& p) { a(p).set_addrState("ege"); }, "EGE"},
      {"addrZip", "", [&](P& p) { a(p).set_addrZip("35a"); }, "35a"},
      {"addrRelation", "", [&](P& p) { a(p).set_addrRelation("r1"); }, "r1"},
  };
  // An address with nothing in it must behave like no address at all, so the whole list runs
  // against both bases.
  P withAddress;
  withAddress.partnerAddress.emplace();
  for (const P& base : {P{}, withAddress})
    for (const Case<P>& c : cases)
      check("DRV_Partners", c, base, [&](db::RowSet& r, const P& p, service::UpdateGate g) {
        service::applyMapping(r, PartnerSource{p, conn()}, partnerColumns(), g);
      });
}

TEST_P(InvoiceMappingTest, SetInvoiceLineValues) {
  // Pairs the line with the process type, because the origin column depends on both.
  struct Line {
    msg::invoiceLine line;
    // "EX" is the default since an export stores the origin; the one case that needs an import
    // switches it.
    std::string processType = "EX";
  };
  using L = Line;
  // This helper and the three after it create their element on demand, so a case that sets one
  // member leaves the other elements absent.
  auto item = [](L& l) -> msg::item& {
    if (!l.line.item) l.line.set_item(msg::item{});
    return *l.line.item;
  };
  auto order = [](L& l) -> msg::order& {
    if (!l.line.order) l.line.set_order(msg::order{});
    return *l.line.order;
  };
  auto note = [](L& l) -> msg::deliveryNote& {
    if (!l.line.deliveryNote) l.line.set_deliveryNote(msg::deliveryNote{});
    return *l.line.deliveryNote;
  };
  auto pbf = [](L& l) -> msg::processBasedFields2& {
    if (!l.line.processBasedFields) l.line.set_processBasedFields(msg::processBasedFields2{});
    return *l.line.processBasedFields;
  };
  // Quantity and unit each fill two columns, their own and the statistical one. Unit codes are
  // translated by exact case: "KG" becomes "KGM" and "ST" becomes "C62", while "kg" passes
  // through. An order date of 01:00 on 1 January 2024 at +02:00 moves into 2023. itemNo loses its
  // blanks but keeps a tab, and itemDesc keeps its double blank.
  const std::vector<Case<L>> cases = {
      {"line_No", "", [](L& l) { l.line.set_lineNo(42); }, "42", "0"},
      {"amount", "1;2;", [](L& l) { l.line.set_amount(Decimal::of("12345678901234.5678")); },
       "12345678901234.5678"},
      {"amount", "1;2;", [](L& l) { l.line.set_amount(std::nullopt); }, kNull},
      {"amountCIF", "1;2;", [](L& l) { l.line.set_amountCIF(Decimal::of("3.3")); }, "3.3"},
      {"quantity", "1;2;", [](L& l) { l.line.set_quantity(Decimal::of("12.5")); }, "12.5"},
      {"quantity", "1;2;", [](L& l) { l.line.set_quantity(std::nullopt); }, kNull},
      {"statisticalQuantity", "1;2;", [](L& l) { l.line.set_quantity(Decimal::of("12.5")); }, "12.5"},
      {"statisticalQuantity", "1;2;", [](L& l) { l.line.set_quantity(std::nullopt); }, kNull},
      {"unit", "1;2;", [](L& l) { l.line.set_unit_("KG"); }, "KGM"},
      {"unit", "1;2;", [](L& l) { l.line.set_unit_("kg"); }, "kg"},
      {"statisticalUoM", "1;2;", [](L& l) { l.line.set_unit_("ST"); }, "C62"},
      {"UnitPrice", "1;2;", [&](L& l) { item(l).set_unitPrice(Decimal::of("2.50")); }, "2.50"},
      {"UnitPrice", "1;2;", [&](L& l) { item(l).set_unitPrice(std::nullopt); }, kNull},
      {"gWeight", "1;", [](L& l) { l.line.set_gWeight(Decimal::of("9.9")); }, "9.9"},
      {"nWeight", "1;", [](L& l) { l.line.set_nWeight(Decimal::of("8.8")); }, "8.8"},
      {"businessUnitCodeSent", "1;", [](L& l) { l.line.set_businessUnitCodeSent("BU1"); }, "BU1"},
      {"businessUnitCodeReceived", "1;",
       [](L& l) {
         // The column takes the sent code, BU1, even when a received one comes along. The next
         // case sends the received code alone and expects no write, so reading that code instead
         // would break both.
         l.line.set_businessUnitCodeSent("BU1");
         l.line.set_businessUnitCodeReceived("BU2");
       },
       "BU1"},
      {"businessUnitCodeReceived", "1;", [](L& l) { l.line.set_businessUnitCodeReceived("BU2"); },
       kUnchanged},
      {"coo", "1;", [&](L& l) { item(l).set_coo("DE"); }, "004"},
      {"coo", "1;",
       [&](L& l) {
         // The same origin on an import is not stored at any level; compare the export case just
         // before.
         item(l).set_coo("DE");
         l.processType = "IM";
       },
       kUnchanged},
      {"orderNo", "1;", [&](L& l) { order(l).set_orderNo("O-1"); }, "O-1"},
      {"orderLineNo", "1;", [&](L& l) { order(l).set_orderLineNo(7); }, "7"},
      {"orderDate", "1;", [&](L& l) { order(l).set_orderDate(at("2024-01-01T01:00:00+02:00")); },
       "2023-12-31 23:00:00"},
      {"orderDate", "1;", [&](L& l) { order(l).set_orderDate(std::nullopt); }, kNull},
      {"sapSDDocument", "1;", [&](L& l) { pbf(l).set_SAPSDDocument("SD"); }, "SD"},
      {"sapBusProducer", "1;", [&](L& l) { pbf(l).set_SAPBusProducer("BP"); }, "BP"},
      {"serialNumber", "1;", [&](L& l) { pbf(l).set_serialNumber("SN"); }, "SN"},
      {"lineFOCFlag", "1;", [&](L& l) { pbf(l).set_lineFOCFlag(true); }, "1"},
      {"lineFOCFlag", "1;", [&](L& l) { pbf(l).set_lineFOCFlag(false); }, "0"},
      {"hsCode", "1;", [&](L& l) { item(l).set_hsCode("8471"); }, "8471"},
      {"itemNo", "1;2;", [&](L& l) { item(l).set_itemNo(" M 1\t2 "); }, "M1\t2"},
      {"itemDesc", "1;2;", [&](L& l) { item(l).set_itemDesc("Malzeme  açıklaması"); }, "Malzeme  açıklaması"},
      {"delNoteNo", "1;2;", [&](L& l) { note(l).set_delNoteNo("DN"); }, "DN"},
      {"delNoteLineNo", "1;2;", [&](L& l) { note(l).set_delNoteLineNo(3); }, "3"},
      {"delNoteDate", "1;2;", [&](L& l) { note(l).set_delNoteDate(at("2024-02-02T12:00:00Z")); },
       "2024-02-02 12:00:00"},
      {"delNoteDate", "1;2;", [&](L& l) { note(l).set_delNoteDate(std::nullopt); }, kNull},
  };
  for (const Case<L>& c : cases)
    check("DRV_InvoiceLine", c, L{}, [&](db::RowSet& r, const L& l, service::UpdateGate g) {
      service::applyMapping(r, LineSource{l.line, l.processType, conn()}, invoiceLineColumns(), g);
    });
}

TEST_P(InvoiceMappingTest, NewLineDefaults) {
  const msg::invoiceLine line;
  // Walks the table itself, so a default added there is tested without a new case. The line is
  // empty and nothing was sent, which means that a "0" can come from the defaults alone.
  for (const auto& m : newLineDefaults().rows) {
    SCOPED_TRACE(std::string(m.column));
    EXPECT_EQ(written("DRV_InvoiceLine", m.column,
                      [&](db::RowSet& r) {
                        service::applyMapping(r, LineSource{line, "IM", conn()}, newLineDefaults(), {});
                      }),
              "0");
  }
  // The loop would pass over a removed row in silence; the fixed count makes such a change
  // visible.
  EXPECT_EQ(newLineDefaults().rows.size(), 10u);
}

TEST_P(InvoiceMappingTest, LineAdditionalFields) {
  // Has to come before the first case, because a date that cannot be converted reports itself on
  // the console while the field still counts as matched.
  KonsolList::create();
  struct Case {
    const char* type;
    const char* value;
    const char* column;
    std::string stored;
  };
  // The factor accepts a decimal comma, so "2,5" is stored as 2.5; "iki" is no number and leaves
  // the column alone. The permission date is expected as eight digits with blanks around them
  // allowed, which is why "2019-01-31" is refused. Both unit fields go through the unit
  // translation: "KG" gives "KGM" and "M2" gives "MTK".
  const Case cases[] = {
      {"UNITDELIVERY", "KG", "addFUnitDelivery", "KGM"},
      {"CONVERSIONFACTOR", "2,5", "addFConversationFactor", "2.5"},
      {"CONVERSIONFACTOR", "iki", "addFConversationFactor", kUnchanged},
      {"VATRATE", "18", "VATRATE", "18"},
      {"VATRATETYPE", "S", "VATRATETYPE", "S"},
      {"IPRCERTIFICATE", "IC", "IPRCertificate", "IC"},
      {"IPRLINE", "IL", "IPRLine", "IL"},
      {"ENGINENUMBER", "EN", "ENGINENUMBER", "EN"},
      {"VINNUMBER", "VIN", "VINNUMBER", "VIN"},
      {"FINALPACKAGE", "FP", "finalPackage", "FP"},
      {"HSCODE_EX", "8471", "hsCode_Ex", "8471"},
      {"COMISSIONNUMBER", "CN", "COMISSIONNUMBER", "CN"},
      {"PRODUCTIONNUMBER", "PN", "PRODUCTIONNUMBER", "PN"},
      {"IPRUNITDELIVERY", "M2", "IPRUNITDELIVERY", "MTK"},
      {"IPRQUANTITY", "1.5", "IPRQUANTITY", "1.5"},
      {"SHIPPINGPURPOSE", "A", "shippingPurpose", "A"},
      {"IPPERMISSIONNO", "IP-1", "ipPermissionNo", "IP-1"},
      {"IPPERMISSIONDATE", " 20190131 ", "ipPermissionDate", "2019-01-31 00:00:00"},
      {"IPPERMISSIONDATE", "2019-01-31", "ipPermissionDate", kUnchanged},
      {"INVESTINCENTIVENO", "INV-1", "investIntenciveNo", "INV-1"},
      {"INVESTINCENTIVELINE", "5", "investIntenciveLine", "5"},
      {"ORDERTYPE", "ZOR", "orderType", "ZOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    msg::additionalFields field;
    field.set_type_(c.type);
    field.set_value(c.value);
    bool matched = false;
    // Empties the console list, so what is collected after the write belongs to this case.
    KonsolList::take();
    EXPECT_EQ(written("DRV_InvoiceLine", c.column,
                      [&](db::RowSet& r) { matched = setLineAdditionalField(r, field); }),
              c.stored);
    // Holds for the two refused values as well: the type decides the match, not whether its value
    // could be converted.
    EXPECT_TRUE(matched) << "a matched type is never stored as a generic row";
    std::vector<std::string> console = KonsolList::take();
    // Both a bad number and a bad date leave the marker, but just the date writes a console line,
    // so the column has to be tested too.
    if (std::string(c.column) == "ipPermissionDate" && c.stored == kUnchanged) {
      ASSERT_EQ(console.size(), 1u);
      EXPECT_TRUE(console[0].ends_with("> HATA: ipPermissionDate -> DateTime dönüşüm hatası -> 2019-01-31"))
          << console[0];
    } else {
      EXPECT_TRUE(console.empty());
    }
  }
  // The 22 cases cover 20 types, as the factor and the permission date appear twice. A new column
  // changes this count and needs a case of its own.
  EXPECT_EQ(lineAdditionalFieldColumns().size(), 20u);
  for (const char* other : {"unitdelivery", "OTHER", ""}) {
    msg::additionalFields field;
    field.set_type_(other);
    // The appended row gives the function something to write to and is not posted, so the table is
    // unchanged.
    db::RowSet r = db::RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = 0");
    r.append();
    EXPECT_FALSE(setLineAdditionalField(r, field)) << other;
  }
  KonsolList::destroy();
}

// Conversions and gates are checked on one backend here; the save tests repeat whole requests on
// the others.
INSTANTIATE_TEST_SUITE_P(Sqlite, InvoiceMappingTest, ::testing::Values("sqlite"));

}  // namespace
}  // namespace drv::invoice
