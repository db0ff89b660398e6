/*
 * Runs the code translations that need a database, against the backends the suite is instantiated
 * for. A test fills the tables it needs through the fixture's add helpers, calls one function on
 * the same connection and checks the returned code or the resulting ADRES rows. Where a function
 * must not touch the database, the test makes access fail, by dropping the table or by switching
 * the connection to read-only, so that a stray query or write surfaces as an exception.
 */
#include "convert/code_translations.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/db_test_env.h"

namespace drv::convert {
namespace {

using db::Value;
using msg::partners2;

// An invoice partner; no addrNo means the partner came without its partnerAddress.
partners2 partner(const char* type, std::optional<const char*> addrNo) {
  partners2 p;
  p.set_partnerType(type);
  if (addrNo) {
    msg::partnerAddress2 a;
    a.set_addrNo(*addrNo);
    p.partnerAddress = a;
  }
  return p;
}

// The fixture holds the insert helpers and a text view of ADRES. A default Value() is stored as
// NULL, which is how tests set up an address without a number or type.
class CodeTranslationsTest : public test::BackendTest {
 protected:
  void addUlke(const char* kodu, const char* isoA2) {
    conn().execute("INSERT INTO ULKELER (KODU, ISO_KOD_A2) VALUES (?, ?)", {Value(kodu), Value(isoA2)});
  }
  void addSabit(Value gelen, Value calisilan) {
    conn().execute("INSERT INTO DRV_SABITLER (GELENBANKAKODU, CALISILANBANKAKODU) VALUES (?, ?)",
                   {gelen, calisilan});
  }
  void addAdres(const char* ref, Value vergiNo, Value vergiNoTipi) {
    conn().execute("INSERT INTO ADRES (FIRMAREFERANS, ADI, VERGINO, VERGINOTIPI) VALUES (?, ?, ?, ?)",
                   {Value(ref), Value("FIRMA " + std::string(ref)), vergiNo, vergiNoTipi});
  }
  // VERGINO and VERGINOTIPI of every ADRES row, in insertion order, as "ref:no:type".
  std::vector<std::string> adresler() {
    // SQL promises no row order without ORDER BY, and the tests compare the lists position by
    // position.
    db::Rows r = conn().query("SELECT FIRMAREFERANS, VERGINO, VERGINOTIPI FROM ADRES ORDER BY ADRESID");
    std::vector<std::string> out;
    for (size_t i = 0; i < r.size(); ++i) {
      const db::Field& tipi = r.at(i, "VERGINOTIPI");
      out.push_back(r.at(i, "FIRMAREFERANS").asText() + ":" +
                    (r.at(i, "VERGINO").isNull() ? "NULL" : r.at(i, "VERGINO").asText()) + ":" +
                    (tipi.isNull() ? "NULL" : std::to_string(tipi.asInt())));
    }
    return out;
  }
  // Makes every write on the connection fail, to prove that a call writes nothing. False when the
  // backend has no such mode.
  bool beginReadOnly() {
    // SQLite's switch belongs to the connection and lasts until it is reset. PostgreSQL's belongs
    // to a transaction, so one is begun first.
    switch (conn().dialect()) {
      case db::Dialect::SQLite:
        conn().execute("PRAGMA query_only = 1");
        return true;
      case db::Dialect::PostgreSQL:
        conn().begin();
        conn().execute("SET TRANSACTION READ ONLY");
        return true;
      case db::Dialect::SqlServer:
        return false;
    }
    // Reached just for a value outside the three cases; it gives every path a return value.
    return false;
  }
  // Call it only after beginReadOnly returned true. The rollback branch ends the transaction begun
  // there, and the read-only mode goes with it.
  void endReadOnly() {
    if (conn().dialect() == db::Dialect::SQLite)
      conn().execute("PRAGMA query_only = 0");
    else
      conn().rollback();
  }
};

TEST_P(CodeTranslationsTest, UlkeKoduTranslatesKnownAlpha2Codes) {
  addUlke("052", "TR");
  addUlke("004", "DE");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"TR", "052"},
      {"DE", "004"},
      {"XX", "XX"},  // missing from ULKELER: as it came
      {"TÜ", "TÜ"},  // two characters, more bytes: still looked up
  };
  for (const auto& c : cases) EXPECT_EQ(UlkeKodu_ISOA2TOGUMRUK(conn(), c.in), c.out) << c.in;
}

