#include "invoice/invoice_save.h"

#include <set>
#include <string>
#include <vector>

#include "alarm/alarm.h"
#include "convert/code_translations.h"
#include "db/live_first.h"
#include "declaration/declaration_status.h"
#include "invoice/address_book.h"
#include "invoice/invoice_mapping.h"
#include "service/child_rows.h"
#include "service/operation_frame.h"

namespace drv::invoice {
namespace {

using service::Call;
using service::Next;
using service::Outcome;

// The lines of an invoice that some pre-declaration line uses, deleted lines included (what
// FaturaKalemiIcinOnBeyannameler would find for each of them, asked once for the whole invoice).
constexpr std::string_view kLinesInPreDeclarations =
    "SELECT il.InvoiceLineID, il.line_No FROM DRV_InvoiceLine il WITH (NOLOCK) "
    "WHERE il.InvoiceID = ? AND il.line_No > 0 AND EXISTS (SELECT 1 FROM DRV_PreDeclarationLine pl "
    "WITH (NOLOCK) WHERE pl.InvoiceLineID = il.InvoiceLineID) ORDER BY il.InvoiceLineID";
// The additional-field rows of every line of an invoice.
constexpr std::string_view kLineFieldsOfInvoice =
    "InvoiceLineID IN (SELECT InvoiceLineID FROM DRV_InvoiceLine WITH (NOLOCK) WHERE InvoiceID = ?)";

constexpr std::string_view kNoInvoice = "Gönderilen pakette \"Invoice\" bilgisi yok!";
constexpr std::string_view kNoLine = "Gönderilen pakette \"InvoiceLine\" bilgisi yok!";
constexpr std::string_view kExists = "Eklenmek istenen fatura mevcut";
constexpr std::string_view kMissing = "Güncellenmek istenen fatura mevcut değil";
constexpr std::string_view kLevel2 =
    "Güncellenmek istenen fatura için ANTREPO yada TRIM beyannamesi mevcut(Seviye 2-Kısıtlı güncelleme)";
constexpr std::string_view kLevel3JobOrder =
    "Güncellenmek istenen fatura iş emrine bağlı (Seviye 3-Kısıtlı güncelleme)";
constexpr std::string_view kLevel3 =
    "Güncellenmek istenen fatura için ANTREPO yada TRIM beyannamesi mevcut(Seviye 3-Kısıtlı güncelleme)";
constexpr std::string_view kLevel4JobOrder = "Güncellenmek istenen fatura iş emrine bağlı";
constexpr std::string_view kLevel4BondedOrTrim =
    "Güncellenmek istenen fatura için tescil aşamasında ANTREPO yada TRIM beyannamesi mevcut";
constexpr std::string_view kLevel4Declared =
    "Güncellenmek istenen fatura için tescil aşamasında beyanname mevcut";
constexpr std::string_view kAlarmText =
    " nolu fatura için güncelleme geldi. Etkilenen ön beyanname ve beyannameler mevcut!";

// The carrier: the only partner type a restricted update still writes.
constexpr std::string_view kTasiyici = "NK";

struct State {
  bool GelenInvoiceVar = false;
  bool GelenInvoiceLineVar = true;
  bool FaturaVar = false;
  int GuncellemeSeviye = 1;
  int32_t InvoiceID = 0;
  bool yeniBaslik = false;  // the header row was appended by this call
};

using service::ChildRows;

// The natural keys of the child rows within their parent.
const std::vector<ChildRows::KeyColumn> kByType = {{"type"}};
const std::vector<ChildRows::KeyColumn> kPartnerKey = {{"partnerType"}, {"addrNo"}};
const std::vector<ChildRows::KeyColumn> kLineKey = {{"line_No", true}};
const std::vector<ChildRows::KeyColumn> kLineFieldKey = {{"InvoiceLineID", true}, {"type"}};

// ---- check ---------------------------------------------------------------------------------------

Next check(Call& call, State& s, int INVOICE_STATUS) {
  const msg::ImpExpInterface& r = call.request;
  s.GelenInvoiceVar = !r.invoice.empty();
  if (s.GelenInvoiceVar)
    s.FaturaVar = declaration::FaturaMevcut(call.TavroDB(), r.invoice[0].invGUID);
  else
    call.refuse("999", kNoInvoice);
  if (s.GelenInvoiceVar && r.invoice[0].invoiceLine.empty()) {
    s.GelenInvoiceLineVar = false;
    call.refuse("999", kNoLine);
  }
  if (INVOICE_STATUS == kYeniFatura && s.FaturaVar) {
    call.Sonuc.set_result("ER");
    call.Sonuc.AppendError("150", std::string(kExists));
    call.console(std::string("150-") + std::string(kExists) + " -> " + r.invoice[0].invoiceNo + " <-");
  }
  if (INVOICE_STATUS == kFaturaGuncelleme && !s.FaturaVar) call.refuse("151", kMissing);
  if (INVOICE_STATUS == kFaturaGuncelleme && s.FaturaVar) {
    const std::string& G = r.invoice[0].invGUID;
    const bool isEmri = declaration::FaturaIsEmriDurumu(call.TavroDB(), G).IsEmriVar;
    const declaration::TescilDurumlariType t = declaration::FaturaTescilDurumu(call.TavroDB(), G);
    const bool antrepoTrim = t.AntrepoVar || t.TrimVar;
    const bool ithalatIhracat = t.IthalatVar || t.IhracatVar;
    if (!isEmri && antrepoTrim && !ithalatIhracat) {
      s.GuncellemeSeviye = 2;
      call.notice("160", kLevel2);
    }
    if (isEmri && antrepoTrim && !ithalatIhracat) {
      s.GuncellemeSeviye = 3;
      call.notice("152", kLevel3JobOrder);
      call.notice("160", kLevel3);
    }
    if (isEmri && ithalatIhracat) {
      s.GuncellemeSeviye = 4;
      call.refuse("152", kLevel4JobOrder);
      if (antrepoTrim) call.notice("160", kLevel4BondedOrTrim);
      call.notice("161", kLevel4Declared);
    }
  }
  const bool yazilabilir = (INVOICE_STATUS == kYeniFatura && !s.FaturaVar) ||
                           (INVOICE_STATUS == kFaturaGuncelleme && s.FaturaVar && s.GuncellemeSeviye < 4);
  return s.GelenInvoiceVar && s.GelenInvoiceLineVar && yazilabilir ? Next::Write : Next::Answer;
}

// ---- write ---------------------------------------------------------------------------------------

struct Save {
  Call& call;
  State& s;
  const msg::invoice& inv;
  service::UpdateGate gate;
  db::Connection& c = call.TavroDB();
  const std::string& processType = call.request.processType;

