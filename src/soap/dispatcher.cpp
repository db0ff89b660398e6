#include "soap/dispatcher.h"

#include "common/utf8.h"
#include "messages/xml_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "soap/binding.h"
#include "soap/idraveltows.h"

namespace drv::soap {
namespace {

constexpr std::string_view kSoap12EnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// A refusal on the way to the operation; becomes the fault envelope.
struct Fault {
  std::string code;  // "soap:Client", "soap:Server", ...
  std::string text;
};

Fault clientFault(std::string text) {
  return {"soap:Client", std::move(text)};
}

std::string save(const pugi::xml_document& doc) {
  return msg::toXmlText(doc);
}

// An envelope with an empty Body; returns the Body.
pugi::xml_node newEnvelope(pugi::xml_document& doc) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  auto env = doc.append_child("soap:Envelope");
  env.append_attribute("xmlns:soap") = std::string(kEnvelopeNamespace).c_str();
  return env.append_child("soap:Body");
}

// ---- Before parsing ------------------------------------------------------------------------------

// The request as UTF-8. UTF-16 (with a byte order mark, or recognised from "<?" as pugixml would)
// and a declared ISO-8859-1 are converted, so that everything after this reads one encoding; any
// other declared encoding is read as UTF-8 and must then be valid UTF-8.
std::string_view asUtf8(std::string_view body, std::string& converted) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(body[i]); };
  auto append = [&](char32_t cp) { appendUtf8(converted, cp); };
  const bool bom =
      body.size() >= 2 && ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE));
  const bool littleEndian = bom ? byte(0) == 0xFF : body.starts_with(std::string_view("<\0?\0", 4));
  if (bom || littleEndian || body.starts_with(std::string_view("\0<\0?", 4))) {
    if (body.size() % 2 != 0) throw clientFault("Malformed XML: a UTF-16 request has an odd number of bytes");
    converted.reserve(body.size() / 2 * 3 / 2);
    auto unit = [&](std::size_t i) -> char32_t {
      return littleEndian ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
    };
    for (std::size_t i = bom ? 2 : 0; i < body.size(); i += 2) {
      char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < body.size() && unit(i + 2) >= 0xDC00 &&
          unit(i + 2) <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        throw clientFault("Malformed XML: unpaired UTF-16 surrogate at offset " + std::to_string(i));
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
      auto isLatin1 = [&](std::string_view name) {
        auto q = value.find_first_of("\"'");
        return q != std::string_view::npos && value.size() > q + name.size() &&
               std::equal(name.begin(), name.end(), value.begin() + static_cast<std::ptrdiff_t>(q) + 1,
                          [](char a, char b) {
                            return std::tolower(static_cast<unsigned char>(a)) ==
                                   std::tolower(static_cast<unsigned char>(b));
                          }) &&
               value[q + 1 + name.size()] == value[q];
      };
      if (isLatin1("iso-8859-1") || isLatin1("latin1")) {
        converted.reserve(body.size() + body.size() / 8);
        for (std::size_t i = 0; i < body.size(); ++i) append(byte(i));
        return converted;
      }
    }
  }
  return body;
}

