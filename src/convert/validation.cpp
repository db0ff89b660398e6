/*
 * Checks a request for missing fields by running it through tables of rules and collecting the
 * path of each gap in one comma-separated text. A rule names the processing types and actions it
 * holds for, a predicate that recognises absence, and the entry to report. Checker decides whether
 * a rule applies and only then calls its predicate. The validation function walks from request to
 * job order, invoices, parties and lines, building the path prefix as it goes, so table order and
 * loop order together fix the order of the entries. The check for repeated line numbers is
 * separate and uses none of the tables.
 */
#include "convert/validation.h"

#include <algorithm>
#include <set>
#include <vector>

#include "common/console.h"

namespace drv::convert {

namespace {

// Code lists of the rules.
constexpr std::string_view kImEx = "IM;EX;";
constexpr std::string_view kIm = "IM;";
constexpr std::string_view kEx = "EX;";
// Every action code: the table of action codes says which there are, and no request with another
// code reaches these rules.
constexpr std::string_view kEveryAction = {};
// Each code needs its closing ";" because inCodeList recognises a code only by the semicolon
// behind it. A last code written without one would not match, and its rules would silently stop
// applying.
constexpr std::string_view kInvoice = "I;IU;";
constexpr std::string_view kInvoiceJobRedress = "I;IU;J;JU;R;";
constexpr std::string_view kEveryJob = "J;JU;R;JC;DC;";
constexpr std::string_view kJobRedress = "J;JU;R;";
constexpr std::string_view kJobCancel = "J;JU;JC;";
constexpr std::string_view kJob = "J;JU;";
constexpr std::string_view kBwh = "BWH;";

// One row of a rule table: where it holds, when its field counts as missing, and its entry text
// (for element rules, the part after the element's path).
template <class T>
struct Rule {
  // Both lists must match for the rule to hold; kEveryAction in the second one waives the action
  // test.
  std::string_view types;
  std::string_view actions;
  // A plain function pointer, which a lambda without captures converts to, so the tables can be
  // constexpr. It returns true when the field is absent, not when it is present.
  bool (*missing)(const T&);
  std::string_view entry;
};

// Compares with exact case, unlike the code lists: "nk" is not exempt. An empty type is not "NK"
// either, so such a party is reported for its type and still asked for the full address.
bool notNK(const std::string& partnerType) {
  return partnerType != "NK";
}

// ---- request and job-order header ----
constexpr Rule<msg::ImpExpInterface> kRequestRules[] = {
    {kImEx, kEveryAction, [](const msg::ImpExpInterface& r) { return r.webServiceReqId.empty(); },
     "webServiceReqId"},
    {kImEx, kEveryAction, [](const msg::ImpExpInterface& r) { return r.cb.empty(); }, "cb"},
    {kImEx, kEveryJob,
     [](const msg::ImpExpInterface& r) { return !r.jobOrder || r.jobOrder->jobOrderId.empty(); },
     "jobOrderId"},
    {kImEx, kJobRedress,
     [](const msg::ImpExpInterface& r) { return !r.jobOrder || !r.jobOrder->jobOrderDate; }, "jobOrderDate"},
    {kImEx, kJobRedress,
     [](const msg::ImpExpInterface& r) { return !r.jobOrder || r.jobOrder->jobOrderCreator.empty(); },
     "jobOrderCreator"},
};

// ---- parties of the job order: each rule over all parties before the next rule ----
constexpr Rule<msg::partners> kJobOrderPartyRules[] = {
    {kIm, kJob, [](const msg::partners& p) { return p.partnerType.empty(); }, ".partnersType"},
    {kIm, kJob, [](const msg::partners& p) { return !p.partnerAddress || p.partnerAddress->addrNo.empty(); },
     ".partnerAddress.addrNo"},
};

// ---- invoice header ----
constexpr Rule<msg::invoice> kInvoiceRules[] = {
    {kImEx, kInvoice, [](const msg::invoice& i) { return i.invoiceNo.empty(); }, ".invoiceNo"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return !i.invoiceDate; }, ".invoiceDate"},
    {kImEx, kEveryAction, [](const msg::invoice& i) { return i.invGUID.empty(); }, ".invGUID"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return !i.customsDate; }, ".customsDate"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return i.company.empty(); }, ".company"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return i.plant.empty(); }, ".plant"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return i.operationGroup.empty(); }, ".operationGroup"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return !i.totAmount; }, ".totAmount"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return !i.grossAmount; }, ".grossAmount"},
    {kImEx, kInvoice, [](const msg::invoice& i) { return i.currency.empty(); }, ".currency"},
    {kEx, kInvoice, [](const msg::invoice& i) { return !i.gWeight; }, ".gWeight"},
    {kEx, kInvoice, [](const msg::invoice& i) { return i.numberOfPackages == 0; }, ".numberOfPackages"},
};

