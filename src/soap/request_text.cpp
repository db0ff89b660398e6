/*
 * Converts a request's bytes to UTF-8, checks that text in one pass, and makes arbitrary text fit
 * for XML. Conversion has to come first, since the scan reads its input as UTF-8. The scan is not
 * a parser: it does not match end tags to start tags, and it stops at the first fault it meets,
 * while the node limit is judged only at the end. Conversion reports a fault by throwing, the scan
 * by returning a message. Nothing is kept between calls.
 */
#include "soap/request_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "common/ascii.h"
#include "common/utf8.h"

namespace drv::soap {
namespace {

// A character XML 1.0 allows.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The UTF-8 sequence at `s` (shortest form, no surrogates); its length, or 0 when it is not valid.
std::size_t utf8Sequence(std::string_view s, char32_t& cp) {
  // `s` must not be empty, because its first byte is read unchecked. Later bytes go through cont,
  // so a sequence cut off at the end gives 0.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return cp = c, 1;
  // Lead bytes C0 and C1 could only begin overlong forms of ASCII, hence the start at C2. C4 B0
  // gives (4 << 6) | 0x30 = U+0130.
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    // The lead byte alone does not rule out bad values: E0 80 80 decodes to 0, an overlong form,
    // and ED A0 80 to the surrogate D800.
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
    // F4 90 80 80 decodes to 0x110000, just past the last code point, and is refused here.
    return cp >= 0x10000 && cp <= 0x10FFFF ? 4 : 0;
  }
  return 0;
}

std::string hexCodePoint(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// The request as UTF-8. UTF-16 (with a byte order mark, or recognised from "<?" as pugixml would)
// and a declared ISO-8859-1 are converted, so that everything after this reads one encoding; any
// other declared encoding is read as UTF-8 and must then be valid UTF-8.
std::string_view asUtf8(std::string_view body, std::string& converted) {
  // The result views `converted` after a conversion and `body` otherwise, so both must outlive it.
  // Pass `converted` empty; nothing here clears it.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
  auto append = [&](char32_t cp) { appendUtf8(converted, cp); };
  const bool bom =
      body.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE));
  // The explicit length 4 matters: without it the view would end at the first NUL and match any
  // body starting with "<".
  const bool littleEndian = bom ? byte(0) == 0xFF : body.starts_with(std::string_view("<\0?\0", 4));
  if (bom || littleEndian || body.starts_with(std::string_view("\0<\0?", 4))) {
    // unit() reads two bytes at a time, so an odd size would take the last read past the end.
    if (body.size() % 2 != 0)
      throw RequestTextError("Malformed XML: a UTF-16 request has an odd number of bytes");
    converted.reserve(body.size() / 2 * 3 / 2);
    auto unit = [&](std::size_t i) -> char32_t {
      return littleEndian ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
    };
    for (std::size_t i = bom ? 2 : 0; i < body.size(); i += 2) {
      char32_t u = unit(i);
      // A high surrogate needs a whole low one after it. D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = U+1F600, and the extra step of 2 skips the second unit.
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < body.size() && unit(i + 2) >= 0xDC00 &&
          unit(i + 2) <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        throw RequestTextError("Malformed XML: unpaired UTF-16 surrogate at offset " + std::to_string(i));
      }
      append(u);
    }
    return converted;
  }
  if (body.starts_with("<?xml")) {
    auto decl = body.substr(0, body.find("?>"));
    auto at = decl.find("encoding");
    if (at != std::string_view::npos) {
      auto value = decl.substr(at + 8);
      // The same quote must follow the name directly, so "iso-8859-15" is not taken for
      // "iso-8859-1".
      auto isLatin1 = [&](std::string_view name) {
        auto q = value.find_first_of("\"'");
        return q != std::string_view::npos && value.size() > q + name.size() &&
               std::equal(name.begin(), name.end(), value.begin() + static_cast<std::ptrdiff_t>(q) + 1,
                          [](char a, char b) { return asciiLower(a) == asciiLower(b); }) &&
               value[q + 1 + name.size()] == value[q];
      };
      if (isLatin1("iso-8859-1") || isLatin1("latin1")) {
        converted.reserve(body.size() + body.size() / 8);
        // An ISO-8859-1 byte equals its code point: E9 is U+00E9 and becomes C3 A9.
        for (std::size_t i = 0; i < body.size(); ++i) append(byte(i));
        return converted;
      }
    }
  }
  return body;
}

