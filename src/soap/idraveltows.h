// The seam between the SOAP endpoint and the service: the two operations of `IDraveltoWS` at the
// level of XML elements. The endpoint owns envelopes, faults and the HTTP side; an IDraveltoWS
// implementation owns reading the request element, the work and writing the answer element.
#pragma once

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace drv::soap {

// Thrown by an operation when the request itself is at fault (an element that cannot be read).
// Answered as a SOAP fault with faultcode soap:Client and what() as the fault string. Any other
// exception that escapes an operation becomes a soap:Server fault carrying its message.
class ClientFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Frees the request's parsed body; see IDraveltoWS::osImpExpInterface.
using RequestRead = std::function<void()>;

// Writes an answer element into the SOAP Body it is given. Called at most once, on the calling thread.
using AnswerWriter = std::function<void(pugi::xml_node body)>;

// Thread-safety: the endpoint calls both methods from up to ListenerConfig::maxCalls threads at once;
// every call is independent (one service object per call).
class IDraveltoWS {
 public:
  virtual ~IDraveltoWS() = default;

  // `request` is the "ImpExpInterface" element of the SOAP body (also when the client wrapped it in
  // an "osImpExpInterface" element); `bodyBytes` the size of the body it came in, which bounds the
  // memory that reading it may take. Once the request has been read, the implementation calls
  // `requestRead` (at most once): the endpoint then frees the parsed body, and `request` must not be
  // used any more. Returns the writer of the "ImpExpInterface_Res" answer element.
  virtual AnswerWriter osImpExpInterface(const pugi::xml_node& request, std::size_t bodyBytes,
                                         const RequestRead& requestRead) = 0;

  // Returns the result code ("00", "10", "11").
  virtual std::string ServiceTest() = 0;
};

}  // namespace drv::soap
