#include "followup/redress.h"

#include "alarm/alarm.h"
#include "declaration/declaration_status.h"
#include "followup/job_order_lookup.h"
#include "service/operation_frame.h"

namespace drv::followup {
namespace {

using service::Call;
using service::Next;
using service::Outcome;

// What differs between the two action codes; any code other than "R" is a declaration cancellation.
struct Kind {
  std::string_view label;          // in the refusal texts
  int32_t Tipi;                    // DRV_Redrese.Tipi
  std::string_view commentPrefix;  // put in front of JobOrderComments
  std::string_view alarmText;      // follows HVKJobOrderID in the alarm
  int32_t description;             // description kind of the affected records
  std::string_view okText;
};
constexpr Kind kRedress{"Redrese",
                        0,
                        "[REDRESE] ",
                        " İş emri için redrese geldi. Etkilenen ön beyanname ve beyannameler mevcut!",
                        alarm::kAciklamaRedrese,
                        "Redrese talebi alındı."};
constexpr Kind kCancellation{
    "DC - İptal",
    1,
    "[BEYANNAME İPTAL] ",
    " İş emri için DC - Beyanname İptal geldi. Etkilenen ön beyanname ve beyannameler mevcut!",
    alarm::kAciklamaBeyannameIptal,
    "Beyanname iptal talebi alındı."};

const Kind& kindOf(const msg::ImpExpInterface& r) {
  return r.actionCode == "R" ? kRedress : kCancellation;
}

std::string_view refusalMissingJobOrder = " istenen job order mevcut değil";

struct State {
  std::optional<db::RowSet> header;  // the job order, live-first, read by the check
};

}  // namespace

service::Operation JobOrderRedrese() {
  service::OperationSteps<State> steps;
  steps.relationType = service::kRelationJobOrder;
  steps.keys = jobOrderKey;
  steps.okTextOf = [](const msg::ImpExpInterface& r) { return kindOf(r).okText; };
  steps.check = [](Call& call, State& s) {
    const Kind& kind = kindOf(call.request);
    const std::string no = jobOrderNumber(call.request);
    if (no.empty()) {
      call.refuse("999", "Gönderilen pakette JobOrderID bilgisi yok");
      return Next::Answer;
    }
    // The keys are held: the row the check finds is the row the write changes.
    s.header = openJobOrder(call.TavroDB(), no);
    if (!isLiveJobOrder(*s.header))
      call.refuse("171", std::string(kind.label) + std::string(refusalMissingJobOrder));
    if (call.request.invoice.empty())
      call.refuse("176", std::string(kind.label) + " gönderilen fatura satırı mevcut değil");
    return call.Sonuc.result == "ER" ? Next::Answer : Next::Write;
  };
  steps.write = [](Call& call, State& s) {
    const Kind& kind = kindOf(call.request);
    db::Connection& c = call.TavroDB();
    db::RowSet& header = *s.header;
    const int32_t JobOrderID = header.field("JobOrderID").asInt();
    const std::string HVKJobOrderID = header.field("HVKJobOrderID").asText();
    call.RelationRecordIDs = {JobOrderID};

    // The header's change and the redress row travel together when the redress row's identity is read.
    header.deferPosts();
    db::RowSet redress = db::RowSet::forAppend(c, "DRV_Redrese");
    redress.deferPosts();
    redress.append();
    redress.set("JobOrderID", db::Value(JobOrderID));
    redress.set("webServiceReqId", db::Value(call.request.webServiceReqId));
    redress.set("RedreseGelisZamani", db::Value(DateTime::now()));
    redress.set("RedreseXML", db::Value(call.requestXml));
    redress.set("Statu", db::Value(int32_t{0}));
    redress.set("RedreseComments",
                db::Value(call.request.jobOrder ? call.request.jobOrder->jobOrderComments : std::string()));
    redress.set("Tipi", db::Value(kind.Tipi));

    header.edit();
    header.set("JobOrderComments",
               db::Value(std::string(kind.commentPrefix) + header.field("JobOrderComments").asText()));
    header.post();
    redress.post();
    const int32_t RedreseID = redress.identity();

    // Raised for every recorded request, whether or not pre-declarations turn out to be affected.
    int32_t AlarmID =
        alarm::AlarmTetikle(c, alarm::kIlgiRedrese, RedreseID, HVKJobOrderID + std::string(kind.alarmText));
    KeyedRows lines = openJobOrderLines(c, JobOrderID);
    const db::RowSet& row = lines.rows();
    std::vector<alarm::AlarmInvoiceLine> named;
    for (const msg::invoice& inv : call.request.invoice)
      for (const msg::invoiceLine& line : inv.invoiceLine)
        if (lines.seek({line.jobOrderLine}))
          named.push_back({row.field("invGUID").asText(), row.field("line_No").asInt(), 0});
    declaration::PreDeclarationsByInvoice preDeclarations(c);
    alarm::AlarmEtkilenenEkle(c, AlarmID, kind.description, HVKJobOrderID, preDeclarations, named);
    return Outcome::Commit;
  };
  return service::makeOperation(std::move(steps));
}

}  // namespace drv::followup
