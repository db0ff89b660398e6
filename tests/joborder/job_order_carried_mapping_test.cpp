// The typed invoice-line attributes a job order carries: every type into its column with its
// conversion, unreadable values, the flag defaults; on every backend.
#include "joborder/job_order_carried_mapping.h"

#include <gtest/gtest.h>

#include <set>

#include "common/console.h"
#include "support/console_lines.h"
#include "support/fixture_test.h"

namespace drv::joborder {
namespace {

using K = LineFieldKind;

msg::additionalFields field(const std::string& type, const std::string& value) {
  msg::additionalFields f;
  f.set_type_(type);
  f.set_value(value);
  return f;
}

// The columns of kind Flag in the case table of the first test. SetUp clears them and the later
// tests loop over them for the "0" default, so a new flag type needs its column here too.
const std::vector<std::string> kFlags = {
    "iprOrNot",         "banderolePartsExist", "rdCenterDocUsage", "exemptionCommitment", "imeiPartsExist",
    "navigationExists", "korvalinkExists",     "mapCommanderShip", "ozonePermission"};

// Each test works on one stored line of invoice G1, with its flag columns NULL and a console list
// of its own. Fields are written through one row set and read back through another, so the checks
// see what reached the table and not an edit buffer.
class CarriedLineFieldTest : public test::FixtureTest {
 protected:
  void SetUp() override {
    test::FixtureTest::SetUp();
    // The list has to exist before the first write, because the conversion messages the tests read
    // back are collected in it.
    KonsolList::create();
    lineId_ = f().invoice("G1").line(1).id();
    // As lines written before the flags had their column defaults.
    for (const std::string& flag : kFlags)
      f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, flag, db::Value());
  }
  // Undoes SetUp in reverse: the console list goes first, then the base fixture.
  void TearDown() override {
    KonsolList::destroy();
    test::FixtureTest::TearDown();
  }
  // Writes the field into the stored line at (status, level); returns whether it was a carried type.
  bool write(const msg::additionalFields& fld, int status = 0, int level = 2) {
    db::RowSet row = db::RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {db::Value(lineId_)});
    row.first();
    row.edit();
    // The result tells whether the type is known, not whether the value was stored: an unreadable
    // number still gives true. The row is posted either way.
    const bool handled = SetCarriedLineField(row, fld, status, level);
    row.post();
    return handled;
  }
  // Opens the row anew on each call, so it returns the posted value; the field is returned by
  // value because the row set ends with the call.
  db::Field column(const std::string& name) {
    db::RowSet row = db::RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {db::Value(lineId_)});
    row.first();
    return row.field(name);
  }
  // The stored value in the kind's own terms, so that backends compare alike.
  std::string stored(const db::RowSet& line, const LineFieldType& t) {
    // NULL is tested before any conversion and reads as the text "NULL", so a column that was
    // never written shows up as a plain mismatch with the wanted text.
    const db::Field& v = line.field(t.column);
    if (v.isNull()) return "NULL";
    switch (t.kind) {
      case K::Number:
        // std::to_string gives six decimals, so 12.5 reads "12.500000" whatever scale the backend
        // returns. Wanted values of this kind have to be built the same way.
        return std::to_string(v.asDouble());
      case K::Integer:
        return std::to_string(v.asInt());
      case K::Date:
        return v.asDateTime().toDbText();
      default:
        return v.asText();
    }
  }
  int32_t lineId_ = 0;
};

