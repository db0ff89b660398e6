#include "declaration/declaration_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/db.h"
#include "support/db_test_env.h"
#include "support/fixture_test.h"

namespace drv::declaration {
namespace {

using test::FileRef;
using test::Fixture;
using test::PreDeclarationRef;

// The Booleans of an entry that are true, in a fixed order: failures show the whole state.
std::string flagsOf(const PreDeclarationType& p) {
  std::string out;
  auto add = [&](bool on, const char* name) {
    if (on) out += (out.empty() ? "" : " ") + std::string(name);
  };
  add(p.TescilEdilmis, "TescilEdilmis");
  add(p.TescilAsamasinda, "TescilAsamasinda");
  add(p.BeyannameIptal, "BeyannameIptal");
  add(p.AntrepoVar, "AntrepoVar");
  add(p.TrimVar, "TrimVar");
  add(p.IthalatVar, "IthalatVar");
  add(p.IhracatVar, "IhracatVar");
  return out;
}

std::string kindsOf(const TescilDurumlariType& t) {
  PreDeclarationType p;
  p.AntrepoVar = t.AntrepoVar;
  p.TrimVar = t.TrimVar;
  p.IthalatVar = t.IthalatVar;
  p.IhracatVar = t.IhracatVar;
  return flagsOf(p);
}

class DeclarationStatusTest : public test::FixtureTest {
 protected:
  std::string dump() {
    return test::dumpTable(conn(), "DRV_PreDeclarationLine") + test::dumpTable(conn(), "DRV_PreDeclaration") +
           test::dumpTable(conn(), "DOSYALAR") + test::dumpTable(conn(), "WSMESAJ");
  }
};

TEST_P(DeclarationStatusTest, EmptyKeysAndLineNumbersBelowOneAnswerWithoutQuerying) {
  auto inv = f().invoice("G1");
  const int32_t lineId = inv.line(1).id();
  inv.line(1).preDeclaration().inFile(f().file().registered("IM"));

  // A closed connection fails any query: an answer from it proves that none ran.
  auto closed = database().connect();
  closed->close();
  EXPECT_EQ(FaturaKalemiIcinIsEmirleri(*closed, "", 1).Count, 0);
  EXPECT_EQ(FaturaKalemiIcinIsEmirleri(*closed, "G1", 0).Count, 0);
  EXPECT_EQ(FaturaKalemiIcinIsEmirleri(*closed, "G1", -3).Count, 0);
  EXPECT_FALSE(FaturaIsEmriDurumu(*closed, "").IsEmriVar);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(*closed, "", 1, lineId).Count, 0);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(*closed, "G1", 0, lineId).Count, 0);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(*closed, "G1", -1, lineId).Count, 0);
  EXPECT_EQ(FaturaTescilDurumu(*closed, ""), TescilDurumlariType{});
  EXPECT_FALSE(IsEmriOnBeyannameVar(*closed, ""));
  EXPECT_EQ(IsEmriTescilDurumu(*closed, ""), TescilDurumlariType{});
  EXPECT_EQ(IsEmriSatirTescilDurumu(*closed, "", 1), TescilDurumlariType{});
  EXPECT_THROW(FaturaTescilDurumu(*closed, "G1"), db::DbError) << "a real key does query";

  // The same on live data: a valid InvoiceLineID does not help a line number below one.
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G1", 0, lineId).Count, 0);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G1", 1, lineId).Count, 1);
}

// One pre-declaration line on one invoice line; the case decides its file.
struct FileCase {
  const char* name;
  std::function<FileRef(Fixture&)> file;  // null: the pre-declaration names no file
  const char* flags;
  bool missingFile = false;  // it names a DOSYAID without a row
};