  bool at(std::string_view levels) const { return IFCU(gate.status, gate.level, levels); }

  // The rows of `table` that `where` selects; none, without asking, under a header this call added
  // (nothing can refer to its new identity yet).
  ChildRows children(std::string_view table, std::string_view identity, std::string_view where,
                     const db::Params& params, const std::vector<ChildRows::KeyColumn>& key) {
    if (s.yeniBaslik) return ChildRows(c, db::RowSet::forAppend(c, table), key);
    return ChildRows(c, table, identity, where, params, key);
  }

  // Invoice additional fields: the three header types to their columns (the header row posted
  // after each), every other type to a row of DRV_InvAdditionalFields. Returns the last IIKS sent.
  std::optional<std::string> additionalFields(db::RowSet& header) {
    ChildRows rows =
        children("DRV_InvAdditionalFields", "ID", "InvoiceID = ?", {db::Value(s.InvoiceID)}, kByType);
    rows.deferPosts();
    std::set<std::string> sent;
    for (const msg::additionalFields2& f : inv.additionalFields) sent.insert(rows.key({f.type_}));
    rows.markMissing(sent);
    std::optional<std::string> iiks;
    for (const msg::additionalFields2& f : inv.additionalFields) {
      if (isHeaderAdditionalField(f.type_)) {
        header.edit();
        setHeaderAdditionalField(header, f);
        header.post();
        if (f.type_ == kEkAlanIIKS) {
          convert::IIKSKontrolEtVeDuzenle(c, inv.partners, f.value);
          iiks = f.value;
        }
        continue;
      }
      if (rows.editOrAppend(rows.key({f.type_}))) rows.row().set("InvoiceID", db::Value(s.InvoiceID));
      rows.row().set("type", db::Value(f.type_));
      rows.row().set("value", db::Value(f.value));
      rows.row().set("deleted", db::Value::boolean(false));
      rows.post();
    }
    return iiks;
  }