// Takes the table of types and the conversion together: each case is looked up for its column and
// kind, then its stored value is compared. A type added to the table needs a case here, or the
// size check stops the test.
TEST_P(CarriedLineFieldTest, EveryTypeLandsInItsColumnConverted) {
  struct Case {
    const char* type;
    const char* column;
    K kind;
    const char* value;
    std::string want;  // as stored() reads it
  };
  const std::string twelveAndHalf = std::to_string(12.5);
  // Several values are chosen for their conversion: "KG" becomes the unit code "KGM", "12,5" and
  // "1598.5" show that comma and point both work as decimal sign, "+4" loses its sign, and "
  // 20240531 " is read despite the blanks around it. "35 123" keeps its inner blank, being stored
  // as sent.
  const Case cases[] = {
      {"UNITDELIVERY", "addFUnitDelivery", K::Unit, "KG", "KGM"},
      {"CONVERSIONFACTOR", "addFConversationFactor", K::Number, "12,5", twelveAndHalf},
      {"TACNUMBER", "tacNumber", K::AsSent, "35 123", "35 123"},
      {"MANUFACTURER", "manufacturer", K::AsSent, "üretici", "üretici"},
      {"BRANDNAME", "brandName", K::AsSent, "marka", "marka"},
      {"MODELNAME", "modelName", K::AsSent, "model", "model"},
      {"MARKETNAME", "marketName", K::AsSent, "pazar", "pazar"},
      {"IMEIPARTS", "imeiParts", K::AsSent, "parça", "parça"},
      {"IMEINUMBER", "imeiNumber", K::AsSent, "356938035643809", "356938035643809"},
      {"DESCRIPTION", "description", K::AsSent, "açıklama", "açıklama"},
      {"PURPOSE", "purpose", K::AsSent, "amaç", "amaç"},
      {"VEHICLEBRAND", "vehicleBrand", K::AsSent, "araç", "araç"},
      {"MODELDETAIL", "modelDetail", K::AsSent, "detay", "detay"},
      {"MODELYEAR", "modelYear", K::Integer, "2021", "2021"},
      {"ENGINECAPACITY", "engineCapacity", K::Number, "1598.5", std::to_string(1598.5)},
      {"COLOR", "color", K::AsSent, "kırmızı", "kırmızı"},
      {"CYLINDERCOUNT", "cylinderCount", K::Integer, "+4", "4"},
      {"ENGINENUMBER", "ENGINENUMBER", K::AsSent, "E-1", "E-1"},
      {"SEATCOUNT", "seatCount", K::Integer, "-5", "-5"},
      {"FINALPACKAGE", "finalPackage", K::AsSent, "kutu", "kutu"},
      {"DESTINATIONTYPE", "destinationType", K::AsSent, "D1", "D1"},
      {"IPRORNOT", "iprOrNot", K::Flag, "1", "1"},
      {"IPPERMISSIONNO", "ipPermissionNo", K::AsSent, "IP-7", "IP-7"},
      {"IPPERMISSIONDATE", "ipPermissionDate", K::Date, " 20240531 ", "2024-05-31 00:00:00"},
      {"ENDCUSTOMER", "endCustomer", K::AsSent, "son", "son"},
      {"ACTUALARRIVAL", "actualArrival", K::Date, "20240101", "2024-01-01 00:00:00"},
      {"BANDEROLEPARTSEXIST", "banderolePartsExist", K::Flag, "1", "1"},
      {"SHIPPINGPURPOSE", "shippingPurpose", K::AsSent, "S", "S"},
      {"RDCENTERDOCUSAGE", "rdCenterDocUsage", K::Flag, "1", "1"},
      {"VEHICLEDELIVERYPLACE", "vehicleDeliveryPlace", K::AsSent, "yer", "yer"},
      {"EXEMPTIONCOMMITMENT", "exemptionCommitment", K::Flag, "1", "1"},
      {"EXEMPTIONCOMMITID", "exemptionCommitId", K::AsSent, "EC-1", "EC-1"},
      {"EXEMPTIONCOMMITDATE", "exemptionCommitDate", K::Date, "20231231", "2023-12-31 00:00:00"},
      {"IMEIPARTSEXIST", "imeiPartsExist", K::Flag, "1", "1"},
      {"NAVIGATIONEXISTS", "navigationExists", K::Flag, "1", "1"},
      {"KORVALINKEXISTS", "korvalinkExists", K::Flag, "1", "1"},
      {"MAPCOMMANDERSHIP", "mapCommanderShip", K::Flag, "1", "1"},
      {"MAPCOMMANDERSHIPDESC", "mapCommanderShipDesc", K::AsSent, "harita", "harita"},
      {"OZONEPERMISSION", "ozonePermission", K::Flag, "1", "1"},
      {"TESTPERIODEND", "testPeriodEnd", K::Date, "20250228", "2025-02-28 00:00:00"},
      {"VINNUMBER", "VINNUMBER", K::AsSent, "WVW123", "WVW123"},
      {"REMAININGSCRAPDESC", "remainingScrapDesc", K::AsSent, "hurda", "hurda"},
      {"REMAININGSCRAPWEIGHT", "remainingScrapWeight", K::Number, "3.25", std::to_string(3.25)},
      {"REMAININGSCRAPPRICE", "remainingScrapPrice", K::Number, "-7,5", std::to_string(-7.5)},
      {"GEAR_TYPE", "gear_Type", K::AsSent, "otomatik", "otomatik"},
      {"FUEL_TYPE", "fuel_Type", K::AsSent, "dizel", "dizel"},
      {"ENGINE_POWER", "engine_Power", K::AsSent, "110 kW", "110 kW"},
      {"WS_CUSTOMER", "ws_Customer", K::AsSent, "müşteri", "müşteri"},
      {"ORDERTYPE", "orderType", K::AsSent, "ZOR", "ZOR"},
  };
  // The table and the cases name the same types, each once.
  std::set<std::string_view> types;
  for (const LineFieldType& t : carriedLineFieldTypes()) EXPECT_TRUE(types.insert(t.type).second) << t.type;
  // Equal sizes, together with the lookup of every case below, make the two lists match, provided
  // no type is repeated among the cases.
  ASSERT_EQ(types.size(), std::size(cases));

  // One edit of the row takes every field (each type has a column of its own).
  db::RowSet row = db::RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {db::Value(lineId_)});
  row.first();
  row.edit();
  // A call for one field can also fill empty flags with "0", so a flag sent later in the same
  // edit, such as IPRORNOT "1", has to replace that default.
  for (const Case& c : cases) EXPECT_TRUE(SetCarriedLineField(row, field(c.type, c.value), 0, 2)) << c.type;
  row.post();
  db::RowSet back = db::RowSet::open(conn(), "DRV_InvoiceLine", "InvoiceLineID = ?", {db::Value(lineId_)});
  back.first();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const LineFieldType* t = carriedLineFieldType(c.type);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->column, c.column);
    EXPECT_EQ(t->kind, c.kind);
    EXPECT_EQ(stored(back, *t), c.want);
  }
  // An accepted value leaves no message, so one line on the console here means that some
  // conversion was refused.
  EXPECT_TRUE(test::consoleTexts().empty());
  EXPECT_EQ(carriedLineFieldType("color"), nullptr) << "types compare with letter case";
  EXPECT_FALSE(write(field("IPRLINE", "x"))) << "a job-order line column, not an invoice-line one";
}