const FileCase kFileCases[] = {
    {"registered IM", [](Fixture& f) { return f.file().registered("IM"); }, "TescilEdilmis IthalatVar"},
    {"registered AN", [](Fixture& f) { return f.file().registered("AN"); }, "TescilEdilmis AntrepoVar"},
    {"registered TR", [](Fixture& f) { return f.file().registered("TR"); }, "TescilEdilmis TrimVar"},
    {"registered EX", [](Fixture& f) { return f.file().registered("EX"); }, "TescilEdilmis IhracatVar"},
    {"registered, then cancelled", [](Fixture& f) { return f.file().registered("IM").cancelled(); },
     "TescilEdilmis BeyannameIptal"},
    {"registered with a registration message as well",
     [](Fixture& f) { return f.file().registered("IM").message(1); }, "TescilEdilmis IthalatVar"},
    {"in registration", [](Fixture& f) { return f.file().inRegistration("EX"); },
     "TescilAsamasinda IhracatVar"},
    {"in registration, cancelled", [](Fixture& f) { return f.file().inRegistration("AN").cancelled(); },
     "TescilAsamasinda BeyannameIptal"},
    {"messages of other types only", [](Fixture& f) { return f.file().kind("IM").message(2).message(0); },
     ""},
    {"registration message of another file",
     [](Fixture& f) {
       f.file().inRegistration("IM");
       return f.file().kind("IM");
     },
     ""},
    {"empty registration number", [](Fixture& f) { return f.file().registered("IM", ""); }, ""},
    {"lower-case kind an", [](Fixture& f) { return f.file().registered("an"); }, "TescilEdilmis"},
    {"lower-case kind in registration", [](Fixture& f) { return f.file().inRegistration("im"); },
     "TescilAsamasinda"},
    {"unknown kind", [](Fixture& f) { return f.file().registered("XX"); }, "TescilEdilmis"},
    {"no file", nullptr, ""},
    {"file row missing", nullptr, "", true},
};

TEST_P(DeclarationStatusTest, FileStateDecidesTheFlags) {
  int n = 0;
  for (const FileCase& c : kFileCases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "F" + std::to_string(++n);
    auto line = f().invoice(guid).line(1);
    PreDeclarationRef p = line.preDeclaration();
    int32_t dosyaId = 0;
    if (c.file) {
      FileRef d = c.file(f());
      p.inFile(d);
      dosyaId = d.id();
    }
    if (c.missingFile) p.inMissingFile();

    PreDeclarationsType r = FaturaKalemiIcinOnBeyannameler(conn(), guid, 1, line.id());
    ASSERT_EQ(r.Count, 1) << dump();
    ASSERT_EQ(r.PreDeclaration.size(), 1u);
    EXPECT_EQ(flagsOf(r.PreDeclaration[0]), c.flags) << dump();
    EXPECT_EQ(r.PreDeclaration[0].TavroDosyaID, dosyaId) << "0 without a file row";
    EXPECT_EQ(r.PreDeclaration[0].PreDeclarationID, p.id());

    // The invoice-level read gives the same entry.
    const InvoicePreDeclarations whole = FaturaKalemleriIcinOnBeyannameler(conn(), guid);
    const PreDeclarationsType& all = whole.forLine(1, line.id());
    ASSERT_EQ(all.Count, 1);
    EXPECT_EQ(flagsOf(all.PreDeclaration[0]), c.flags);
    EXPECT_EQ(all.PreDeclaration[0].TavroDosyaID, dosyaId);

    // The invoice's status is the entry's kind flags.
    const PreDeclarationType& e = r.PreDeclaration[0];
    EXPECT_EQ(FaturaTescilDurumu(conn(), guid),
              (TescilDurumlariType{e.AntrepoVar, e.TrimVar, e.IthalatVar, e.IhracatVar}));
  }
}

