/*
 * Generates the WSDL document and the small HTML pages that lead to it. Messages, port type,
 * binding and information page each loop over kMethods, so an operation added to that table
 * appears in all of them. The WSDL's parts refer to each other by name only, so a definition and
 * its references must come from the same constant or helper; a mismatch would show only when a
 * client reads the document. endpointAuthority checks the Host header before it becomes part of
 * the published service address.
 */
#include "soap/wsdl.h"

#include "messages/xml_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "soap/binding.h"

namespace drv::soap {
namespace {

// The four URIs are identifiers set by the standards. Clients compare them character by character,
// so they stay as they are, "http:" included.
constexpr const char* kWsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
constexpr const char* kWsdlSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
constexpr const char* kXsdNamespace = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kHttpTransport = "http://schemas.xmlsoap.org/soap/http";
// Declared once on the root element and used by elementPrefixFor(); both take it from here.
constexpr const char* kTypesPrefix = "ns1";
// The longest host name that DNS allows in text form.
constexpr size_t kMaxHostLength = 253;

// The pugixml calls below take null-terminated text, which a string_view does not promise. pugixml
// copies the value, so a temporary string is enough.
std::string str(std::string_view s) {
  return std::string(s);
}

// Checks length and characters, not whether the host exists. The accepted characters include no
// slash, quote, space or '@', so a host from the header cannot add a path or user part to the
// address.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  if (host.front() == '[') {
    // Four characters is the length of "[::]", the shortest IPv6 form.
    if (host.size() < 4 || host.back() != ']') return false;
    auto inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
  }
  if (host.front() == '-' || host.front() == '.') return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '.'; });
}

// Five digits at most keep the value below 100,000, so it cannot overflow. "80a" fails because
// parsing stops before the end; "0" and "70000" fail the range.
bool validPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return ec == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// "ns:name" for a QName in the WSDL.
std::string qname(std::string_view prefix, std::string_view name) {
  return str(prefix) + ":" + str(name);
}

// Used for the message definitions and for the port type's references to them, which keeps the two
// equal: "ServiceTest" and "Request" give "ServiceTestRequest".
std::string messageName(const MethodInfo& op, std::string_view direction) {
  return str(op.name) + str(direction);
}

// Every namespace other than kTypesNamespace is taken for the interface's own, so an element from
// a third namespace would need a prefix declared and chosen here.
std::string elementPrefixFor(std::string_view ns) {
  return ns == kTypesNamespace ? kTypesPrefix : "tns";
}

// Title and content go in unescaped, so callers must pass finished HTML.
std::string page(std::string_view title, const std::string& content) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + str(title) +
         "</title></head><body>\n" + content + "</body></html>\n";
}

}  // namespace

std::string endpointAuthority(std::string_view hostHeader, unsigned short listenPort) {
  // Used whenever the header is empty or malformed, so the WSDL still names an address with the
  // listener's port.
  auto fallback = "localhost:" + std::to_string(listenPort);
  std::string_view host = hostHeader;
  std::optional<std::string_view> port;
  // A bracketed IPv6 address has colons of its own; the port follows the closing bracket.
  size_t hostEnd = hostHeader.starts_with('[') ? hostHeader.find(']') : hostHeader.find(':');
  // Moves past the bracket: in "[::1]:8443" it is at 4, so hostEnd becomes 5, the host "[::1]" and
  // the port "8443". Without a closing bracket the whole header is the host, which validHost()
  // refuses.
  if (hostEnd != std::string_view::npos && hostHeader.starts_with('[')) ++hostEnd;
  if (hostEnd != std::string_view::npos && hostEnd < hostHeader.size()) {
    host = hostHeader.substr(0, hostEnd);
    // Only a bracketed host can fail here, as in "[::1]x"; otherwise hostEnd was found at a colon.
    if (hostHeader[hostEnd] != ':') return fallback;
    port = hostHeader.substr(hostEnd + 1);
  }
  // "localhost:" has a port that is present but empty, so it falls back; "localhost" has none and
  // is accepted.
  if (!validHost(host) || (port && !validPort(*port))) return fallback;
  // Returned as sent, so a client that left out the port gets an address without one.
  return str(hostHeader);
}

