// The request text before it is parsed: its encoding, and what the XML parser does not check or
// would only find after building the whole document.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace drv::soap {

// A request may hold at most kXmlNodeAllowance + size / kBytesPerXmlNode elements, attributes and
// text nodes (text that is an element's only or first content is no node of its own). Refused before
// parsing, so the parsed document of any request stays within a few times its size (a node takes
// 40 to 64 bytes).
inline constexpr std::size_t kBytesPerXmlNode = 16;
inline constexpr std::size_t kXmlNodeAllowance = 4096;

// A request text that cannot be read; what() is the client's fault text.
class RequestTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request as UTF-8: `body` itself, or `converted` filled from it. UTF-16 (with a byte order
// mark, or recognised from "<?" as pugixml would) and a declared ISO-8859-1 are converted, so that
// everything after this reads one encoding; any other declared encoding is read as UTF-8 and must
// then be valid UTF-8. Throws RequestTextError for broken UTF-16.
std::string_view asUtf8(std::string_view body, std::string& converted);

// One pass over UTF-8 request text. Returns the fault text of the first of these, or nullopt:
//  - a DOCTYPE (SOAP 1.1 forbids one; declared entities would not be expanded);
//  - references to entities that no DTD declares (the parser would keep them as literal text) and
//    character references to characters that XML 1.0 forbids (&#0; would cut a text short);
//  - bytes that are not UTF-8, and characters that XML 1.0 forbids;
//  - more elements, attributes and text nodes than the size allows (kBytesPerXmlNode).
// The text names the element in which the problem lies (the last start tag before it).
std::optional<std::string> scanRequestText(std::string_view xml);

// `text` with every byte that is not UTF-8 and every character XML forbids replaced by U+FFFD, so
// that text a client sent can be quoted in well-formed UTF-8 XML.
std::string xmlSafe(std::string_view text);

}  // namespace drv::soap