TEST_P(DeclarationStatusTest, EntryCarriesThePreDeclarationAndFileFields) {
  auto inv = f().invoice("G1");
  auto jl = f().jobOrder("JO1").line(3).uses(inv.line(1));
  FileRef d = f().file()
                  .number(2020, 1234567)
                  .registered("EX", "20341100EX000777", test::date(2020, 2, 29))
                  .regime("1000");
  PreDeclarationRef p = jl.preDeclaration().number(2020, 77).inFile(d);
  // A second pre-declaration line whose columns are NULL.
  PreDeclarationRef bare = inv.line(1).preDeclaration();
  for (const char* col :
       {"PreDeclarationType", "PreDeclarationYear", "PreDeclarationNo", "cpcCode", "TavroDosyaID"})
    f().set("DRV_PreDeclaration", "PreDeclarationID", bare.id(), col, db::Value::null());
  for (const char* col : {"hsCode", "quantity", "unit", "RedreseIleCikarildi"})
    f().set("DRV_PreDeclarationLine", "PreDeclarationLineID", bare.lineId(), col, db::Value::null());

  PreDeclarationsType r = FaturaKalemiIcinOnBeyannameler(conn(), "G1", 1, 0);
  ASSERT_EQ(r.Count, 2) << dump();
  auto full = std::find_if(r.PreDeclaration.begin(), r.PreDeclaration.end(),
                           [&](const PreDeclarationType& e) { return e.PreDeclarationID == p.id(); });
  auto empty = std::find_if(r.PreDeclaration.begin(), r.PreDeclaration.end(),
                            [&](const PreDeclarationType& e) { return e.PreDeclarationID == bare.id(); });
  ASSERT_NE(full, r.PreDeclaration.end());
  ASSERT_NE(empty, r.PreDeclaration.end());

  EXPECT_EQ(full->PreDeclarationLineID, p.lineId());
  EXPECT_EQ(full->PreDeclarationType, "IM");
  EXPECT_EQ(full->PreDeclarationYear, 2020);
  EXPECT_EQ(full->PreDeclarationNo, 77);
  EXPECT_EQ(full->cpcCode, "4000");
  EXPECT_EQ(full->JobOrderLineID, jl.id());
  EXPECT_EQ(full->hsCode, "847130000000");
  EXPECT_DOUBLE_EQ(full->quantity, 2.5);
  EXPECT_EQ(full->unit_, "C62");
  EXPECT_EQ(full->TavroDosyaID, d.id());
  EXPECT_EQ(full->TavroDosyaYil, 2020);
  EXPECT_EQ(full->TavroDosyaNo, 1234567);
  EXPECT_EQ(full->TavroTescilNo, "20341100EX000777");
  EXPECT_EQ(full->TavroTescilTarihi, test::date(2020, 2, 29));
  EXPECT_EQ(full->TavroBeyanTuru, "EX");
  EXPECT_EQ(full->TavroRejimKodu, "1000");
  EXPECT_EQ(flagsOf(*full), "TescilEdilmis IhracatVar");

  EXPECT_EQ(empty->PreDeclarationLineID, bare.lineId());
  EXPECT_EQ(empty->PreDeclarationType, "");
  EXPECT_EQ(empty->PreDeclarationYear, 0);
  EXPECT_EQ(empty->JobOrderLineID, 0);
  EXPECT_EQ(empty->hsCode, "");
  EXPECT_EQ(empty->quantity, 0.0);
  EXPECT_EQ(empty->TavroDosyaID, 0);
  EXPECT_TRUE(empty->TavroTescilTarihi.isZero());
  EXPECT_EQ(flagsOf(*empty), "");
}

TEST_P(DeclarationStatusTest, PreDeclarationLinesOfOneInvoiceLineWhateverTheirState) {
  auto inv = f().invoice("G1").deleted();
  auto line = inv.line(1).deleted();
  line.preDeclaration().redressed();  // taken out by redress: still listed
  PreDeclarationRef shared = line.preDeclaration();
  line.in(shared);               // two lines of one pre-declaration
  inv.line(2).preDeclaration();  // another invoice line
  f().invoice("G2").line(1).preDeclaration();

  // Looked up by key, deleted invoice and line included.
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G1", 1, 0).Count, 3) << dump();
  // A given InvoiceLineID is used as it is; the key only guards the call.
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "OTHER", 7, line.id()).Count, 3);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G1", 3, 0).Count, 0) << "no such line";
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G3", 1, 0).Count, 0) << "no such invoice";
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "G1", 1, -5).Count, 0) << "negative key";

  // The same answers from one read of the whole invoice.
  InvoicePreDeclarations g1 = FaturaKalemleriIcinOnBeyannameler(conn(), "G1");
  EXPECT_EQ(g1.forLine(1, 0).Count, 3);
  EXPECT_EQ(g1.forLine(1, line.id()).Count, 3);
  EXPECT_EQ(g1.forLine(2, 0).Count, 1);
  EXPECT_EQ(g1.forLine(3, 0).Count, 0) << "no such line";
  EXPECT_EQ(g1.forLine(0, line.id()).Count, 0) << "a line number below one";
  EXPECT_EQ(g1.forLine(1, -5).Count, 0) << "negative key";
  EXPECT_EQ(FaturaKalemleriIcinOnBeyannameler(conn(), "G3").forLine(1, 0).Count, 0) << "no such invoice";
}