// A character XML 1.0 allows.
bool isXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The UTF-8 sequence at `s` (shortest form, no surrogates); its length, or 0 when it is not valid.
std::size_t utf8Sequence(std::string_view s, char32_t& cp) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return cp = c, 1;
  if (c >= 0xC2 && c <= 0xDF && cont(1)) return cp = ((c & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2;
  if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
    cp = ((c & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    return cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    cp = ((c & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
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

// One pass over the request text for what the parser does not check or would only find after
// building the whole document:
//  - a DOCTYPE (SOAP 1.1 forbids one; declared entities would not be expanded);
//  - references to entities that no DTD declares (the parser would keep them as literal text) and
//    character references to characters that XML 1.0 forbids (&#0; would cut a text short);
//  - bytes that are not UTF-8, and characters that XML 1.0 forbids;
//  - more elements, attributes and text nodes than the body's size allows (kBytesPerXmlNode).
// Faults name the element in which the problem lies (the last start tag before it).
std::optional<Fault> scanRaw(std::string_view xml) {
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
    return clientFault("Character " + hexCodePoint(c) + " at offset " + std::to_string(at) + " " + where() +
                       " is not allowed in XML");
  };
  // Checks the character at i; returns its length, or 0 with `fault` set.
  std::optional<Fault> fault;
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
      fault = clientFault("Invalid UTF-8 at offset " + std::to_string(i) + " " + where());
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
          if (ec == std::errc() && isXmlChar(value)) return semi + 1;
          fault = clientFault("Character reference &" + std::string(ref) + "; " + where() +
                              " names a character that XML does not allow");
          return 0;
        }
      }
    }
    fault = clientFault("Malformed XML: undeclared entity or stray '&' at offset " + std::to_string(i) + " " +
                        where());
    return 0;
  };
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
        ++nodes;
        i = skipTo(i + 9, "]]>");
        afterStartTag = false;
      } else if (rest.starts_with("<?")) {
        i = skipTo(i + 2, "?>");
      } else if (rest.starts_with("<!DOCTYPE")) {
        return clientFault("A DOCTYPE is not allowed in a SOAP message");
      } else if (rest.starts_with("</")) {
        i = skipTo(i + 2, ">");
        afterStartTag = false;
      } else {
        // A start tag: its name, its attributes (values checked like text), its end.
        ++nodes;
        std::size_t j = i + 1;
        while (j < xml.size() && !isXmlSpace(xml[j]) && xml[j] != '/' && xml[j] != '>') ++j;
        element = xml.substr(i + 1, j - i - 1);
        if (!checkRange(i + 1, j)) return fault;
        bool selfClosing = false;
        while (j < xml.size() && xml[j] != '>') {
          const char t = xml[j];
          if (t == '"' || t == '\'') {
            ++nodes;  // an attribute
            const std::size_t close = xml.find(t, j + 1);
            const std::size_t stop = close == std::string_view::npos ? xml.size() : close;
            for (std::size_t k = j + 1; k < stop;) {
              std::size_t next = xml[k] == '&' ? checkReference(k) : k + checkChar(k);
              if (next <= k) return fault;
              k = next;
            }
            j = stop + 1;
            continue;
          }
          selfClosing = t == '/';
          std::size_t n = checkChar(j);
          if (n == 0) return fault;
          j += n;
        }
        i = std::min(j + 1, xml.size());
        afterStartTag = !selfClosing;
      }
      if (i == 0) return fault;
      continue;
    }
    if (!isXmlSpace(c) && !inText) {
      inText = true;
      if (!afterStartTag) ++nodes;
    }
    if (c != '&' && plain(i)) {
      ++i;
      continue;
    }
    const std::size_t next = c == '&' ? checkReference(i) : i + checkChar(i);
    if (next <= i) return fault;
    i = next;
  }
  if (nodes > kXmlNodeAllowance + xml.size() / kBytesPerXmlNode)
    return clientFault("The request has " + std::to_string(nodes) + " elements, attributes and texts in " +
                       std::to_string(xml.size()) + " bytes; at most one per " +
                       std::to_string(kBytesPerXmlNode) + " bytes is accepted");
  return std::nullopt;
}

bool deeperThan(const pugi::xml_document& doc, int limit) {
  pugi::xml_node node = doc.first_child();
  int depth = 1;
  while (node) {
    if (depth > limit) return true;
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (!node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == doc) return false;
    }
    node = node.next_sibling();
  }
  return false;
}

std::string_view localName(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefixOf(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace bound to `prefix` at `element` (empty prefix: the default namespace).
std::string_view resolvePrefix(pugi::xml_node element, std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (auto n = element; n && n.type() == pugi::node_element; n = n.parent()) {
    if (auto a = n.attribute(attr.c_str())) return a.value();
  }
  if (prefix.empty()) return {};
  throw clientFault("Malformed XML: namespace prefix '" + std::string(prefix) + "' is not declared");
}

std::string_view namespaceOf(pugi::xml_node element) {
  return resolvePrefix(element, prefixOf(element.name()));
}

bool isEnvelopeElement(pugi::xml_node n, std::string_view name) {
  return n.type() == pugi::node_element && localName(n.name()) == name &&
         namespaceOf(n) == kEnvelopeNamespace;
}

pugi::xml_node firstElement(pugi::xml_node parent) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Operation elements may come in either namespace of the service, or in none.
bool isServiceElement(pugi::xml_node n, std::string_view name) {
  if (n.type() != pugi::node_element || localName(n.name()) != name) return false;
  auto ns = namespaceOf(n);
  return ns.empty() || ns == kInterfaceNamespace || ns == kTypesNamespace;
}

void checkHeader(pugi::xml_node header) {
  for (auto entry : header.children()) {
    if (entry.type() != pugi::node_element) continue;
    for (auto a : entry.attributes()) {
      if (localName(a.name()) != "mustUnderstand" || prefixOf(a.name()).empty()) continue;
      if (resolvePrefix(entry, prefixOf(a.name())) == kEnvelopeNamespace &&
          std::string_view(a.value()) == "1")
        throw Fault{"soap:MustUnderstand",
                    "Header element '" + std::string(localName(entry.name())) + "' is not understood"};
    }
  }
}

std::string_view stripAction(std::string_view action) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!action.empty() && isBlank(action.front())) action.remove_prefix(1);
  while (!action.empty() && isBlank(action.back())) action.remove_suffix(1);
  if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
    action = action.substr(1, action.size() - 2);
  return action;
}

