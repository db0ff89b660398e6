// The interface over the message types: reads the "ImpExpInterface" element into a request object,
// hands it to the service and writes the service's answer as "ImpExpInterface_Res".
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "messages/DraveltoWSIntf.h"
#include "soap/idraveltows.h"

namespace drv::soap {

// The objects a request may make: kObjectAllowance, and kObjectBytesPerBodyByte more per byte of its
// body. The allowance takes a job order of 10,000 bare lines (an entry of a line list is ~1.8 KB of
// objects against ~110 bytes of XML); the objects are made on the call's own thread, so at most
// ListenerConfig::maxCalls requests hold them at once.
inline constexpr std::size_t kObjectBytesPerBodyByte = 4;
inline constexpr std::size_t kObjectAllowance = std::size_t{32} << 20;

class TypedDraveltoWS : public IDraveltoWS {
 public:
  // Both are called once per SOAP call, from up to ListenerConfig::maxCalls threads at once.
  using ImpExpFunction = std::function<msg::ImpExpInterface_Res(const msg::ImpExpInterface&)>;
  using ServiceTestFunction = std::function<std::string()>;

  TypedDraveltoWS(ImpExpFunction impExp, ServiceTestFunction serviceTest)
      : impExp_(std::move(impExp)), serviceTest_(std::move(serviceTest)) {}

  // A request element that cannot be read throws msg::ReadError (a soap:Client fault naming it), as
  // does a request whose objects would take more than kObjectBytesPerBodyByte per byte of its body
  // beyond kObjectAllowance.
  AnswerWriter osImpExpInterface(const pugi::xml_node& request, std::size_t bodyBytes,
                                 const RequestRead& requestRead) override;
  std::string ServiceTest() override { return serviceTest_(); }

 private:
  ImpExpFunction impExp_;
  ServiceTestFunction serviceTest_;
};

}  // namespace drv::soap