// One job-order line on invoice line G1/1; the case changes it or its job order.
struct JobOrderCase {
  const char* name;
  std::function<void(Fixture&, test::InvoiceLineRef&)> setup;
  int count;       // FaturaKalemiIcinIsEmirleri of the invoice line
  bool isEmriVar;  // FaturaIsEmriDurumu of the invoice
};

const JobOrderCase kJobOrderCases[] = {
    {"present", [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").line(1).uses(l); }, 1, true},
    {"deleted and redress NULL",
     [](Fixture& f, test::InvoiceLineRef& l) {
       auto j = f.jobOrder("J");
       auto jl = j.line(1).uses(l);
       f.set("DRV_JobOrder", "JobOrderID", j.id(), "deleted", db::Value::null());
       f.set("DRV_JobOrderLine", "JobOrderLineID", jl.id(), "deleted", db::Value::null());
       f.set("DRV_JobOrderLine", "JobOrderLineID", jl.id(), "RedreseIleCikarildi", db::Value::null());
     },
     1, true},
    {"job-order line deleted",
     [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").line(1).uses(l).deleted(); }, 0, false},
    {"job-order line taken out by redress",
     [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").line(1).uses(l).redressed(); }, 0, false},
    {"job order deleted",
     [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").deleted().line(1).uses(l); }, 0, false},
    {"job-order row missing",
     [](Fixture& f, test::InvoiceLineRef& l) {
       f.insert("DRV_JobOrderLine", {{"JobOrderID", db::Value(999999)},
                                     {"jobOrderLine", db::Value(1)},
                                     {"invGUID", db::Value(l.invGUID())},
                                     {"line_No", db::Value(l.lineNo())}});
     },
     1, true},
    {"another line number",
     [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").line(1).uses(l.invGUID(), 2); }, 0, false},
    {"another invoice",
     [](Fixture& f, test::InvoiceLineRef& l) { f.jobOrder("J").line(1).uses("OTHER", l.lineNo()); }, 0,
     false},
    {"invoice line deleted",  // only the invoice-wide question skips deleted invoice lines
     [](Fixture& f, test::InvoiceLineRef& l) {
       l.deleted();
       f.jobOrder("J").line(1).uses(l);
     },
     1, false},
};

TEST_P(DeclarationStatusTest, JobOrderLinesOfAnInvoiceLineSkipDeletedAndRedressed) {
  int n = 0;
  for (const JobOrderCase& c : kJobOrderCases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "J" + std::to_string(++n);
    auto line = f().invoice(guid).line(1);
    c.setup(f(), line);
    EXPECT_EQ(FaturaKalemiIcinIsEmirleri(conn(), guid, 1).Count, c.count)
        << test::dumpTable(conn(), "DRV_JobOrderLine");
    EXPECT_EQ(FaturaIsEmriDurumu(conn(), guid).IsEmriVar, c.isEmriVar);
  }
}

TEST_P(DeclarationStatusTest, JobOrderEntriesCarryTheJobOrderFields) {
  auto line = f().invoice("G1").line(4);
  f().jobOrder("JO-A", "IM").date(test::date(2021, 6, 1, 10, 30, 0)).line(2).uses(line);
  f().jobOrder("JO-B", "EX").line(7).uses(line);

  JobOrdersType r = FaturaKalemiIcinIsEmirleri(conn(), "G1", 4);
  ASSERT_EQ(r.Count, 2);
  ASSERT_EQ(r.JobOrder.size(), 2u);
  std::sort(r.JobOrder.begin(), r.JobOrder.end(),
            [](const jobOrderType& a, const jobOrderType& b) { return a.HVKJobOrderID < b.HVKJobOrderID; });
  EXPECT_EQ(r.JobOrder[0].HVKJobOrderID, "JO-A");
  EXPECT_EQ(r.JobOrder[0].jobOrderLine, 2);
  EXPECT_EQ(r.JobOrder[0].processType, "IM");
  EXPECT_EQ(r.JobOrder[0].JobOrderDate, test::date(2021, 6, 1, 10, 30, 0));
  EXPECT_EQ(r.JobOrder[1].HVKJobOrderID, "JO-B");
  EXPECT_EQ(r.JobOrder[1].jobOrderLine, 7);
  EXPECT_EQ(r.JobOrder[1].processType, "EX");
  EXPECT_TRUE(r.JobOrder[1].JobOrderDate.isZero()) << "NULL date reads as the zero date-time";
  EXPECT_NE(r.JobOrder[0].JobOrderID, r.JobOrder[1].JobOrderID);
}

TEST_P(DeclarationStatusTest, InvoiceJobOrderStatusLooksAtPresentLinesOfTheFirstInvoiceRow) {
  // A deleted invoice row is still examined; its deleted lines are not.
  auto inv = f().invoice("G1").deleted();
  inv.line(1).deleted();
  f().jobOrder("J1").line(1).uses(inv.line(1));
  EXPECT_FALSE(FaturaIsEmriDurumu(conn(), "G1").IsEmriVar) << "only a deleted line is used";
  inv.line(2).deletedNull();
  f().jobOrder("J2").line(1).uses(inv.line(2));
  EXPECT_TRUE(FaturaIsEmriDurumu(conn(), "G1").IsEmriVar) << "a line with deleted NULL is present";
  EXPECT_FALSE(FaturaIsEmriDurumu(conn(), "NONE").IsEmriVar);
}

TEST_P(DeclarationStatusTest, InvoiceRegistrationStatusOrsEveryLineDeletedOnesIncluded) {
  auto inv = f().invoice("G1");
  inv.line(1).preDeclaration().inFile(f().file().registered("IM"));
  inv.line(2).deleted().preDeclaration().inFile(f().file().inRegistration("EX"));
  inv.line(3).preDeclaration().inFile(f().file().registered("AN").cancelled());
  inv.line(4).preDeclaration().redressed().inFile(f().file().registered("TR"));
  inv.line(0).preDeclaration().inFile(f().file().registered("AN"));  // line numbers below one are passed over
  f().invoice("G2").line(1).preDeclaration().inFile(f().file().registered("AN"));

  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "G1")), "TrimVar IthalatVar IhracatVar") << dump();
  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "G2")), "AntrepoVar");
  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "G3")), "");

  f().set("DRV_Invoice", "InvoiceID", inv.id(), "deleted", db::Value::boolean(true));
  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "G1")), "TrimVar IthalatVar IhracatVar")
      << "deleted invoice row";
}