const MethodInfo* operationForAction(std::string_view action) {
  for (const auto& op : kMethods)
    if (op.soapAction == action) return &op;
  return nullptr;
}

const MethodInfo* operationForElement(pugi::xml_node element) {
  for (const auto& op : kMethods)
    if (isServiceElement(element, op.requestElement) || isServiceElement(element, op.name)) return &op;
  return nullptr;
}

// The element the operation reads: its request element, directly in the Body or wrapped in an
// element named after the operation.
pugi::xml_node requestElementOf(const MethodInfo& op, pugi::xml_node bodyElement) {
  if (isServiceElement(bodyElement, op.requestElement)) return bodyElement;
  if (op.name != op.requestElement && isServiceElement(bodyElement, op.name)) {
    auto inner = firstElement(bodyElement);
    if (isServiceElement(inner, op.requestElement)) return inner;
  }
  throw clientFault("Operation " + std::string(op.name) + " expects the body element " +
                    std::string(op.requestElement) + ", not " + std::string(localName(bodyElement.name())));
}

// The text of the first child element named `name` (any namespace).
std::string childText(pugi::xml_node parent, std::string_view name) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c.text().as_string();
  return {};
}

// The envelope's request element and its operation; fills the operation's name in `out`, so that a
// fault still names it.
struct Chosen {
  const MethodInfo* op = nullptr;
  pugi::xml_node request;
};

Chosen chooseOperation(std::string_view soapAction, pugi::xml_document& doc, SoapAnswer& out) {
  auto envelope = doc.document_element();
  if (localName(envelope.name()) != "Envelope") throw clientFault("Not a SOAP envelope");
  if (auto ns = namespaceOf(envelope); ns != kEnvelopeNamespace) {
    throw Fault{"soap:VersionMismatch", ns == kSoap12EnvelopeNamespace
                                            ? "SOAP 1.2 is not supported; send a SOAP 1.1 envelope"
                                            : "Unknown envelope namespace '" + std::string(ns) + "'"};
  }
  pugi::xml_node body;
  for (auto child : envelope.children()) {
    if (isEnvelopeElement(child, "Header")) checkHeader(child);
    if (isEnvelopeElement(child, "Body")) {
      body = child;
      break;
    }
  }
  if (!body) throw clientFault("The SOAP envelope has no Body");
  auto bodyElement = firstElement(body);
  if (!bodyElement) throw clientFault("The SOAP Body is empty");

  const MethodInfo* op = nullptr;
  if (auto action = stripAction(soapAction); !action.empty()) {
    op = operationForAction(action);
    if (!op) throw clientFault("Unknown SOAPAction '" + std::string(action) + "'");
  } else {
    op = operationForElement(bodyElement);
    if (!op) throw clientFault("Unknown operation '" + std::string(localName(bodyElement.name())) + "'");
  }
  auto request = requestElementOf(*op, bodyElement);
  out.operation = op->name;
  return {op, request};
}

// Runs the chosen operation; fills the request's actionCode and webServiceReqId and the answer's result
// in `out`.
void runOperation(const Chosen& c, std::size_t bodyBytes, const RequestRead& requestRead, IDraveltoWS& intf,
                  SoapAnswer& out) {
  pugi::xml_document answer;
  pugi::xml_node answerBody = newEnvelope(answer);
  switch (c.op->id) {
    case MethodId::osImpExpInterface: {
      out.actionCode = childText(c.request, "actionCode");
      out.requestId = childText(c.request, "webServiceReqId");
      intf.osImpExpInterface(c.request, bodyBytes, requestRead)(answerBody);
      out.result = childText(firstElement(answerBody), "result");
      break;
    }
    case MethodId::ServiceTest: {
      std::string code = intf.ServiceTest();
      auto element = answerBody.append_child(("tns:" + std::string(c.op->responseElement)).c_str());
      element.append_attribute("xmlns:tns") = std::string(c.op->responseNamespace).c_str();
      element.append_child("return").text() = code.c_str();
      out.result = code == "00" ? "OK" : "ER";
      break;
    }
  }
  out.status = 200;
  out.body = save(answer);
}

}  // namespace