TEST_P(CodeTranslationsTest, UlkeKoduReadsNothingUnlessTwoCharacters) {
  // The dropped table is a tripwire: inputs that are not two characters long come back without a
  // query, and the final "TR" proves that a query really would throw. "TRY " has four characters
  // and comes back with its blank.
  conn().execute("DROP TABLE ULKELER");  // any query would now fail
  for (const char* in : {"TUR", "", "T", "TRY "}) EXPECT_EQ(UlkeKodu_ISOA2TOGUMRUK(conn(), in), in);
  EXPECT_THROW(UlkeKodu_ISOA2TOGUMRUK(conn(), "TR"), db::DbError);
}

TEST_P(CodeTranslationsTest, KodTablodaVarLooksUpTheAllowedTable) {
  conn().execute("INSERT INTO ODEMESEKILLERI (KODU) VALUES (?)", {Value("10")});
  conn().execute("INSERT INTO ODEMESEKILLERI (KODU) VALUES (?)", {Value("AP")});
  EXPECT_TRUE(KodTablodaVar(conn(), "ODEMESEKILLERI", "KODU", "10"));
  EXPECT_TRUE(KodTablodaVar(conn(), kOdemeSekilleri, "AP"));
  EXPECT_FALSE(KodTablodaVar(conn(), "ODEMESEKILLERI", "KODU", "11"));
  EXPECT_FALSE(KodTablodaVar(conn(), "ODEMESEKILLERI", "KODU", ""));
  // The quote and the OR are treated as part of the value, so the text matches no code even though
  // "10" is in the table.
  EXPECT_FALSE(KodTablodaVar(conn(), "ODEMESEKILLERI", "KODU", "10' OR '1'='1"));
}

