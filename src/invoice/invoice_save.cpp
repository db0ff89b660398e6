#include "invoice/invoice_save.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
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
  // What the check read under the call's keys, for the write: the stored invoice (its status only
  // for an update) and which partner numbers the address book holds.
  declaration::FaturaDurumlariType durum;
  std::optional<AddressBookCheck> adresler;
};

using service::ChildRows;

// The natural keys of the child rows within their parent.
const std::vector<ChildRows::KeyColumn> kByType = {{"type"}};
const std::vector<ChildRows::KeyColumn> kPartnerKey = {{"partnerType"}, {"addrNo"}};
const std::vector<ChildRows::KeyColumn> kLineKey = {{"line_No", true}};
const std::vector<ChildRows::KeyColumn> kLineFieldKey = {{"InvoiceLineID", true}, {"type"}};

// ---- check ---------------------------------------------------------------------------------------

// The stored invoice and the address book as the check and the write need them, in one round trip.
void readStored(Call& call, State& s, int INVOICE_STATUS) {
  db::Connection& c = call.TavroDB();
  const msg::invoice& inv = call.request.invoice[0];
  std::vector<db::Statement> reads = declaration::faturaDurumuReads(inv.invGUID);
  // A new invoice needs only whether and where it is stored.
  if (INVOICE_STATUS == kYeniFatura) reads.resize(1);
  const size_t invoiceReads = reads.size();
  s.adresler.emplace(c, inv.partners);
  reads.insert(reads.end(), s.adresler->reads().begin(), s.adresler->reads().end());
  const std::vector<db::Rows> answers = c.queryAll(reads);
  const std::span<const db::Rows> all(answers);
  s.durum = declaration::faturaDurumu(inv.invGUID, all.first(invoiceReads));
  s.adresler->take(all.subspan(invoiceReads));
  s.FaturaVar = s.durum.FaturaVar;
}