// ---- parties of an invoice: all rules for one party before the next party. A party without
// `partnerAddress` has all address fields empty. Street, city, country and relation are not asked
// of a party of type "NK"; the relation only of imports.
const msg::partnerAddress2 kNoAddress{};
// Gives the rules an address to read without a null test each. The reference points into p or to
// the shared empty address, so it is good for as long as p is.
const msg::partnerAddress2& addressOf(const msg::partners2& p) {
  return p.partnerAddress ? *p.partnerAddress : kNoAddress;
}
// For an import invoice with action I, a party of type "NK" without an address yields two entries,
// addrNo and addrName; the same party with another type would also yield street, city, country and
// relation.
constexpr Rule<msg::partners2> kInvoicePartyRules[] = {
    {kImEx, kInvoice, [](const msg::partners2& p) { return p.partnerType.empty(); }, ".partnersType"},
    {kImEx, kInvoice, [](const msg::partners2& p) { return addressOf(p).addrNo.empty(); },
     ".partnerAddress.addrNo"},
    {kImEx, kInvoice, [](const msg::partners2& p) { return addressOf(p).addrName.empty(); },
     ".partnerAddress.addrName"},
    {kImEx, kInvoice,
     [](const msg::partners2& p) { return notNK(p.partnerType) && addressOf(p).addrStreet.empty(); },
     ".partnerAddress.addrStreet"},
    {kImEx, kInvoice,
     [](const msg::partners2& p) { return notNK(p.partnerType) && addressOf(p).addrCity.empty(); },
     ".partnerAddress.addrCity"},
    {kImEx, kInvoice,
     [](const msg::partners2& p) { return notNK(p.partnerType) && addressOf(p).addrCtry.empty(); },
     ".partnerAddress.addrCtry"},
    {kIm, kInvoice,
     [](const msg::partners2& p) { return notNK(p.partnerType) && addressOf(p).addrRelation.empty(); },
     ".partnerAddress.addrRelation"},
};

// ---- payment and process fields of an invoice. A nested field is asked only when its parent is
// present; the narrower lists of the bank code and the invoice type lie within their parent's.
// The entries keep the established spelling "processBaseFields" beside "processBasedFields".
constexpr Rule<msg::invoice> kInvoiceTailRules[] = {
    {kImEx, kInvoiceJobRedress, [](const msg::invoice& i) { return !i.paymentInformation; },
     ".paymentInformation"},
    {kImEx, kInvoiceJobRedress,
     [](const msg::invoice& i) { return i.paymentInformation && i.paymentInformation->paymentType.empty(); },
     ".paymentInformation.paymentType"},
    {kEx, kJobRedress,
     [](const msg::invoice& i) {
       // The test for the parent keeps one gap from being reported twice: without
       // paymentInformation the first rule of this table adds its entry, and the two nested rules
       // stay silent.
       return i.paymentInformation && i.paymentInformation->paymentBankCode.empty();
     },
     ".paymentInformation.paymentBankCode"},
    {kEx, kInvoiceJobRedress, [](const msg::invoice& i) { return !i.processBasedFields; },
     ".processBaseFields"},
    {kEx, kInvoice,
     [](const msg::invoice& i) { return i.processBasedFields && i.processBasedFields->invoiceType.empty(); },
     ".processBasedFields.invoiceType"},
};

