// The monitor's reads of the message log (DRV_Message, DRV_MessageReturn, DRV_MessageRelation):
// finding calls, one call whole, and the traffic figures. Every statement reads without taking
// locks (WITH (NOLOCK) on SQL Server; the other servers' readers take none that a writer waits for),
// is bounded by the connection's statement timeout, and is served by an index of the start-up
// upgrade: lists are paged by key, newest first, never by OFFSET.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "db/db.h"

namespace drv::monitor {

inline constexpr std::size_t kPageSize = 50;

// Status of DRV_Message: 1 for an answer "OK", otherwise 10.
inline constexpr int kStatusOk = 1;
inline constexpr int kStatusError = 10;

// Every field empty or unset is no condition; the rest must all hold.
struct CallFilter {
  std::optional<DateTime> from;  // MessageTime >= from
  std::optional<DateTime> to;    // MessageTime < to
  std::string actionCode;
  std::optional<int> status;           // kStatusOk or kStatusError
  std::string errorCode;               // an entry of the answer has this code
  std::string requestId;               // webServiceReqId
  std::string invoice;                 // invoice GUID or invoice number, through the "INV" relation rows
  std::string jobOrder;                // job-order number (HVKJobOrderID), through the "JO" relation rows
  std::optional<std::int64_t> before;  // the page after the call with this MessageID
};

struct CallRow {
  std::int64_t id = 0;
  DateTime time;
  std::string actionCode, processType, requestId;
  int status = 0;
};

struct CallPage {
  std::vector<CallRow> rows;         // newest first, at most kPageSize
  std::optional<std::int64_t> next;  // `before` of the next page, when there is one
};

// The page of calls that match, newest first (MessageTime, then MessageID).
CallPage findCalls(db::Connection& c, const CallFilter& f);
// The statement findCalls runs for `f` (neutral SQL with '?' markers) and its parameters;
// `cursorTime`: MessageTime of the call f.before names.
std::string findCallsSql(db::Dialect d, const CallFilter& f, bool withCursor);

struct Relation {
  std::string type;  // "INV", "JO", "DECL"
  std::int64_t recordId = 0;
  std::string label;            // invoice GUID and number, or job-order number; empty when gone
  std::vector<CallRow> others;  // the other calls on the same record, newest first (at most 20)
};

struct CallDetail {
  CallRow row;
  std::string messageType, inOut;
  std::string xml;                                           // MessageXML as stored
  std::vector<std::pair<std::string, std::string>> entries;  // errorCode, errorDescription
  std::vector<Relation> relations;
};

std::optional<CallDetail> loadCall(db::Connection& c, std::int64_t id);
// MessageXML of one call, nullopt when there is no such call.
std::optional<std::string> loadRequest(db::Connection& c, std::int64_t id);

struct Counts {
  long ok = 0, error = 0;
};

struct Traffic {
  DateTime minutesFrom;         // start of the first minute
  std::vector<Counts> minutes;  // 60, the last one the current minute
  DateTime hoursFrom;
  std::vector<Counts> hours;  // 168, the last one the current hour
  std::map<std::string, Counts> byActionHour, byActionWeek;
  std::vector<std::pair<std::string, long>>
      topErrors;  // error codes of the last 24 hours, most frequent first
};

// The figures up to `now` (local time, as MessageTime is written).
Traffic loadTraffic(db::Connection& c, const DateTime& now);

// Statements of loadTraffic for a dialect, for the T-SQL check: grouped by minute (unit "minute")
// or hour, the first entry of a period, and the most frequent codes.
std::string trafficSql(db::Dialect d, bool byHour);
std::string firstEntrySinceSql(db::Dialect d);
std::string topErrorsSql(db::Dialect d);

// `t` moved by `seconds` (calendar arithmetic on the local wall-clock fields).
DateTime addSeconds(const DateTime& t, long long seconds);

}  // namespace drv::monitor
