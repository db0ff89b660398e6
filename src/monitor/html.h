// HTML of the monitor pages: escaping, the frame every page shares, an XML text laid out for reading.
#pragma once

#include <string>
#include <string_view>

namespace drv::monitor {

// `text` with & < > " ' as character references: safe in element content and quoted attributes.
std::string escapeHtml(std::string_view text);

// `text` as a query-string value (percent-encoded UTF-8), for links that carry a searched id.
std::string encodeQueryValue(std::string_view text);
// A query-string value decoded ('+' is a blank); nullopt-free: malformed escapes stay as they are.
std::string decodeQueryValue(std::string_view text);

// The whole page: Turkish title, navigation with `active` marked ("traffic", "calls", "live"), the
// stylesheet and, when `script` is not empty, that script of the monitor (never an inline one).
// `body` is HTML built with escapeHtml.
std::string pageFrame(std::string_view title, std::string_view active, const std::string& body,
                      std::string_view script = {});

// An XML document indented two blanks a level; the text unchanged when it does not parse.
std::string prettyXml(std::string_view xml);

}  // namespace drv::monitor