TEST_P(DeclarationStatusTest, JobOrderPreDeclarationIgnoresOnlyRedressedPreDeclarationLines) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, test::JobOrderRef&)> setup;
    bool expected;
  } cases[] = {
      {"pre-declaration from a line", [](Fixture&, test::JobOrderRef& j) { j.line(1).preDeclaration(); },
       true},
      {"that line taken out by redress",
       [](Fixture&, test::JobOrderRef& j) { j.line(1).preDeclaration().redressed(); }, false},
      {"job-order line deleted and redressed",
       [](Fixture&, test::JobOrderRef& j) { j.line(1).deleted().redressed().preDeclaration(); }, true},
      {"job order deleted", [](Fixture&, test::JobOrderRef& j) { j.deleted().line(1).preDeclaration(); },
       true},
      {"one redressed, one not",
       [](Fixture&, test::JobOrderRef& j) {
         j.line(1).preDeclaration().redressed();
         j.line(2).preDeclaration();
       },
       true},
      {"pre-declaration of the invoice line only",
       [](Fixture& f, test::JobOrderRef& j) {
         auto il = f.invoice("X").line(1);
         j.line(1).uses(il);
         il.preDeclaration();
       },
       false},
      {"no pre-declaration", [](Fixture&, test::JobOrderRef& j) { j.line(1); }, false},
      {"another job order's pre-declaration",
       [](Fixture& f, test::JobOrderRef&) { f.jobOrder("OTHER").line(1).preDeclaration(); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hvk = "JO" + std::to_string(++n);
    auto j = f().jobOrder(hvk);
    c.setup(f(), j);
    EXPECT_EQ(IsEmriOnBeyannameVar(conn(), hvk), c.expected) << dump();
  }
  EXPECT_FALSE(IsEmriOnBeyannameVar(conn(), "NONE"));
}

TEST_P(DeclarationStatusTest, JobOrderRegistrationStatusGoesThroughTheInvoiceLines) {
  auto inv = f().invoice("G1");
  auto j = f().jobOrder("JO1");
  // Line 1: its invoice line was declared from another job order.
  j.line(1).uses(inv.line(1));
  f().jobOrder("JO2").line(1).uses(inv.line(1)).preDeclaration().inFile(f().file().registered("IM"));
  // Line 2 deleted, line 3 taken out by redress: both still count.
  j.line(2).uses(inv.line(2)).deleted().preDeclaration().inFile(f().file().inRegistration("EX"));
  j.line(3).uses(inv.line(3)).redressed().preDeclaration().inFile(f().file().registered("AN"));
  // Line 4 names an invoice line that does not exist: its own pre-declaration is not found.
  j.line(4).uses("NOINVOICE", 1).preDeclaration().inFile(f().file().registered("TR"));

  EXPECT_EQ(kindsOf(IsEmriTescilDurumu(conn(), "JO1")), "AntrepoVar IthalatVar IhracatVar") << dump();
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JO1", 1)), "IthalatVar");
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JO1", 2)), "IhracatVar");
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JO1", 3)), "AntrepoVar");
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JO1", 4)), "");
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JO1", 9)), "");
  EXPECT_EQ(kindsOf(IsEmriTescilDurumu(conn(), "JO2")), "IthalatVar");
  EXPECT_EQ(kindsOf(IsEmriTescilDurumu(conn(), "NONE")), "");

  j.deleted();
  EXPECT_EQ(kindsOf(IsEmriTescilDurumu(conn(), "JO1")), "AntrepoVar IthalatVar IhracatVar")
      << "deleted job order";
}

TEST_P(DeclarationStatusTest, DuplicateKeysExamineTheLiveRow) {
  // Two invoice rows share an invGUID: the deleted one (created first) has an import declaration
  // and a job order on line 1, the live one an export declaration on line 2.
  auto a = f().invoice("DUP").deleted();
  a.line(1).preDeclaration().inFile(f().file().registered("IM"));
  f().jobOrder("JA").line(1).uses(a.line(1));
  auto b = f().invoice("DUP");
  b.line(2).preDeclaration().inFile(f().file().registered("EX"));

  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "DUP")), "IhracatVar");
  EXPECT_FALSE(FaturaIsEmriDurumu(conn(), "DUP").IsEmriVar) << "only the live row's lines";
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "DUP", 2, 0).Count, 1);

  // Two job-order rows share an HVKJobOrderID: only the deleted one has a pre-declaration.
  auto x = f().jobOrder("JDUP").deleted();
  x.line(1).uses(f().invoice("GX").line(1)).preDeclaration().inFile(f().file().registered("TR"));
  auto y = f().jobOrder("JDUP");
  y.line(1);
  EXPECT_FALSE(IsEmriOnBeyannameVar(conn(), "JDUP"));
  EXPECT_EQ(kindsOf(IsEmriTescilDurumu(conn(), "JDUP")), "");
  EXPECT_EQ(kindsOf(IsEmriSatirTescilDurumu(conn(), "JDUP", 1)), "");

  // Without a live row the deleted one is still examined.
  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "DUP")), "IhracatVar");
  f().set("DRV_Invoice", "InvoiceID", b.id(), "deleted", db::Value::boolean(true));
  EXPECT_EQ(kindsOf(FaturaTescilDurumu(conn(), "DUP")), "IthalatVar") << "the lowest identity";
}

