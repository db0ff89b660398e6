// Names of the SOAP interface `IDraveltoWS` as clients see them: namespaces, SOAPActions, paths,
// WSDL names and the operations table that the dispatcher, the WSDL and the information page share.
#pragma once

#include <array>
#include <string_view>

#include "messages/DraveltoWSIntf.h"

namespace drv::soap {

inline constexpr std::string_view kInterfaceName = "IDraveltoWS";
// "urn:" + unit name + "-" + interface name.
inline constexpr std::string_view kInterfaceNamespace = msg::kInterfaceNamespace;
inline constexpr std::string_view kTypesNamespace = msg::kTypesNamespace;

inline constexpr std::string_view kSoapPath = "/soap/IDraveltoWS";
inline constexpr std::string_view kWsdlPath = "/wsdl/IDraveltoWS";

inline constexpr std::string_view kPortTypeName = "IDraveltoWS";
inline constexpr std::string_view kBindingName = "IDraveltoWSbinding";
inline constexpr std::string_view kServiceName = "IDraveltoWSservice";
inline constexpr std::string_view kPortName = "IDraveltoWSPort";

inline constexpr std::string_view kEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";

enum class MethodId { osImpExpInterface, ServiceTest };

// One row per operation, in WSDL order. Document/literal: each operation has its own body element.
struct MethodInfo {
  MethodId id;
  std::string_view name;
  std::string_view soapAction;         // namespace + "#" + name
  std::string_view requestElement;     // the body element of the request
  std::string_view requestNamespace;   // namespace of requestElement in the WSDL
  std::string_view responseElement;    // the body element of the answer
  std::string_view responseNamespace;  // namespace of responseElement
};

inline constexpr std::array<MethodInfo, 2> kMethods{{
    {MethodId::osImpExpInterface, "osImpExpInterface", "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface",
     "ImpExpInterface", kTypesNamespace, "ImpExpInterface_Res", kTypesNamespace},
    {MethodId::ServiceTest, "ServiceTest", "urn:DraveltoWSIntf-IDraveltoWS#ServiceTest", "ServiceTest",
     kInterfaceNamespace, "ServiceTestResponse", kInterfaceNamespace},
}};

}  // namespace drv::soap
