/*
 * Turns one SOAP 1.1 request into one answer envelope in two stages. The SoapCall constructor
 * converts the body to UTF-8, parses it in place and settles the operation and its request
 * element; answer() then runs the operation and serializes what it wrote. Helpers refuse a request
 * by throwing, and both stages hand what they catch to faultFor, which makes it a status 500
 * envelope. Between the stages Parsed holds the text, the document and a node handle into it, so
 * it must live until the operation has read its request.
 */
#include "soap/dispatcher.h"

#include <exception>
#include <optional>
#include <string>

#include <pugixml.hpp>

#include "messages/xml_text.h"
#include "soap/binding.h"
#include "soap/idraveltows.h"
#include "soap/request_text.h"

namespace drv::soap {
namespace {

// Recognized only to word the refusal more precisely; such an envelope is a VersionMismatch either
// way.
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

// Walks by child, sibling and parent links instead of recursion, so deep input costs no call
// stack. The root element is level 1: with limit 2, the c of a/b/c is level 3 and gives true.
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
      // Back at the document, everything has been visited. Without this return the climb would go
      // on from an empty node and not end.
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

// "soap:Body" gives "soap"; "Body" gives an empty view, which resolvePrefix takes as the default
// namespace.
std::string_view prefixOf(std::string_view qname) {
  size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// The namespace bound to `prefix` at `element` (empty prefix: the default namespace).
std::string_view resolvePrefix(pugi::xml_node element, std::string_view prefix) {
  // This prefix is bound by the XML namespaces standard and needs no declaration.
  if (prefix == "xml") return kXmlNamespace;
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  // The innermost declaration wins, so the search goes outward from the element. An xmlns="" found
  // on the way returns an empty name and thereby cancels an outer default.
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

// Skips comments and text between elements. Gives an empty node when there is no element, which
// isServiceElement then rejects.
pugi::xml_node firstElement(pugi::xml_node parent) {
  for (auto c : parent.children())
    if (c.type() == pugi::node_element) return c;
  return {};
}

// Operation elements may come in either namespace of the service, or in none.
bool isServiceElement(pugi::xml_node n, std::string_view name) {
  // The name is compared first, so an undeclared prefix raises its fault only on an element whose
  // local name matches.
  if (n.type() != pugi::node_element || localName(n.name()) != name) return false;
  auto ns = namespaceOf(n);
  return ns.empty() || ns == kInterfaceNamespace || ns == kTypesNamespace;
}

// No header entry is understood here, so one marked mustUnderstand="1" in the envelope namespace
// refuses the whole call; unmarked entries are ignored.
void checkHeader(pugi::xml_node header) {
  for (auto entry : header.children()) {
    if (entry.type() != pugi::node_element) continue;
    for (auto a : entry.attributes()) {
      // An attribute without a prefix is in no namespace. It has to be skipped here, because
      // resolvePrefix would look up the default namespace for an empty prefix.
      if (localName(a.name()) != "mustUnderstand" || prefixOf(a.name()).empty()) continue;
      if (resolvePrefix(entry, prefixOf(a.name())) == kEnvelopeNamespace &&
          std::string_view(a.value()) == "1")
        throw Fault{"soap:MustUnderstand",
                    "Header element '" + std::string(localName(entry.name())) + "' is not understood"};
    }
  }
}

// Removes outer blanks, then one pair of quotes. A value of just two quotes becomes empty, so
// chooseOperation falls back to the body element.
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

// Accepts the bare request element as well as the wrapper named after the operation; the first
// match in table order wins.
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
  // Also reached when SOAPAction names one operation and the body holds another: the body does not
  // override the header.
  throw clientFault("Operation " + std::string(op.name) + " expects the body element " +
                    std::string(op.requestElement) + ", not " + std::string(localName(bodyElement.name())));
}

// The text of the first child element named `name` (any namespace).
std::string childText(pugi::xml_node parent, std::string_view name) {
  // Looks at direct children only. A missing element and an empty one both give an empty string.
  for (auto c : parent.children())
    if (c.type() == pugi::node_element && localName(c.name()) == name) return c.text().as_string();
  return {};
}

// The envelope's request element and its operation; fills the operation's name in `out`, so that a
// fault still names it.
struct Chosen {
  const MethodInfo* op = nullptr;
  // A handle into the parsed document, invalid once that document is reset.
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
  // Header entries are checked before an operation is chosen, so a MustUnderstand fault carries no
  // operation name. The loop ends at the first Body.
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
  // Set last: a refusal above leaves the name empty, while a failure inside the operation still
  // reports it.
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
      // Both labels are copied out before the operation starts, since it may free the request
      // document through requestRead.
      out.actionCode = childText(c.request, "actionCode");
      out.requestId = childText(c.request, "webServiceReqId");
      // Two calls in one line: the first reads the request and returns a writer, the second lets
      // that writer fill the Body. The request may already be freed when the writer runs.
      intf.osImpExpInterface(c.request, bodyBytes, requestRead)(answerBody);
      out.result = childText(firstElement(answerBody), "result");
      break;
    }
    case MethodId::ServiceTest: {
      std::string code = intf.ServiceTest();
      auto element = answerBody.append_child(("tns:" + std::string(c.op->responseElement)).c_str());
      element.append_attribute("xmlns:tns") = std::string(c.op->responseNamespace).c_str();
      // Without a prefix and with no default namespace declared, this child is in no namespace,
      // unlike its tns parent.
      element.append_child("return").text() = code.c_str();
      out.result = code == "00" ? "OK" : "ER";
      break;
    }
  }
  out.status = 200;
  out.body = save(answer);
}

}  // namespace