TEST_P(DeclarationStatusTest, WholeInvoiceLookupTakesTheLineThePerLineLookupTakes) {
  // Line 1 of one invoice twice: the deleted row, created first, is used by a pre-declaration.
  auto inv = f().invoice("TWIN");
  inv.line(1).deleted().preDeclaration().inFile(f().file().registered("IM"));
  const int32_t live =
      f().insert("DRV_InvoiceLine", {{"InvoiceID", db::Value(inv.id())}, {"line_No", db::Value(1)}});
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "TWIN", 1, 0).Count, 0);
  EXPECT_EQ(FaturaKalemleriIcinOnBeyannameler(conn(), "TWIN").forLine(1, 0).Count, 0) << "the live line";

  PreDeclarationRef p = f().preDeclaration();
  f().preDeclarationLine(p, live, 0);
  f().preDeclarationLine(p, live, 0);
  EXPECT_EQ(FaturaKalemiIcinOnBeyannameler(conn(), "TWIN", 1, 0).Count, 2);
  EXPECT_EQ(FaturaKalemleriIcinOnBeyannameler(conn(), "TWIN").forLine(1, 0).Count, 2);

  // Read in one statement with other keys: each invoice keeps its own lines.
  f().invoice("OTHER").line(1).preDeclaration();
  PreDeclarationsByInvoice together(conn());
  together.prefetch({"OTHER", "", "NONE", "TWIN", "OTHER"});
  EXPECT_EQ(together.of("TWIN").forLine(1, 0).Count, 2);
  EXPECT_EQ(together.of("OTHER").forLine(1, 0).Count, 1);
  EXPECT_EQ(together.of("NONE").forLine(1, 0).Count, 0);
}

