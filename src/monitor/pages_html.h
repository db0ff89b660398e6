// The monitor's pages as HTML, from what the queries read. Pure: no database, no request. Every
// value from the log is escaped; links carry only ids and the searched values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/live_lines.h"
#include "monitor/message_queries.h"

namespace drv::monitor {

// The search form as the browser sent it (query-string values), and what it asks for.
struct SearchForm {
  std::string from, to, action, result, error, reqid, invoice, joborder;
  std::string before;  // the page's cursor: a MessageID

  // Fills `filter`; returns the Turkish reason when a value cannot be used.
  std::optional<std::string> toFilter(CallFilter& filter) const;
  // The query string of these values (empty ones left out), without the cursor.
  std::string queryString() const;
};

// The chart of calls per bucket as inline SVG, OK and ER stacked; `labelEvery` buckets get the label
// `label(i)` under them.
std::string trafficChart(const std::vector<Counts>& buckets, std::size_t labelEvery,
                         std::string (*label)(const DateTime& from, std::size_t i), const DateTime& from,
                         std::string_view title);

std::string trafficPage(const Traffic& t, std::int64_t inProgress);
// `page` null: the form alone, with `problem`, the value the form cannot use.
std::string callsPage(const SearchForm& form, const CallPage* page, std::string_view problem = {});
std::string callPage(const CallDetail& call);
std::string livePage(const std::vector<LiveLines::Line>& lines);
// Server-Sent Events of the lines read (with "lost" first when lines were lost).
std::string liveEvents(const LiveLines::Read& read);
// A short page with a Turkish message (errors, not found).
std::string messagePage(std::string_view title, std::string_view text);

// The stylesheet and the live page's script, served by the monitor itself.
extern const std::string_view kStyleSheet;
extern const std::string_view kLiveScript;

}  // namespace drv::monitor