// Returns nullopt when the text is acceptable, else the message for the caller.
std::optional<std::string> scanRequestText(std::string_view xml) {
  std::string_view element;  // name of the last start tag
  std::size_t nodes = 0;
  bool afterStartTag = false;  // text here becomes the element's value, not a node of its own
  bool inText = false;
  auto where = [&] {
    const std::string_view local = element.substr(element.find(':') + 1);  // npos + 1 == 0
    return element.empty() ? std::string("before the first element")
                           : "in element '" + std::string(local) + "'";
  };
  auto badChar = [&](std::size_t at, char32_t c) {
    return "Character " + hexCodePoint(c) + " at offset " + std::to_string(at) + " " + where() +
           " is not allowed in XML";
  };
  // Checks the character at i; returns its length, or 0 with `fault` set.
  std::optional<std::string> fault;
  // Printable ASCII, most of any request: allowed, and told apart without decoding.
  auto plain = [&](std::size_t i) {
    const auto u = static_cast<unsigned char>(xml[i]);
    return u >= 0x20 && u < 0x80;
  };
  auto checkChar = [&](std::size_t i) -> std::size_t {
    if (plain(i)) return 1;
    char32_t c = 0;
    std::size_t n = utf8Sequence(xml.substr(i), c);
    if (n == 0) {
      fault = "Invalid UTF-8 at offset " + std::to_string(i) + " " + where();
    } else if (!isXmlChar(c)) {
      fault = badChar(i, c);
      n = 0;
    }
    return n;
  };
  auto checkRange = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to;) {
      if (plain(i)) {
        ++i;
        continue;
      }
      std::size_t n = checkChar(i);
      if (n == 0) return false;
      i += n;
    }
    return true;
  };
  // A reference at i ('&'); returns the index after it, or 0 with `fault` set.
  auto checkReference = [&](std::size_t i) -> std::size_t {
    static constexpr std::string_view kPredefined[] = {"amp", "lt", "gt", "quot", "apos"};
    // In &#x10FFFF; the semicolon stands 9 after the '&', so 12 leaves room for three leading
    // zeros.
    constexpr std::size_t kLongestReference = 12;
    const std::size_t semi = xml.find(';', i);
    if (semi != std::string_view::npos && semi - i <= kLongestReference) {
      const std::string_view ref = xml.substr(i + 1, semi - i - 1);
      if (std::find(std::begin(kPredefined), std::end(kPredefined), ref) != std::end(kPredefined))
        return semi + 1;
      if (ref.size() >= 2 && ref[0] == '#') {
        const bool hex = ref[1] == 'x';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
        if (!digits.empty() && std::isalnum(static_cast<unsigned char>(digits[0])) &&
            end == digits.data() + digits.size()) {
          // Overflow ends here too: for &#9999999999; from_chars consumes every digit but sets ec,
          // so the reference is refused as a disallowed character.
          if (ec == std::errc() && isXmlChar(value)) return semi + 1;
          fault = "Character reference &" + std::string(ref) + "; " + where() +
                  " names a character that XML does not allow";
          return 0;
        }
      }
    }
    fault = "Malformed XML: undeclared entity or stray '&' at offset " + std::to_string(i) + " " + where();
    return 0;
  };
  // Without the terminator, the rest of the text is checked and the scan ends there with no fault.
  // Since `from` is past the '<', a result of 0 can only mean a fault.
  auto skipTo = [&](std::size_t from, std::string_view end) {
    std::size_t e = xml.find(end, from);
    e = e == std::string_view::npos ? xml.size() : e + end.size();
    return checkRange(from, e) ? e : std::size_t{0};
  };

  std::size_t i = 0;
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == '<') {
      inText = false;
      const std::string_view rest = xml.substr(i);
      if (rest.starts_with("<!--")) {
        i = skipTo(i + 4, "-->");
      } else if (rest.starts_with("<![CDATA[")) {
        // CDATA counts even directly after a start tag, and text following it counts as well.
        ++nodes;
        i = skipTo(i + 9, "]]>");
        afterStartTag = false;
      } else if (rest.starts_with("<?")) {
        i = skipTo(i + 2, "?>");
      } else if (rest.starts_with("<!DOCTYPE")) {
        // With no DOCTYPE a request cannot declare entities, which is why checkReference accepts
        // only the five predefined names.
        return "A DOCTYPE is not allowed in a SOAP message";
      } else if (rest.starts_with("</")) {
        i = skipTo(i + 2, ">");
        afterStartTag = false;
      } else {
        // A start tag: its name, its attributes (values checked like text), its end.
        ++nodes;
        std::size_t j = i + 1;
        while (j < xml.size() && !isXmlSpace(xml[j]) && xml[j] != '/' && xml[j] != '>') ++j;
        // Set before the name is checked, so that a fault in the name or the attributes is
        // reported in this element.
        element = xml.substr(i + 1, j - i - 1);
        if (!checkRange(i + 1, j)) return fault;
        bool selfClosing = false;
        while (j < xml.size() && xml[j] != '>') {
          const char t = xml[j];
          if (t == '"' || t == '\'') {
            ++nodes;  // an attribute
            // Jumping to the closing quote keeps a '>' or '/' inside a value from being read as
            // the end of the tag.
            const std::size_t close = xml.find(t, j + 1);
            const std::size_t stop = close == std::string_view::npos ? xml.size() : close;
            for (std::size_t k = j + 1; k < stop;) {
              std::size_t next = xml[k] == '&' ? checkReference(k) : k + checkChar(k);
              // Covers both failures: checkReference returns 0, and checkChar returns 0, which
              // leaves next equal to k.
              if (next <= k) return fault;
              k = next;
            }
            j = stop + 1;
            continue;
          }
          // Stays true only if the last character outside quotes was '/'.
          selfClosing = t == '/';
          std::size_t n = checkChar(j);
          if (n == 0) return fault;
          j += n;
        }
        // An unclosed quote leaves j at size() + 1, hence the cap.
        i = std::min(j + 1, xml.size());
        afterStartTag = !selfClosing;
      }
      if (i == 0) return fault;
      continue;
    }
    if (!isXmlSpace(c) && !inText) {
      inText = true;
      // In <a x="1">hi<b/>yo</a> the count is 4: a, x, b and "yo"; "hi" is the value of a.
      // Whitespace alone never counts.
      if (!afterStartTag) ++nodes;
    }
    // '&' is printable ASCII too, so it must be excluded here or references would pass unchecked.
    if (c != '&' && plain(i)) {
      ++i;
      continue;
    }
    const std::size_t next = c == '&' ? checkReference(i) : i + checkChar(i);
    if (next <= i) return fault;
    i = next;
  }
  // Keeps the parsed document in proportion to the body bytes the listener charges for; the fixed
  // allowance lets short requests be denser.
  if (nodes > kXmlNodeAllowance + xml.size() / kBytesPerXmlNode)
    return "The request has " + std::to_string(nodes) + " elements, attributes and texts in " +
           std::to_string(xml.size()) + " bytes; at most one per " + std::to_string(kBytesPerXmlNode) +
           " bytes is accepted";
  return std::nullopt;
}

// Does not escape markup: '<' and '&' pass through unchanged.
std::string xmlSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = utf8Sequence(text.substr(i), c);
    if (n == 0 || !isXmlChar(c)) {
      out += "\xEF\xBF\xBD";
      // An invalid sequence advances one byte, so E0 80 80 yields three replacement characters; a
      // valid but disallowed one such as U+FFFE is skipped whole and yields one.
      i += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace drv::soap