TEST_P(CarriedLineFieldTest, UnreadableValuesKeepTheColumnAndSayWhy) {
  // The columns start with known values, so that a kept value can be told from one overwritten
  // with NULL, zero or a default.
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "modelYear", db::Value(int32_t{1999}));
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "engineCapacity", db::Value(Decimal::of("1.5")));
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "testPeriodEnd", db::Value(test::date(2020, 1, 2)));
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "iprOrNot", db::Value("1"));
  struct Case {
    const char* type;
    const char* value;
    const char* console;  // "" when none
  };
  // The message names the column, not the type, and ends with the value as sent, so an empty value
  // leaves nothing after the last arrow. 99999999999 is beyond the int32_t limit of 2147483647,
  // "1.234,5" mixes both separators, and 20250230 has eight digits but names no real day. An empty
  // flag is skipped without a message.
  const Case cases[] = {
      {"MODELYEAR", "2021.5", "HATA: modelYear -> integer dönüşüm hatası -> 2021.5"},
      {"MODELYEAR", "99999999999", "HATA: modelYear -> integer dönüşüm hatası -> 99999999999"},
      {"ENGINECAPACITY", "1.234,5", "HATA: engineCapacity -> float dönüşüm hatası -> 1.234,5"},
      {"ENGINECAPACITY", "", "HATA: engineCapacity -> float dönüşüm hatası -> "},
      {"TESTPERIODEND", "2025-02-28", "HATA: testPeriodEnd -> DateTime dönüşüm hatası -> 2025-02-28"},
      {"TESTPERIODEND", "20250230", "HATA: testPeriodEnd -> DateTime dönüşüm hatası -> 20250230"},
      {"IPRORNOT", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " \"" + c.value + "\"");
    EXPECT_TRUE(write(field(c.type, c.value)));
    // Each pass expects only its own message, which relies on consoleTexts() not returning lines
    // already read in an earlier pass.
    const std::vector<std::string> console = test::consoleTexts();
    EXPECT_EQ(console, std::string(c.console).empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.console});
  }
  EXPECT_EQ(column("modelYear").asInt(), 1999);
  // Normalized first, so that trailing zeros from the column's scale do not affect the comparison.
  EXPECT_EQ(column("engineCapacity").asDecimal()->normalized().text(), "1.5");
  EXPECT_EQ(column("testPeriodEnd").asDateTime().toDbText(), "2020-01-02 00:00:00");
  // The flag sent earlier stays; every other flag without a value became "0".
  for (const std::string& flag : kFlags)
    EXPECT_EQ(column(flag).asText(), flag == "iprOrNot" ? "1" : "0") << flag;
}

TEST_P(CarriedLineFieldTest, FlagDefaultsFillOnlyEmptyFlagsAndNeverAtLevelThree) {
  // "X" is neither "0" nor "1" and shows that a flag with any content is left alone, while the
  // empty text in the next column is filled like NULL.
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "navigationExists", db::Value("X"));
  f().set("DRV_InvoiceLine", "InvoiceLineID", lineId_, "korvalinkExists", db::Value(""));
  // At level 3 the type is still reported as carried, yet neither the colour nor a flag default is
  // written. The second call differs only in the level, so the level alone decides.
  EXPECT_TRUE(write(field("COLOR", "mavi"), 1, 3));
  EXPECT_TRUE(column("color").isNull());
  EXPECT_TRUE(column("iprOrNot").isNull());

  EXPECT_TRUE(write(field("COLOR", "mavi"), 1, 1));
  EXPECT_EQ(column("color").asText(), "mavi");
  for (const std::string& flag : kFlags)
    EXPECT_EQ(column(flag).asText(), flag == "navigationExists" ? "X" : "0") << flag;
}

// TEST_P only defines the tests; they run once for each parameter supplied by an instantiation.
DRV_INSTANTIATE_BACKENDS(CarriedLineFieldTest);

}  // namespace
}  // namespace drv::joborder