// ---- invoice lines ----
constexpr Rule<msg::invoiceLine> kLineRules[] = {
    {kImEx, kEveryAction, [](const msg::invoiceLine& l) { return l.lineNo == 0; }, ".lineNo"},
    {kIm, kJobCancel, [](const msg::invoiceLine& l) { return l.jobOrderLine == 0; }, ".jobOrderLine"},
    {kEx, kEveryJob, [](const msg::invoiceLine& l) { return l.jobOrderLine == 0; }, ".jobOrderLine"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return !l.amount; }, ".amount"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return !l.quantity; }, ".quantity"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.unit_.empty(); }, ".unit"},
    {kImEx, kJobRedress, [](const msg::invoiceLine& l) { return l.cpcCode.empty(); }, ".cpcCode"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.businessUnitCodeSent.empty(); },
     ".businessUnitCodeSent"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return !l.item; }, ".item"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.item && l.item->itemNo.empty(); },
     ".item.itemNo"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.item && l.item->itemDesc.empty(); },
     ".item.itemDesc"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.item && !l.item->unitPrice; },
     ".item.unitPrice"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.item && l.item->hsCode.empty(); },
     ".item.hsCode"},
    {kEx, kInvoice, [](const msg::invoiceLine& l) { return l.item && l.item->coo.empty(); }, ".item.coo"},
    {kIm, kBwh, [](const msg::invoiceLine& l) { return !l.processBasedFields; }, ".processBaseFields"},
    {kIm, kBwh,
     [](const msg::invoiceLine& l) {
       // An absent processBasedFields is already reported by the rule before, so the two nested
       // rules wait for it to be present.
       return l.processBasedFields && !l.processBasedFields->bwhUnloadingDate;
     },
     ".processBaseFields.bwhUnloadingDate"},
    {kIm, kBwh,
     [](const msg::invoiceLine& l) { return l.processBasedFields && !l.processBasedFields->bwhUnloadingQty; },
     ".processBaseFields.bwhUnloadingQty"},
};

// Handles only a to z and ignores the locale, so "im" equals "IM" even where the locale has its
// own rules for the letter i, as Turkish does.
char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Sizes are compared first, which keeps std::equal from reading past the end of b.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upperAscii(x) == upperAscii(y); });
}

// Whether `code` is one of the ";"-terminated codes of `list`.
bool inCodeList(std::string_view code, std::string_view list) {
  // Cuts one code off the front per round. For "IU" in "I;IU;" the first round compares "I" and
  // drops two characters, the second compares "IU" and matches. The list is a local view, so the
  // caller's copy is unchanged.
  for (size_t end; (end = list.find(';')) != std::string_view::npos; list.remove_prefix(end + 1))
    if (equalsIgnoreCase(code, list.substr(0, end))) return true;
  return false;
}

// Applies `rules` to one element; entries are `prefix` followed by the rule's entry.
class Checker {
 public:
  // Keeps references to the request and the result, so both must outlive the checker; entries go
  // straight into the caller's result.
  Checker(const msg::ImpExpInterface& req, FieldValidationType& out) : req_(req), out_(out) {}

  template <class T, size_t N>
  void apply(const Rule<T> (&rules)[N], const T& element, const std::string& prefix) {
    // Applies the table from top to bottom to one element, which makes the order of the rows the
    // order of the entries.
    for (const Rule<T>& r : rules) apply(r, element, prefix);
  }
  template <class T>
  void apply(const Rule<T>& r, const T& element, const std::string& prefix) {
    // kEveryAction is not an ordinary list and has to be recognised here: passed to FieldRequired
    // it would match no action, and the rule would never hold. For such rules the processing type
    // alone decides.
    const bool required = r.actions == kEveryAction
                              ? inCodeList(req_.processType, r.types)
                              : FieldRequired(req_.processType, r.types, req_.actionCode, r.actions);
    // The predicate runs only when the rule applies. The prefix may be empty, as for the request's
    // own fields, whose entries have no leading dot.
    if (required && r.missing(element)) add(prefix + std::string(r.entry));
  }
  // Also called directly for gaps that no rule covers, such as a request without invoices; those
  // are reported for whatever type and action the request has.
  void add(std::string_view entry) {
    SetValidationResult(out_.notValidatedFieldsExists, out_.notValidatedFields, entry);
  }