Next check(Call& call, State& s, int INVOICE_STATUS) {
  const msg::ImpExpInterface& r = call.request;
  s.GelenInvoiceVar = !r.invoice.empty();
  if (s.GelenInvoiceVar)
    readStored(call, s, INVOICE_STATUS);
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
    const bool isEmri = s.durum.IsEmriDurumu.IsEmriVar;
    const declaration::TescilDurumlariType& t = s.durum.TescilDurumu;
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

  // Child rows read with the header, each taken by its first use.
  struct Read {
    std::optional<db::RowSet> fields, partners, costs, lines, lineFields;
  } read{};

  bool at(std::string_view levels) const { return IFCU(gate.status, gate.level, levels); }

  // The child rows of the invoice `id` that a write reads, live-first per key.
  static db::RowSet::Query childQuery(std::string_view table, std::string_view identity, std::string where,
                                      db::Params params) {
    return {table, std::move(where), std::move(params), db::Lock::NoLock, db::liveFirstOrderBy(identity)};
  }
  static db::RowSet::Query fieldsOf(int32_t id) {
    return childQuery("DRV_InvAdditionalFields", "ID", "InvoiceID = ?", {db::Value(id)});
  }
  static db::RowSet::Query partnersOf(int32_t id, bool onlyCarriers) {
    if (onlyCarriers)
      return childQuery("DRV_Partners", "ID", "InvoiceID = ? AND partnerType = ?",
                        {db::Value(id), db::Value(kTasiyici)});
    return childQuery("DRV_Partners", "ID", "InvoiceID = ?", {db::Value(id)});
  }
  static db::RowSet::Query costsOf(int32_t id) {
    return childQuery("DRV_InvAddCosts", "ID", "InvoiceID = ?", {db::Value(id)});
  }
  static db::RowSet::Query linesOf(int32_t id) {
    return childQuery("DRV_InvoiceLine", "InvoiceLineID", "InvoiceID = ?", {db::Value(id)});
  }
  static db::RowSet::Query lineFieldsOf(int32_t id) {
    return childQuery("DRV_InvLineAdditionalFields", "ID", std::string(kLineFieldsOfInvoice),
                      {db::Value(id)});
  }

  // Whether a line of the message carries an additional field of its own row (not of a line column).
  bool lineFieldRowsSent() const {
    const std::span<const LineFieldType> columns = lineAdditionalFieldColumns();
    for (const msg::invoiceLine& l : inv.invoiceLine)
      for (const msg::additionalFields& f : l.additionalFields)
        if (std::none_of(columns.begin(), columns.end(),
                         [&](const LineFieldType& t) { return t.type == f.type_; }))
          return true;
    return false;
  }

  // The stored header (every row of the GUID, live-first) and the child rows this write will read,
  // those of the invoice `id` that the check found, in one round trip.
  db::RowSet readStored(int32_t id) {
    std::vector<db::RowSet::Query> queries{{"DRV_Invoice",
                                            "invGUID = ?",
                                            {db::Value(inv.invGUID)},
                                            db::Lock::NoLock,
                                            db::liveFirstOrderBy("InvoiceID")}};
    std::vector<std::optional<db::RowSet>*> into;
    auto add = [&](std::optional<db::RowSet>& slot, db::RowSet::Query q) {
      queries.push_back(std::move(q));
      into.push_back(&slot);
    };
    if (at(kSeviye1)) {
      add(read.fields, fieldsOf(id));
      add(read.partners, partnersOf(id, false));
      add(read.costs, costsOf(id));
    } else if (at(kSeviye23)) {
      add(read.partners, partnersOf(id, true));
    }
    add(read.lines, linesOf(id));
    if (at(kSeviye1) && lineFieldRowsSent()) add(read.lineFields, lineFieldsOf(id));
    std::vector<db::RowSet> rows = db::RowSet::openAll(c, queries);
    for (size_t i = 0; i < into.size(); ++i) *into[i] = std::move(rows[i + 1]);
    return std::move(rows[0]);
  }

  // The rows `q` selects, as read with the header when they were; none, without asking, under a
  // header this call added (nothing can refer to its new identity yet).
  ChildRows children(std::optional<db::RowSet>& pre, const db::RowSet::Query& q,
                     const std::vector<ChildRows::KeyColumn>& key) {
    if (s.yeniBaslik) return ChildRows(c, db::RowSet::forAppend(c, q.table), key);
    if (!pre) pre = db::RowSet::open(c, q.table, q.where, q.params, q.lock, q.orderBy);
    ChildRows rows(c, std::move(*pre), key);
    pre.reset();
    return rows;
  }

  // Invoice additional fields: the three header types to their columns (the header row posted
  // after each), every other type to a row of DRV_InvAdditionalFields. Returns the last IIKS sent.
  std::optional<std::string> additionalFields(db::RowSet& header) {
    ChildRows rows = children(read.fields, fieldsOf(s.InvoiceID), kByType);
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
    ChildRows rows = children(read.partners, partnersOf(s.InvoiceID, onlyCarriers), kPartnerKey);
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
      s.adresler->AdresKontrolEtVeEkle(processType, p);
    }
  }

  void costs() {
    ChildRows rows = children(read.costs, costsOf(s.InvoiceID), kByType);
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
    ChildRows rows = children(read.lines, linesOf(s.InvoiceID), kLineKey);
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
    ChildRows fields = children(read.lineFields, lineFieldsOf(s.InvoiceID), kLineFieldKey);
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
    // The lines used as the check found them: this write adds no pre-declaration and changes no
    // line's number, and a line it adds has an identity nothing can refer to yet.
    if (s.InvoiceID != s.durum.InvoiceID)
      s.durum = declaration::faturaDurumu(G, c.queryAll(declaration::faturaDurumuReads(G)));
    const std::map<int32_t, int32_t>& used = s.durum.OnBeyannameliKalemler;
    if (used.empty()) return;
    const int32_t AlarmID =
        alarm::AlarmTetikle(c, alarm::kIlgiFatura, s.InvoiceID, invoiceNo + std::string(kAlarmText));
    // Lines without pre-declarations would add nothing: only the used ones are passed.
    std::vector<alarm::AlarmLine> lines;
    lines.reserve(used.size());
    for (const auto& [InvoiceLineID, line_No] : used) lines.push_back({line_No, InvoiceLineID});
    alarm::AlarmEtkilenenEkle(c, AlarmID, alarm::kAciklamaFaturaGuncelleme, invoiceNo, G, lines);
  }

  void run() {
    // Header: the first row of the GUID, deleted rows included; a deleted one is revived. When the
    // check (under the call's key on the GUID) found no row, there is none to read.
    db::RowSet header =
        s.durum.InvoiceID == 0 ? db::RowSet::forAppend(c, "DRV_Invoice") : readStored(s.durum.InvoiceID);
    s.yeniBaslik = header.empty();
    if (s.yeniBaslik) {
      header.append();
    } else {
      header.deferPosts();  // its identity is known: the update goes with the next write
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
    // Child rows read for another row than the header are read again by the header's.
    if (s.InvoiceID != s.durum.InvoiceID) read = {};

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