  // Partners (all, or only the carriers), each followed by its address-book entry.
  void partners(bool onlyCarriers) {
    db::Params params{db::Value(s.InvoiceID)};
    std::string where = "InvoiceID = ?";
    if (onlyCarriers) {
      where += " AND partnerType = ?";
      params.emplace_back(kTasiyici);
    }
    ChildRows rows = children("DRV_Partners", "ID", where, params, kPartnerKey);
    rows.deferPosts();
    auto wanted = [onlyCarriers](const msg::partners2& p) {
      return !onlyCarriers || p.partnerType == kTasiyici;
    };
    std::set<std::string> sent;
    for (const msg::partners2& p : inv.partners)
      if (wanted(p)) sent.insert(rows.key({p.partnerType, addressOf(p).addrNo}));
    rows.markMissing(sent);
    for (const msg::partners2& p : inv.partners) {
      if (!wanted(p)) continue;
      if (rows.editOrAppend(rows.key({p.partnerType, addressOf(p).addrNo})))
        rows.row().set("InvoiceID", db::Value(s.InvoiceID));
      service::applyMapping(rows.row(), PartnerSource{p, c}, partnerColumns(), gate);
      rows.row().set("deleted", db::Value::boolean(false));
      rows.post();
      AdresKontrolEtVeEkle(c, processType, p);
    }
  }

  void costs() {
    ChildRows rows = children("DRV_InvAddCosts", "ID", "InvoiceID = ?", {db::Value(s.InvoiceID)}, kByType);
    rows.deferPosts();
    std::set<std::string> sent;
    for (const msg::addCosts& a : inv.addCosts) sent.insert(rows.key({a.type_}));
    rows.markMissing(sent);
    for (const msg::addCosts& a : inv.addCosts) {
      if (rows.editOrAppend(rows.key({a.type_}))) rows.row().set("InvoiceID", db::Value(s.InvoiceID));
      rows.row().set("type", db::Value(a.type_));
      // An entry without an amount leaves the stored amount as it is (NULL on a new row).
      if (a.amount_Specified) rows.row().set("amount", service::decimalOrNull(a.amount));
      rows.row().set("deleted", db::Value::boolean(false));
      rows.post();
    }
  }

  void lines() {
    const bool tam = at(kSeviye1);
    ChildRows rows =
        children("DRV_InvoiceLine", "InvoiceLineID", "InvoiceID = ?", {db::Value(s.InvoiceID)}, kLineKey);
    rows.deferPosts();
    if (tam) {
      std::set<std::string> sent;
      for (const msg::invoiceLine& l : inv.invoiceLine) sent.insert(rows.key({std::to_string(l.lineNo)}));
      rows.markMissing(sent);
    }
    // Lines whose generic additional fields are written once every line is: their rows need the
    // line's identity, which the lines' writes bring back together.
    struct LineFields {
      size_t row;
      std::vector<const msg::additionalFields*> generic;
    };
    std::vector<LineFields> withFields;
    for (const msg::invoiceLine& l : inv.invoiceLine) {
      const LineSource src{l, processType, c};
      if (rows.edit(rows.key({std::to_string(l.lineNo)}))) {
        service::applyMapping(rows.row(), src, invoiceLineColumns(), gate);
        rows.row().set("deleted", db::Value::boolean(false));
      } else if (tam) {
        rows.append();
        rows.row().set("InvoiceID", db::Value(s.InvoiceID));
        service::applyMapping(rows.row(), src, invoiceLineColumns(), gate);
        service::applyMapping(rows.row(), src, newLineDefaults(), gate);
      } else {
        continue;  // a restricted update adds no line
      }
      // Typed additional fields go into the same post as the line's other columns.
      std::vector<const msg::additionalFields*> generic;
      if (tam)
        for (const msg::additionalFields& f : l.additionalFields)
          if (!setLineAdditionalField(rows.row(), f)) generic.push_back(&f);
      rows.post();
      if (!generic.empty()) withFields.push_back({rows.row().position(), std::move(generic)});
    }
    if (withFields.empty()) return;
    ChildRows fields = children("DRV_InvLineAdditionalFields", "ID", kLineFieldsOfInvoice,
                                db::Params{db::Value(s.InvoiceID)}, kLineFieldKey);
    fields.deferPosts();
    for (const LineFields& line : withFields) {
      rows.row().seek(line.row);
      const int32_t InvoiceLineID = rows.row().identity();
      for (const msg::additionalFields* f : line.generic) {
        if (fields.editOrAppend(fields.key({std::to_string(InvoiceLineID), f->type_})))
          fields.row().set("InvoiceLineID", db::Value(InvoiceLineID));
        fields.row().set("type", db::Value(f->type_));
        fields.row().set("value", db::Value(f->value));
        fields.row().set("deleted", db::Value::boolean(false));
        fields.post();
      }
    }
  }