// Fault texts quote what the client sent (a SOAPAction, an element name): anything that is not
// UTF-8 or not an XML character becomes U+FFFD, so that the fault stays well-formed UTF-8 XML.
static std::string xmlSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = utf8Sequence(text.substr(i), c);
    if (n == 0 || !isXmlChar(c)) {
      out += "\xEF\xBF\xBD";
      i += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string faultEnvelope(std::string_view faultcode, std::string_view faultstring) {
  const std::string safe = xmlSafe(faultstring);
  faultstring = safe;
  pugi::xml_document doc;
  auto fault = newEnvelope(doc).append_child("soap:Fault");
  fault.append_child("faultcode").text() = std::string(faultcode).c_str();
  fault.append_child("faultstring").text() = std::string(faultstring).c_str();
  return save(doc);
}

namespace {

SoapAnswer faultFor(std::exception_ptr e, SoapAnswer out) {
  auto fault = [&out](std::string_view code, std::string_view text) {
    out.status = 500;
    out.body = faultEnvelope(code, text);
    out.result.clear();
    return std::move(out);
  };
  try {
    std::rethrow_exception(e);
  } catch (const Fault& f) {
    return fault(f.code, f.text);
  } catch (const msg::ReadError& e) {
    return fault("soap:Client", e.what());
  } catch (const ClientFault& e) {
    return fault("soap:Client", e.what());
  } catch (const std::exception& e) {
    return fault("soap:Server", e.what());
  } catch (...) {
    return fault("soap:Server", "Unknown error");
  }
}

}  // namespace

struct SoapCall::Parsed {
  std::string buffer;  // the body as UTF-8, parsed in place: the document's texts live in it
  pugi::xml_document doc;
  Chosen chosen;
  std::size_t bodyBytes = 0;
  SoapAnswer labels;  // the operation's name
};

SoapCall::SoapCall(std::string_view soapAction, std::string body) : parsed_(std::make_unique<Parsed>()) {
  try {
    const std::size_t bodyBytes = body.size();
    std::string converted;
    const bool wasUtf8 = asUtf8(body, converted).data() == body.data();
    std::string& xml = parsed_->buffer = wasUtf8 ? std::move(body) : std::move(converted);
    if (auto refused = scanRaw(xml)) throw *refused;
    pugi::xml_document& doc = parsed_->doc;
    // Text that is an element's first child is kept in the element itself: one node fewer per value.
    auto parsed = doc.load_buffer_inplace(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_embed_pcdata,
        pugi::encoding_utf8);
    if (!parsed) {
      throw clientFault("Malformed XML: " + std::string(parsed.description()) + " at offset " +
                        std::to_string(parsed.offset));
    }
    for (auto n : doc.children())
      if (n.type() == pugi::node_doctype) throw clientFault("A DOCTYPE is not allowed in a SOAP message");
    if (deeperThan(doc, kMaxXmlDepth))
      throw clientFault("XML nesting is deeper than " + std::to_string(kMaxXmlDepth) + " levels");
    if (!doc.document_element()) throw clientFault("Malformed XML: no root element");
    parsed_->chosen = chooseOperation(soapAction, doc, parsed_->labels);
    parsed_->bodyBytes = bodyBytes;
  } catch (...) {
    refusal_ = faultFor(std::current_exception(), std::move(parsed_->labels));
    parsed_.reset();
  }
}

SoapCall SoapCall::refused(SoapAnswer answer) {
  SoapCall c;
  c.refusal_ = std::move(answer);
  return c;
}

SoapCall::SoapCall(SoapCall&&) noexcept = default;
SoapCall& SoapCall::operator=(SoapCall&&) noexcept = default;
SoapCall::~SoapCall() = default;

SoapAnswer SoapCall::answer(IDraveltoWS& intf) {
  if (refusal_) return std::move(*refusal_);
  SoapAnswer out = std::move(parsed_->labels);
  try {
    Parsed& p = *parsed_;
    const RequestRead requestRead = [&p] {
      p.doc.reset();
      std::string().swap(p.buffer);  // assigning an empty string would keep the capacity
    };
    runOperation(p.chosen, p.bodyBytes, requestRead, intf, out);
  } catch (...) {
    out = faultFor(std::current_exception(), std::move(out));
  }
  parsed_.reset();
  return out;
}

SoapAnswer dispatchSoap(std::string_view soapAction, std::string_view body, IDraveltoWS& intf) {
  return SoapCall(soapAction, std::string(body)).answer(intf);
}

}  // namespace drv::soap
