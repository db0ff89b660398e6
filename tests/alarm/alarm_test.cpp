/*
 * Tests AlarmTetikle, which inserts one alarm and returns its id, and AlarmEtkilenenEkle, which
 * adds to that alarm the pre-declarations and files that use given invoice lines. Tests of the
 * second function first build invoice lines, pre-declarations and files through the fixture, then
 * create the alarm, then pass its id on with the invoice number and lines. Results are read back
 * from DRV_Alarm and DRV_AlarmEtkilenen over the same connection, sorted so that whole lists can
 * be compared. Affected rows belong to one alarm, so a test creates a new alarm wherever it needs
 * an empty list.
 */
#include "alarm/alarm.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "convert/Fonksiyonlar.h"
#include "db/db.h"
#include "support/db_test_env.h"
#include "support/fixture_test.h"

namespace drv::alarm {
namespace {

using test::Fixture;

// Fixes the short date format used in the descriptions, so 14 March 2019 reads 14.03.2019; the
// other settings keep their defaults.
convert::RegionalSettings dayMonthYear() {
  convert::RegionalSettings s;
  s.shortDateFormat = "%d.%m.%Y";
  return s;
}

// One row of DRV_AlarmEtkilenen without its alarm id. In tur, 1 marks a pre-declaration and 2 a
// file; recordId is that record's id, so the two are needed together to identify it.
struct Etkilenen {
  int32_t tur;
  int32_t recordId;
  std::string kayitNo;
  std::string aciklama;
  friend bool operator==(const Etkilenen&, const Etkilenen&) = default;
  // GoogleTest finds this operator by argument-dependent lookup and prints readable rows when a
  // comparison fails.
  friend std::ostream& operator<<(std::ostream& o, const Etkilenen& e) {
    return o << "{" << e.tur << ", " << e.recordId << ", " << e.kayitNo << ", " << e.aciklama << "}";
  }
};

class AlarmTest : public test::FixtureTest {
 protected:
  // The affected-record rows of one alarm, by kind and record.
  std::vector<Etkilenen> rowsOf(int32_t alarmId) {
    // The sort makes the result independent of insertion order and puts pre-declarations (1)
    // before files (2). Tests that read rows[0] and rows[1] depend on this.
    db::Rows r = conn().query(
        "SELECT EtkilenenTuru, IlgiliRecordID, IlgiliKayitNo, Aciklama FROM DRV_AlarmEtkilenen "
        "WHERE AlarmID = ? ORDER BY EtkilenenTuru, IlgiliRecordID",
        {db::Value(alarmId)});
    std::vector<Etkilenen> out;
    for (size_t i = 0; i < r.size(); ++i)
      out.push_back({r.at(i, "EtkilenenTuru").asInt(), r.at(i, "IlgiliRecordID").asInt(),
                     r.at(i, "IlgiliKayitNo").asText(), r.at(i, "Aciklama").asText()});
    return out;
  }
  std::vector<std::pair<int32_t, int32_t>> keysOf(int32_t alarmId) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const Etkilenen& e : rowsOf(alarmId)) out.emplace_back(e.tur, e.recordId);
    return out;
  }
  // The table name is joined into the text because a placeholder can stand only for a value, so
  // pass literal names.
  int count(const char* table) {
    return conn().scalar("SELECT COUNT(*) FROM " + std::string(table))->asInt();
  }
  // Streamed into the assertions below, where GoogleTest evaluates it only after a failure.
  std::string dump() {
    return test::dumpTable(conn(), "DRV_Alarm") + test::dumpTable(conn(), "DRV_AlarmEtkilenen");
  }
};

