// What the endpoint publishes besides SOAP answers: the WSDL of `IDraveltoWS`, the list of
// interfaces under "/wsdl" and the service-information page.
#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace drv::soap {

// Appends the message types (complex types and the global elements "ImpExpInterface" and
// "ImpExpInterface_Res") to an xs:schema element whose targetNamespace is the types namespace.
using SchemaTypesWriter = void (*)(pugi::xml_node schema);

// The host and port for the WSDL's https location, from the request's Host header. Only
// host[:port] is taken (a DNS name, an IPv4 address or a bracketed IPv6 address; port 1-65535);
// anything else gives "localhost:<listenPort>".
std::string endpointAuthority(std::string_view hostHeader, unsigned short listenPort);

// The WSDL 1.1 document (WS-I Basic Profile: document/literal, one element part per message)
// with the endpoint "https://<authority>/soap/IDraveltoWS".
std::string wsdlDocument(std::string_view authority, SchemaTypesWriter appendTypes);

// HTML: the interface with its operations and the link to its WSDL.
std::string serviceInfoPage();
// HTML: the registered interfaces with links to their WSDL.
std::string wsdlListPage();

}  // namespace drv::soap