TEST_P(DeclarationStatusTest, InvoiceStatusReadTogetherAgreesWithTheQueriesOneByOne) {
  // DUP: a deleted row (created first) used by a job order and an import declaration, and the live
  // row with an export declaration on line 2, a deleted line 3 and a line 0 in pre-declarations.
  auto old = f().invoice("DUP").deleted();
  old.line(1).preDeclaration().inFile(f().file().registered("IM"));
  f().jobOrder("JA").line(1).uses(old.line(1));
  auto dup = f().invoice("DUP");
  auto l2 = dup.line(2);
  l2.preDeclaration().inFile(f().file().registered("EX"));
  auto l3 = dup.line(3).deleted();
  l3.preDeclaration();
  dup.line(0).preDeclaration().inFile(f().file().registered("AN"));
  // GONE: only a deleted row, its line used by a job order and a bonded-warehouse declaration.
  auto gone = f().invoice("GONE").deleted();
  auto g1 = gone.line(1);
  g1.preDeclaration().inFile(f().file().registered("AN"));
  f().jobOrder("JG").line(1).uses(g1);
  auto plain = f().invoice("PLAIN");
  plain.line(1);

  struct Case {
    const char* guid;
    int32_t InvoiceID;
    std::map<int32_t, int32_t> used;
  };
  const Case cases[] = {
      {"DUP", dup.id(), {{l2.id(), 2}, {l3.id(), 3}}},
      {"GONE", gone.id(), {{g1.id(), 1}}},
      {"PLAIN", plain.id(), {}},
      {"NONE", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.guid);
    const std::vector<db::Rows> answers = conn().queryAll(faturaDurumuReads(c.guid));
    const FaturaDurumlariType d = faturaDurumu(c.guid, answers);
    EXPECT_EQ(d.FaturaVar, FaturaMevcut(conn(), c.guid));
    EXPECT_EQ(d.InvoiceID, c.InvoiceID);
    EXPECT_EQ(d.IsEmriDurumu.IsEmriVar, FaturaIsEmriDurumu(conn(), c.guid).IsEmriVar);
    EXPECT_EQ(kindsOf(d.TescilDurumu), kindsOf(FaturaTescilDurumu(conn(), c.guid))) << dump();
    EXPECT_EQ(d.OnBeyannameliKalemler, c.used);
    const FaturaDurumlariType first = faturaDurumu(c.guid, std::span(answers).first(1));
    EXPECT_EQ(first.FaturaVar, d.FaturaVar);
    EXPECT_EQ(first.InvoiceID, d.InvoiceID);
  }
}

DRV_INSTANTIATE_BACKENDS(DeclarationStatusTest);

}  // namespace
}  // namespace drv::declaration