 private:
  const msg::ImpExpInterface& req_;
  FieldValidationType& out_;
};

// Indexes count from zero: the second invoice is "invoice[1]".
std::string indexed(std::string_view name, size_t i) {
  return std::string(name) + "[" + std::to_string(i) + "]";
}

}  // namespace

bool FieldRequired(std::string_view pType_, std::string_view pTypes_, std::string_view actionCode_,
                   std::string_view Actions_) {
  return inCodeList(actionCode_, Actions_) && inCodeList(pType_, pTypes_);
}

// Only ever adds: the flag is not cleared and an entry given twice appears twice. Starting from an
// empty result is up to the caller.
void SetValidationResult(bool& notValidatedFieldsExists, std::string& notValidatedFields,
                         std::string_view ValidatedField) {
  notValidatedFieldsExists = true;
  notValidatedFields.append(ValidatedField);
  notValidatedFields.push_back(',');
}

void ImpExpInterfaceFieldValidation(const msg::ImpExpInterface& req, FieldValidationType& FieldValidations,
                                    std::string_view consoleTail) {
  const std::string tail(consoleTail);
  WriteConsol("Alan yeterlilik kontrolü başladı. " + tail);
  // Clears what an earlier call left, so the caller may reuse one result object. It has to happen
  // before the first rule runs, since the checker only appends.
  FieldValidations = FieldValidationType{};
  Checker check(req, FieldValidations);

  check.apply(kRequestRules, req, "");
  // Without a job order there are no parties to walk. The header rules just applied have already
  // reported its fields for the actions that need them.
  if (req.jobOrder) {
    // Rules form the outer loop here, unlike for invoice parties. Two empty parties of an import
    // with action J give partnersType for [0] and [1], then addrNo for [0] and [1].
    for (const Rule<msg::partners>& rule : kJobOrderPartyRules)
      for (size_t j = 0; j < req.jobOrder->partners.size(); ++j)
        check.apply(rule, req.jobOrder->partners[j], "jobOrder." + indexed("partners", j));
  }

  if (req.invoice.empty()) {
    check.add("invoice");
  } else {
    for (size_t v = 0; v < req.invoice.size(); ++v) {
      const msg::invoice& inv = req.invoice[v];
      const std::string prefix = indexed("invoice", v);
      check.apply(kInvoiceRules, inv, prefix);
      // Parties come between the two invoice tables, so payment and process entries follow those
      // of the parties. Changing this order changes the text that callers receive.
      for (size_t j = 0; j < inv.partners.size(); ++j)
        check.apply(kInvoicePartyRules, inv.partners[j], prefix + "." + indexed("partners", j));
      check.apply(kInvoiceTailRules, inv, prefix);
      // An invoice without lines gets a single entry for the list itself, whatever the action, and
      // the walk goes on with the next invoice.
      if (inv.invoiceLine.empty()) {
        check.add(prefix + ".invoiceLine");
        continue;
      }
      for (size_t w = 0; w < inv.invoiceLine.size(); ++w)
        check.apply(kLineRules, inv.invoiceLine[w], prefix + "." + indexed("invoiceLine", w));
    }
  }

  WriteConsol("Alan yeterlilik kontrolü bitti. " + tail);
}

bool InvoiceLineNoCheck(const msg::ImpExpInterface& req) {
  // Requests outside this check pass with true, as does one without invoices. The action is
  // compared with exact case, so "iu" is not checked here although FieldRequired would accept it.
  if ((req.actionCode != "I" && req.actionCode != "IU") || req.invoice.empty()) return true;
  std::set<msg::Int> seen;
  // insert reports false in second when the number is already in the set, so the first repeat ends
  // the search: 1, 2, 2 fails at the third line. Two lines that both lack a number fail as well,
  // as both are 0.
  for (const msg::invoiceLine& line : req.invoice.front().invoiceLine)
    if (!seen.insert(line.lineNo).second) return false;
  return true;
}

}  // namespace drv::convert
