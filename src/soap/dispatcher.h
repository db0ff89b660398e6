// The SOAP 1.1 dispatcher: one request envelope in, one answer envelope (or fault) out.
// Pure: no sockets, no threads of its own; it blocks for as long as the operation runs.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "soap/request_text.h"

namespace drv::soap {

class IDraveltoWS;

// Nesting deeper than this (elements and text, counted from the envelope) is refused with a fault.
inline constexpr int kMaxXmlDepth = 64;

struct SoapAnswer {
  unsigned status = 200;  // 200 for an answer, 500 for a fault
  std::string body;       // a complete SOAP 1.1 envelope, UTF-8
  // For monitoring: the operation reached (empty when the envelope was refused before), the
  // request's actionCode (osImpExpInterface) and the answer's result ("OK", "ER"; empty for a fault).
  std::string operation, actionCode, result;
  std::string requestId;  // the request's webServiceReqId (osImpExpInterface)
};

// `soapAction` is the SOAPAction header as received (quotes allowed; empty when absent).
// The operation is chosen by SOAPAction, or by the body element when SOAPAction is empty.
// UTF-16 and declared ISO-8859-1 requests are converted to UTF-8 first; bytes that are not UTF-8, and
// characters or character references that XML 1.0 forbids, are refused naming the element.
// Every failure becomes a fault: malformed XML, a DOCTYPE, undeclared entities, nesting deeper than
// kMaxXmlDepth, a broken envelope, an unknown operation (soap:Client; a foreign envelope namespace is
// soap:VersionMismatch, a mustUnderstand header soap:MustUnderstand), a ClientFault or a
// msg::ReadError from the operation (soap:Client, naming the element), any other exception
// (soap:Server with the exception's message).
SoapAnswer dispatchSoap(std::string_view soapAction, std::string_view body, IDraveltoWS& intf);

// dispatchSoap in two steps: reading the request up to its operation, which never blocks, and
// answering it. A request refused in the first step has its fault at once.
class SoapCall {
 public:
  // Everything dispatchSoap does before the operation runs: the checks, the parse, the envelope and
  // the choice of the operation. The body is parsed in place and kept until the operation has read
  // its request.
  SoapCall(std::string_view soapAction, std::string body);
  // A call refused before it was read, with this answer.
  static SoapCall refused(SoapAnswer answer);
  SoapCall(SoapCall&&) noexcept;
  SoapCall& operator=(SoapCall&&) noexcept;
  ~SoapCall();

  bool isRefused() const { return refusal_.has_value(); }
  // The fault of a refused call, or the operation's answer (the operation runs here, once).
  SoapAnswer answer(IDraveltoWS& intf);

 private:
  SoapCall() = default;
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
  std::optional<SoapAnswer> refusal_;
};

// A fault envelope, for callers that refuse a request before dispatching it.
std::string faultEnvelope(std::string_view faultcode, std::string_view faultstring);

}  // namespace drv::soap