TEST_P(AlarmTest, AlarmTetikleInsertsOneUnreadAlarmStampedNow) {
  // The two readings of the clock enclose both inserts, so the stored time can be checked without
  // knowing it exactly.
  const std::string before = DateTime::now().toDbText();
  const int32_t first = AlarmTetikle(
      conn(), kIlgiFatura, 4711, "F-1 nolu fatura silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
  const int32_t second = AlarmTetikle(conn(), kIlgiRedrese, 12, "x");
  const std::string after = DateTime::now().toDbText();
  EXPECT_GT(first, 0);
  EXPECT_NE(first, second);

  db::Rows r = conn().query(
      "SELECT AlarmGelisZamani, IlgiTipi, IlgiliRecordID, AlarmMesaj, Okundu FROM DRV_Alarm WHERE AlarmID = "
      "?",
      {db::Value(first)});
  ASSERT_EQ(r.size(), 1u) << dump();
  EXPECT_EQ(r.at(0, "IlgiTipi").asInt(), 0);
  EXPECT_EQ(r.at(0, "IlgiliRecordID").asInt(), 4711);
  EXPECT_EQ(r.at(0, "AlarmMesaj").asText(),
            "F-1 nolu fatura silindi. Etkilenen ön beyanname ve beyannameler mevcut!");
  // Checked apart from the value, so that a missing flag cannot pass for "unread".
  EXPECT_FALSE(r.at(0, "Okundu").isNull());
  EXPECT_FALSE(r.at(0, "Okundu").asBool());
  // Converted back through DateTime so that all three texts have the same form on every backend.
  // They are compared as strings, which works only while toDbText sorts like time.
  const std::string stamp = r.at(0, "AlarmGelisZamani").asDateTime().toDbText();
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(conn().scalar("SELECT IlgiTipi FROM DRV_Alarm WHERE AlarmID = ?", {db::Value(second)})->asInt(),
            2);
}

// Pre-declaration DRV-2019-000042 in file 2019/000042 (not registered), key text 4711.
TEST_P(AlarmTest, DescriptionsEndWithTheClosingPhraseOfTheirKind) {
  auto line = f().invoice("G1").line(1);
  test::FileRef file = f().file().number(2019, 42).inRegistration("IM");
  test::PreDeclarationRef p = line.preDeclaration().number(2019, 42).inFile(file);

  const struct {
    int32_t kind;
    const char* preDeclaration;
    const char* file;
  } cases[] = {
      {0, "DRV-2019-000042 ön beyannamesinde kullanılan 4711 nolu fatura için güncelleme geldi.",
       "2019/000042 dosya nolu Tavro beyannamesinde kullanılan 4711 nolu fatura için güncelleme geldi."},
      {1, "DRV-2019-000042 ön beyannamesinde kullanılan 4711 nolu iş emri için güncelleme geldi.",
       "2019/000042 dosya nolu Tavro beyannamesinde kullanılan 4711 nolu iş emri için güncelleme geldi."},
      {2, "DRV-2019-000042 ön beyannamesinde kullanılan 4711 nolu iş emri için redrese geldi.",
       "2019/000042 dosya nolu Tavro beyannamesinde kullanılan 4711 nolu iş emri için redrese geldi."},
      {4, "DRV-2019-000042 ön beyannamesinde kullanılan 4711",
       "2019/000042 dosya nolu Tavro beyannamesinde kullanılan 4711"},
      {3, "DRV-2019-000042 ön beyannamesinde kullanılan 4711",
       "2019/000042 dosya nolu Tavro beyannamesinde kullanılan 4711"},
  };
  // The alarm itself is of type kIlgiFatura in every round; only the kind passed with the affected
  // lines changes the wording. Kinds 3 and 4 add no phrase, so their text stops right after 4711.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A record is listed once per alarm, so each kind needs a new alarm to get its own
    // description.
    const int32_t alarm = AlarmTetikle(conn(), kIlgiFatura, 1, "m");
    AlarmEtkilenenEkle(conn(), alarm, c.kind, "4711", "G1", 1, line.id(), dayMonthYear());
    EXPECT_EQ(rowsOf(alarm), (std::vector<Etkilenen>{{1, p.id(), "DRV-2019-000042", c.preDeclaration},
                                                     {2, file.id(), "2019/000042", c.file}}))
        << dump();
  }
}