  // An update whose lines pre-declarations use: one alarm, with the affected records of every line.
  void alarm(const db::RowSet& header) {
    const std::string invoiceNo = header.field("InvoiceNo").asText();
    const std::string G = header.field("invGUID").asText();
    if (G.empty()) return;  // no invoice line can be found without its GUID
    db::Rows used = c.query(kLinesInPreDeclarations, {db::Value(s.InvoiceID)});
    if (used.empty()) return;
    const int32_t AlarmID =
        alarm::AlarmTetikle(c, alarm::kIlgiFatura, s.InvoiceID, invoiceNo + std::string(kAlarmText));
    // Lines without pre-declarations would add nothing: only the used ones are passed.
    std::vector<alarm::AlarmLine> lines;
    lines.reserve(used.size());
    for (size_t i = 0; i < used.size(); ++i)
      lines.push_back({used.at(i, "line_No").asInt(), used.at(i, "InvoiceLineID").asInt()});
    alarm::AlarmEtkilenenEkle(c, AlarmID, alarm::kAciklamaFaturaGuncelleme, invoiceNo, G, lines);
  }

  void run() {
    // Header: the first row of the GUID, deleted rows included; a deleted one is revived.
    db::RowSet header =
        db::openLiveFirst(c, "DRV_Invoice", "InvoiceID", "invGUID = ?", {db::Value(inv.invGUID)});
    s.yeniBaslik = header.empty();
    if (s.yeniBaslik) {
      header.append();
    } else {
      header.first();
      header.edit();
    }
    const InvoiceSource src{call.request, inv, c, s.yeniBaslik};
    service::applyMapping(header, src, saveHeaderColumns(), gate);
    service::applyMapping(header, src, invoiceColumns(), gate);
    header.post();
    s.InvoiceID = header.field("InvoiceID").asInt();
    call.RelationRecordIDs = {s.InvoiceID};
    header.deferPosts();  // its additional-field columns

    std::optional<std::string> iiks;
    if (at(kSeviye1)) iiks = additionalFields(header);
    // A new invoice passes both gates: its carriers are among all partners.
    if (at(kSeviye1))
      partners(false);
    else if (at(kSeviye23))
      partners(true);
    // The seller's entry may have been added just now: it gets the IIKS number of this message too.
    if (iiks) convert::IIKSKontrolEtVeDuzenle(c, inv.partners, *iiks);
    if (at(kSeviye1)) costs();
    lines();
    if (gate.status == kFaturaGuncelleme) alarm(header);
    c.flushWrites();  // a failed write fails here, where the call still knows what it appended
  }
};

Outcome write(Call& call, State& s, int INVOICE_STATUS) {
  Save save{call, s, call.request.invoice[0], service::UpdateGate{INVOICE_STATUS, s.GuncellemeSeviye}};
  try {
    save.run();
  } catch (...) {
    // A header row this call appended is rolled back with the rest: the log must not name it.
    if (s.yeniBaslik) call.RelationRecordIDs.clear();
    throw;
  }
  return Outcome::Commit;
}

}  // namespace

service::Operation SaveInvoice(int INVOICE_STATUS) {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationInvoice;
  steps.keys = [](const msg::ImpExpInterface& r, db::Connection& c) {
    std::vector<service::CallKey> keys;
    if (r.invoice.empty()) return keys;
    keys.push_back({std::string(service::kKeyInvoice), r.invoice[0].invGUID});
    for (service::CallKey& k : newAddressKeys(c, r.invoice[0].partners)) keys.push_back(std::move(k));
    return keys;
  };
  steps.check = [INVOICE_STATUS](Call& call, State& s) { return check(call, s, INVOICE_STATUS); };
  steps.write = [INVOICE_STATUS](Call& call, State& s) { return write(call, s, INVOICE_STATUS); };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::invoice