std::string wsdlDocument(std::string_view authority, SchemaTypesWriter appendTypes) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";

  auto defs = doc.append_child("definitions");
  defs.append_attribute("xmlns") = kWsdlNamespace;
  defs.append_attribute("xmlns:xs") = kXsdNamespace;
  defs.append_attribute("xmlns:soap") = kWsdlSoapNamespace;
  defs.append_attribute("xmlns:tns") = str(kInterfaceNamespace).c_str();
  defs.append_attribute((std::string("xmlns:") + kTypesPrefix).c_str()) = str(kTypesNamespace).c_str();
  defs.append_attribute("name") = str(kServiceName).c_str();
  defs.append_attribute("targetNamespace") = str(kInterfaceNamespace).c_str();

  auto types = defs.append_child("types");
  auto messageTypes = types.append_child("xs:schema");
  messageTypes.append_attribute("targetNamespace") = str(kTypesNamespace).c_str();
  messageTypes.append_attribute("elementFormDefault") = "unqualified";
  // The writer supplied by the caller fills this schema; the elements that kMethods places in
  // kTypesNamespace must be among what it adds.
  appendTypes(messageTypes);

  // ServiceTest has no message type of its own: its two elements live in the interface namespace.
  auto operationTypes = types.append_child("xs:schema");
  operationTypes.append_attribute("targetNamespace") = str(kInterfaceNamespace).c_str();
  operationTypes.append_attribute("elementFormDefault") = "unqualified";
  {
    auto request = operationTypes.append_child("xs:element");
    request.append_attribute("name") = "ServiceTest";
    // An empty sequence: the operation takes no arguments, but its element must still be declared
    // for the message to refer to.
    request.append_child("xs:complexType").append_child("xs:sequence");
    auto response = operationTypes.append_child("xs:element");
    response.append_attribute("name") = "ServiceTestResponse";
    auto ret = response.append_child("xs:complexType").append_child("xs:sequence").append_child("xs:element");
    ret.append_attribute("name") = "return";
    ret.append_attribute("type") = "xs:string";
  }

  // Two messages per operation, each with one part that points to a schema element, as the
  // document style requires.
  for (const auto& op : kMethods) {
    struct Direction {
      const char* suffix;
      std::string_view element, ns;
    };
    for (auto [suffix, element, ns] : {Direction{"Request", op.requestElement, op.requestNamespace},
                                       Direction{"Response", op.responseElement, op.responseNamespace}}) {
      auto message = defs.append_child("message");
      message.append_attribute("name") = messageName(op, suffix).c_str();
      auto part = message.append_child("part");
      part.append_attribute("name") = "parameters";
      part.append_attribute("element") = qname(elementPrefixFor(ns), element).c_str();
    }
  }

  auto portType = defs.append_child("portType");
  portType.append_attribute("name") = str(kPortTypeName).c_str();
  for (const auto& op : kMethods) {
    auto operation = portType.append_child("operation");
    operation.append_attribute("name") = str(op.name).c_str();
    // In WSDL 1.1 input before output means request and response; the reverse order would describe
    // a call started by the server.
    operation.append_child("input").append_attribute("message") =
        qname("tns", messageName(op, "Request")).c_str();
    operation.append_child("output").append_attribute("message") =
        qname("tns", messageName(op, "Response")).c_str();
  }

  auto binding = defs.append_child("binding");
  binding.append_attribute("name") = str(kBindingName).c_str();
  binding.append_attribute("type") = qname("tns", kPortTypeName).c_str();
  auto soapBinding = binding.append_child("soap:binding");
  soapBinding.append_attribute("style") = "document";
  soapBinding.append_attribute("transport") = kHttpTransport;
  // The operation names must equal those of the port type, because a client pairs them by name to
  // find the soapAction.
  for (const auto& op : kMethods) {
    auto operation = binding.append_child("operation");
    operation.append_attribute("name") = str(op.name).c_str();
    auto soapOperation = operation.append_child("soap:operation");
    soapOperation.append_attribute("soapAction") = str(op.soapAction).c_str();
    soapOperation.append_attribute("style") = "document";
    // "literal" means the SOAP body holds the schema's element as it is, without encoding rules.
    for (const char* direction : {"input", "output"})
      operation.append_child(direction).append_child("soap:body").append_attribute("use") = "literal";
  }

  auto service = defs.append_child("service");
  service.append_attribute("name") = str(kServiceName).c_str();
  auto port = service.append_child("port");
  port.append_attribute("name") = str(kPortName).c_str();
  port.append_attribute("binding") = qname("tns", kBindingName).c_str();
  port.append_child("soap:address").append_attribute("location") =
      ("https://" + str(authority) + str(kSoapPath)).c_str();

  return msg::toXmlText(doc, "  ", pugi::format_default);
}

std::string serviceInfoPage() {
  std::string content = "<h1>DraveltoWS</h1>\n<h2>" + str(kInterfaceName) + "</h2>\n<ul>\n";
  for (const auto& op : kMethods) content += "<li>" + str(op.name) + "</li>\n";
  // kWsdlPath has to remain the path at which TWebModule1 serves the document; that class builds
  // it separately from "/wsdl/" and kInterfaceName.
  content += "</ul>\n<p><a href=\"" + str(kWsdlPath) + "\">WSDL</a></p>\n";
  return page("DraveltoWS", content);
}

std::string wsdlListPage() {
  return page("DraveltoWS WSDL", "<h1>WSDL</h1>\n<ul>\n<li><a href=\"" + str(kWsdlPath) + "\">" +
                                     str(kInterfaceName) + "</a></li>\n</ul>\n");
}

}  // namespace drv::soap