// A registered file gets its registration number and date appended. The time 16:45 must not show,
// and the date follows the caller's format: 14 March 2019 gives 14.03.2019 or 03/14/19. With kind
// 4 the registration part follows the key text directly.
TEST_P(AlarmTest, RegisteredFileDescriptionEndsWithNumberAndShortDate) {
  auto line = f().invoice("G1").line(1);
  test::FileRef file =
      f().file().number(2019, 7).registered("IM", "19341100IM000042", test::date(2019, 3, 14, 16, 45, 0));
  line.preDeclaration().inFile(file);

  const struct {
    const char* format;
    int32_t kind;
    const char* aciklama;
  } cases[] = {
      {"%d.%m.%Y", 0,
       "2019/000007 dosya nolu Tavro beyannamesinde kullanılan 4711 nolu fatura için güncelleme geldi. "
       "TESCİL NO: 19341100IM000042 TESCİL TARİHİ: 14.03.2019"},
      {"%m/%d/%y", 0,
       "2019/000007 dosya nolu Tavro beyannamesinde kullanılan 4711 nolu fatura için güncelleme geldi. "
       "TESCİL NO: 19341100IM000042 TESCİL TARİHİ: 03/14/19"},
      {"%d.%m.%Y", 4,
       "2019/000007 dosya nolu Tavro beyannamesinde kullanılan 4711 TESCİL NO: 19341100IM000042 "
       "TESCİL TARİHİ: 14.03.2019"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    convert::RegionalSettings settings;
    settings.shortDateFormat = c.format;
    const int32_t alarm = AlarmTetikle(conn(), kIlgiFatura, 1, "m");
    // The line id is 0 here, so the line has to be found by invoice number and line number.
    AlarmEtkilenenEkle(conn(), alarm, c.kind, "4711", "G1", 1, 0, settings);
    std::vector<Etkilenen> rows = rowsOf(alarm);
    // Stops the test before rows[1] is read from a list that is too short.
    ASSERT_EQ(rows.size(), 2u) << dump();
    EXPECT_EQ(rows[1].aciklama, c.aciklama);
  }
}

TEST_P(AlarmTest, EachPreDeclarationAndFileIsListedOncePerAlarm) {
  auto inv = f().invoice("G1");
  test::FileRef shared = f().file();
  test::PreDeclarationRef p1 = inv.line(1).preDeclaration().inFile(shared);
  inv.line(2).in(p1);                                                        // two lines, one pre-declaration
  test::PreDeclarationRef p2 = inv.line(3).preDeclaration().inFile(shared);  // two pre-declarations, one file
  test::PreDeclarationRef p3 = inv.line(3).preDeclaration();                 // no file: only its own row
  inv.line(4);                                                               // no pre-declaration

  const int32_t alarm = AlarmTetikle(conn(), kIlgiFatura, inv.id(), "m");
  for (int32_t line : {1, 2, 3, 4})
    AlarmEtkilenenEkle(conn(), alarm, 0, "4711", "G1", line, 0, dayMonthYear());
  // Follows the sort of rowsOf, so it counts on p1, p2 and p3 having ascending ids in their order
  // of creation.
  const std::vector<std::pair<int32_t, int32_t>> expected{
      {1, p1.id()}, {1, p2.id()}, {1, p3.id()}, {2, shared.id()}};
  EXPECT_EQ(keysOf(alarm), expected) << dump();

  // Calls for lines already seen add nothing; another alarm gets rows of its own.
  AlarmEtkilenenEkle(conn(), alarm, 0, "4711", "G1", 3, inv.line(3).id(), dayMonthYear());
  EXPECT_EQ(keysOf(alarm), expected) << dump();
  const int32_t other = AlarmTetikle(conn(), kIlgiFatura, inv.id(), "m");
  AlarmEtkilenenEkle(conn(), other, 0, "4711", "G1", 3, 0, dayMonthYear());
  EXPECT_EQ(keysOf(other),
            (std::vector<std::pair<int32_t, int32_t>>{{1, p2.id()}, {1, p3.id()}, {2, shared.id()}}));

  // The invoice-level call gives the same rows, the descriptions included.
  const int32_t whole = AlarmTetikle(conn(), kIlgiFatura, inv.id(), "m");
  AlarmEtkilenenEkle(conn(), whole, 0, "4711", "G1", {{1, 0}, {2, inv.line(2).id()}, {3, 0}, {4, 0}, {9, 0}},
                     dayMonthYear());
  std::vector<Etkilenen> same = rowsOf(whole), perLine = rowsOf(alarm);
  EXPECT_EQ(same, perLine) << dump();

  // A line without pre-declarations, or no such line, adds no row.
  const int32_t empty = AlarmTetikle(conn(), kIlgiFatura, inv.id(), "m");
  AlarmEtkilenenEkle(conn(), empty, 0, "4711", "G1", {{4, 0}, {9, 0}, {0, inv.line(1).id()}}, dayMonthYear());
  AlarmEtkilenenEkle(conn(), empty, 0, "4711", "G1", 4, 0, dayMonthYear());
  AlarmEtkilenenEkle(conn(), empty, 0, "4711", "G1", 9, 0, dayMonthYear());
  AlarmEtkilenenEkle(conn(), empty, 0, "4711", "", 1, 0, dayMonthYear());
  EXPECT_TRUE(rowsOf(empty).empty()) << dump();
}

TEST_P(AlarmTest, RecordNumbersUseThePreDeclarationAndFileNumberFormats) {
  auto line = f().invoice("G1").line(1);
  // Seven digits exceed the six to which short numbers are padded: 42 gives 2019/000042, while
  // 1234567 must stay whole.
  test::FileRef file = f().file().number(2019, 1234567);
  test::PreDeclarationRef p = line.preDeclaration().number(2019, 1234567).inFile(file);

  const int32_t alarm = AlarmTetikle(conn(), kIlgiFatura, 1, "m");
  AlarmEtkilenenEkle(conn(), alarm, 4, "K", "G1", 1, 0, dayMonthYear());
  std::vector<Etkilenen> rows = rowsOf(alarm);
  ASSERT_EQ(rows.size(), 2u) << dump();
  EXPECT_EQ(rows[0].recordId, p.id());
  EXPECT_EQ(rows[0].kayitNo, convert::OnBeyannameNo(2019, 1234567));
  EXPECT_EQ(rows[0].aciklama, rows[0].kayitNo + " ön beyannamesinde kullanılan K");
  EXPECT_EQ(rows[1].kayitNo, "2019/1234567") << "the file number keeps all its digits";
}

TEST_P(AlarmTest, RolledBackRequestLeavesNoAlarm) {
  {
    db::Transaction t(conn());
    // Written inside the request's transaction: the queries see these uncommitted rows.
    auto line = f().invoice("G1").line(1);
    line.preDeclaration().inFile(f().file().registered("IM"));
    const int32_t alarm = AlarmTetikle(conn(), kIlgiFatura, 1, "m");
    AlarmEtkilenenEkle(conn(), alarm, 0, "4711", "G1", 1, 0, dayMonthYear());
    // Shows that the pre-declaration and file rows existed before the rollback; otherwise the zero
    // counts below would prove nothing.
    ASSERT_EQ(count("DRV_AlarmEtkilenen"), 2) << dump();
    EXPECT_TRUE(conn().inTransaction()) << "no commit of their own";
    t.rollback();
  }
  // These counts cover whole tables, so they also require that the test began with both empty.
  EXPECT_EQ(count("DRV_Alarm"), 0) << dump();
  EXPECT_EQ(count("DRV_AlarmEtkilenen"), 0) << dump();
}

// TEST_P cases run only when the suite is instantiated, so without this line none of the tests
// above would run.
DRV_INSTANTIATE_BACKENDS(AlarmTest);

}  // namespace
}  // namespace drv::alarm
