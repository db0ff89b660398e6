#include "service/message_log.h"

#include "common/datetime.h"
#include "common/metrics.h"

namespace drv::service {

std::int32_t DRV_MessageYaz(db::Connection& c, std::string_view messageType, std::string_view actionCode,
                            const arrayOfRecordID& RelationRecordIDs, std::string_view relationType,
                            std::int32_t messageId, const msg::ImpExpInterface_Res& answer,
                            std::string_view messageXml, std::string_view direction,
                            std::string_view processType, std::string_view webServiceReqId) {
  try {
    db::Transaction t(c);
    db::RowSet entry = db::RowSet::open(c, "DRV_Message", "MessageID = ?", {messageId});
    std::int32_t id = 0;
    if (messageId == 0) {
      entry.append();
      entry.set("MessageTime", DateTime::now());
      entry.set("MessageType", messageType);
      entry.set("ActionCode", actionCode);
      entry.set("webServiceReqId", webServiceReqId);
      entry.set("processType", processType);
      entry.set("InOut", direction);
      entry.set("MessageXML", messageXml);
      entry.set("ResponseXML", "");
      entry.set("insert_user", 0);
      entry.set("Status", answer.result == "OK" ? 1 : 10);
      entry.post();
      id = entry.identity();
      if (!answer.errors.empty()) {
        db::RowSet returns = db::RowSet::open(c, "DRV_MessageReturn", "MessageID = ?", {id});
        for (const msg::errors& e : answer.errors) {
          returns.append();
          returns.set("MessageID", id);
          returns.set("errorCode", e.errorCode);
          returns.set("errorDescription", e.errorDescription);
          returns.post();
        }
      }
    } else if (!entry.empty()) {
      entry.first();
      id = entry.field("MessageID").asInt();
    }

    db::RowSet relations = db::RowSet::open(c, "DRV_MessageRelation", "MessageRelationID = 0");
    for (std::int32_t record : RelationRecordIDs) {
      if (record == 0) continue;
      relations.append();
      relations.set("MessageID", id);
      relations.set("RelationType", relationType);
      relations.set("RelationRecordId", record);
      relations.post();
    }
    t.commit();
    return id;
  } catch (const std::exception&) {
    metrics::process().logWriteFailed();
    return 0;  // the Transaction has rolled back; a failed log never changes the caller's answer
  }
}

}  // namespace drv::service