std::string faultEnvelope(std::string_view faultcode, std::string_view faultstring) {
  // Fault texts can echo names and values from the request, so they pass through xmlSafe first.
  // The local string owns what faultstring refers to from here on.
  const std::string safe = xmlSafe(faultstring);
  faultstring = safe;
  pugi::xml_document doc;
  auto fault = newEnvelope(doc).append_child("soap:Fault");
  fault.append_child("faultcode").text() = std::string(faultcode).c_str();
  fault.append_child("faultstring").text() = std::string(faultstring).c_str();
  return save(doc);
}

namespace {

// Serves both stages through one list of handlers. Labels already in `out` survive; status, body
// and result are replaced.
SoapAnswer faultFor(std::exception_ptr e, SoapAnswer out) {
  auto fault = [&out](std::string_view code, std::string_view text) {
    out.status = 500;
    out.body = faultEnvelope(code, text);
    out.result.clear();
    return std::move(out);
  };
  // Specific handlers must come before std::exception: ClientFault derives from it and would
  // otherwise be reported as soap:Server.
  try {
    std::rethrow_exception(e);
  } catch (const Fault& f) {
    return fault(f.code, f.text);
  } catch (const RequestTextError& e) {
    return fault("soap:Client", e.what());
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

// Kept on the heap so that moving a SoapCall leaves the buffer's address unchanged; a short
// string's characters would move with the object and leave the document pointing at the old place.
struct SoapCall::Parsed {
  std::string buffer;  // the body as UTF-8, parsed in place: the document's texts live in it
  // Declared after the buffer, so it is destroyed before the text it points into.
  pugi::xml_document doc;
  Chosen chosen;
  std::size_t bodyBytes = 0;
  SoapAnswer labels;  // the operation's name
};

SoapCall::SoapCall(std::string_view soapAction, std::string body) : parsed_(std::make_unique<Parsed>()) {
  try {
    // The size as received, taken before the move and the conversion: 200 ISO-8859-1 bytes with 10
    // accented letters become 210 in UTF-8, but 200 is passed on.
    const std::size_t bodyBytes = body.size();
    std::string converted;
    // Equal pointers mean the text was already UTF-8 and no copy was made, so the body itself can
    // be moved into the buffer.
    const bool wasUtf8 = asUtf8(body, converted).data() == body.data();
    std::string& xml = parsed_->buffer = wasUtf8 ? std::move(body) : std::move(converted);
    // Has to precede the parse, which overwrites the buffer as it goes.
    if (auto refused = scanRequestText(xml)) throw clientFault(std::move(*refused));
    pugi::xml_document& doc = parsed_->doc;
    // Text that is an element's first child is kept in the element itself: one node fewer per value.
    auto parsed = doc.load_buffer_inplace(
        xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype | pugi::parse_embed_pcdata,
        pugi::encoding_utf8);
    if (!parsed) {
      throw clientFault("Malformed XML: " + std::string(parsed.description()) + " at offset " +
                        std::to_string(parsed.offset));
    }
    // pugixml drops a DOCTYPE silently unless parse_doctype is set; that flag is what makes it
    // visible to this loop.
    for (auto n : doc.children())
      if (n.type() == pugi::node_doctype) throw clientFault("A DOCTYPE is not allowed in a SOAP message");
    if (deeperThan(doc, kMaxXmlDepth))
      throw clientFault("XML nesting is deeper than " + std::to_string(kMaxXmlDepth) + " levels");
    if (!doc.document_element()) throw clientFault("Malformed XML: no root element");
    parsed_->chosen = chooseOperation(soapAction, doc, parsed_->labels);
    parsed_->bodyBytes = bodyBytes;
  } catch (...) {
    // The labels are moved out before Parsed is released. After construction exactly one of
    // parsed_ and refusal_ is set.
    refusal_ = faultFor(std::current_exception(), std::move(parsed_->labels));
    parsed_.reset();
  }
}

SoapCall SoapCall::refused(SoapAnswer answer) {
  SoapCall c;
  c.refusal_ = std::move(answer);
  return c;
}

// Defaulted here, where Parsed is complete, because unique_ptr needs the full type to delete it.
SoapCall::SoapCall(SoapCall&&) noexcept = default;
SoapCall& SoapCall::operator=(SoapCall&&) noexcept = default;
SoapCall::~SoapCall() = default;

// Call it once: it moves the refusal out, or consumes and releases the parsed request.
SoapAnswer SoapCall::answer(IDraveltoWS& intf) {
  if (refusal_) return std::move(*refusal_);
  SoapAnswer out = std::move(parsed_->labels);
  try {
    Parsed& p = *parsed_;
    const RequestRead requestRead = [&p] {
      // The document goes first, as its nodes point into the buffer. The lambda refers to Parsed
      // and must not be called after answer() returns.
      p.doc.reset();
      std::string().swap(p.buffer);  // assigning an empty string would keep the capacity
    };
    runOperation(p.chosen, p.bodyBytes, requestRead, intf, out);
  } catch (...) {
    out = faultFor(std::current_exception(), std::move(out));
  }
  // Releases the request also when the operation failed or did not call requestRead.
  parsed_.reset();
  return out;
}

SoapAnswer dispatchSoap(std::string_view soapAction, std::string_view body, IDraveltoWS& intf) {
  // Copies the body because the in-place parse needs a buffer it may modify.
  return SoapCall(soapAction, std::string(body)).answer(intf);
}

}  // namespace drv::soap