// The table and column must be allowed as a pair. ULKELER does hold code 052 here, yet asking for
// it throws rather than returning true, and an allowed table with another column is refused as
// well. SQL cannot bind identifiers as parameters, so the names have to be checked before they
// reach a statement.
TEST_P(CodeTranslationsTest, KodTablodaVarRefusesTablesOutsideTheAllowList) {
  addUlke("052", "TR");
  struct Case {
    const char* table;
    const char* column;
  } cases[] = {
      {"ULKELER", "KODU"},
      {"ODEMESEKILLERI", "ISO_KOD_A2"},
      {"ODEMESEKILLERI WITH (NOLOCK) WHERE 1=1; DROP TABLE ULKELER; --", "KODU"},
      {"ODEMESEKILLERI", "KODU = KODU OR KODU"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_THROW(KodTablodaVar(conn(), c.table, c.column, "052"), std::invalid_argument)
        << c.table << "." << c.column;
  // ULKELER still answers, so the DROP TABLE carried in one of the names was not run.
  EXPECT_EQ(UlkeKodu_ISOA2TOGUMRUK(conn(), "TR"), "052");  // untouched
}

TEST_P(CodeTranslationsTest, BankaKoduPassesEverythingWhileSabitlerIsEmpty) {
  for (const char* in : {"0012", "", "00120345"}) EXPECT_EQ(BankaKoduDonustur(conn(), in), in);
}

// The table acts as a single setting: the first row's pair is used and later rows have no effect.
TEST_P(CodeTranslationsTest, BankaKoduReplacesOnlyTheFirstRowsIncomingCode) {
  addSabit(Value("00120345"), Value("0064"));
  addSabit(Value("00990001"), Value("0010"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"00120345", "0064"},       {"00990001", "00990001"},  // second row: not used
      {"0012034", "0012034"},                                // exact comparison only
      {"00120345 ", "00120345 "}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BankaKoduDonustur(conn(), c.in), c.out) << c.in;
}

// The BY partner in front is skipped and the second SA partner is left alone. The row that is hit
// loses its old number and its type goes from 1 to 2.
TEST_P(CodeTranslationsTest, IIKSUsesTheFirstSaPartner) {
  addAdres("BY-1", Value(), Value());
  addAdres("SA-1", Value("1111111111"), Value(int32_t{1}));
  addAdres("SA-2", Value(), Value());
  const std::vector<partners2> partners{partner("BY", "BY-1"), partner("SA", "SA-1"), partner("SA", "SA-2")};
  IIKSKontrolEtVeDuzenle(conn(), partners, "9876543210");
  EXPECT_EQ(adresler(), (std::vector<std::string>{"BY-1:NULL:NULL", "SA-1:9876543210:2", "SA-2:NULL:NULL"}));
}

// Three separate calls, one for each reason to write: a wrong type, a wrong number and a NULL
// number. All end with number 123 and type 2.
TEST_P(CodeTranslationsTest, IIKSCorrectsANumberOrATypeThatDiffers) {
  addAdres("A", Value("123"), Value(int32_t{1}));  // type differs
  addAdres("B", Value("999"), Value(int32_t{2}));  // number differs
  addAdres("C", Value(), Value(int32_t{2}));       // no number yet
  for (const char* ref : {"A", "B", "C"}) {
    const std::vector<partners2> partners{partner("SA", ref)};
    IIKSKontrolEtVeDuzenle(conn(), partners, "123");
  }
  EXPECT_EQ(adresler(), (std::vector<std::string>{"A:123:2", "B:123:2", "C:123:2"}));
}

// Two rows share the reference, and the one inserted first gets the number; the duplicate keeps
// its NULLs.
TEST_P(CodeTranslationsTest, IIKSChangesOnlyTheFirstEntryOfAReference) {
  addAdres("SA-1", Value(), Value());
  addAdres("SA-1", Value(), Value());
  const std::vector<partners2> partners{partner("SA", "SA-1")};
  IIKSKontrolEtVeDuzenle(conn(), partners, "42");
  EXPECT_EQ(adresler(), (std::vector<std::string>{"SA-1:42:2", "SA-1:NULL:NULL"}));
}

// The partner type is matched with its case, so "sa" does not count as SA. The search stops at the
// first SA partner even if that one has no usable address, and SA-2 behind it stays untouched.
TEST_P(CodeTranslationsTest, IIKSLeavesTheAddressBookAloneWhenNothingApplies) {
  addAdres("SA-1", Value("555"), Value(int32_t{2}));
  addAdres("SA-2", Value(), Value());
  const std::vector<std::string> before = adresler();
  struct Case {
    const char* why;
    std::vector<partners2> partners;
    const char* iiks;
  } cases[] = {
      {"already carries the number with type 2", {partner("SA", "SA-1")}, "555"},
      {"empty IIKS", {partner("SA", "SA-2")}, ""},
      {"no partners", {}, "777"},
      {"no SA partner", {partner("BY", "SA-2"), partner("sa", "SA-2")}, "777"},
      {"SA partner unknown to ADRES", {partner("SA", "SA-9")}, "777"},
      // the first SA partner decides: without a usable reference nothing is changed
      {"first SA without address", {partner("SA", std::nullopt), partner("SA", "SA-2")}, "777"},
      {"first SA with empty addrNo", {partner("SA", ""), partner("SA", "SA-2")}, "777"},
  };
  for (const auto& c : cases) {
    // Rewriting a row with the values it already has would leave the table looking the same. In
    // read-only mode such a write throws and is caught; where the mode is missing, only the
    // comparison of rows is left.
    const bool readOnly = beginReadOnly();
    EXPECT_NO_THROW(IIKSKontrolEtVeDuzenle(conn(), c.partners, c.iiks)) << c.why;
    // The mode must end before the next round, which switches it on again.
    if (readOnly) endReadOnly();
    EXPECT_EQ(adresler(), before) << c.why;
  }
}

// Inside the block the change is visible on the connection. Leaving without a commit rolls it
// back, which would fail to undo it if the function committed by itself.
TEST_P(CodeTranslationsTest, IIKSRunsInTheCallersTransaction) {
  addAdres("SA-1", Value(), Value());
  const std::vector<partners2> partners{partner("SA", "SA-1")};
  {
    db::Transaction t(conn());
    IIKSKontrolEtVeDuzenle(conn(), partners, "42");
    EXPECT_EQ(adresler(), (std::vector<std::string>{"SA-1:42:2"}));
  }  // rolled back
  EXPECT_EQ(adresler(), (std::vector<std::string>{"SA-1:NULL:NULL"}));
}

// Supplies the backends as parameters; the TEST_P bodies above do not run without an
// instantiation.
DRV_INSTANTIATE_BACKENDS(CodeTranslationsTest);

}  // namespace
}  // namespace drv::convert
