// The interface over the message types: reads the "ImpExpInterface" element into a request object,
// hands it to the service and writes the service's answer as "ImpExpInterface_Res".
#pragma once

#include <functional>
#include <string>

#include "messages/DraveltoWSIntf.h"
#include "soap/idraveltows.h"

namespace drv::soap {

class TypedDraveltoWS : public IDraveltoWS {
 public:
  // Both are called once per SOAP call, from up to ListenerConfig::maxCalls threads at once.
  using ImpExpFunction = std::function<msg::ImpExpInterface_Res(const msg::ImpExpInterface&)>;
  using ServiceTestFunction = std::function<std::string()>;

  TypedDraveltoWS(ImpExpFunction impExp, ServiceTestFunction serviceTest)
      : impExp_(std::move(impExp)), serviceTest_(std::move(serviceTest)) {}

  // A request element that cannot be read throws msg::ReadError (a soap:Client fault naming it).
  AnswerWriter osImpExpInterface(const pugi::xml_node& request) override;
  std::string ServiceTest() override { return serviceTest_(); }

 private:
  ImpExpFunction impExp_;
  ServiceTestFunction serviceTest_;
};

}  // namespace drv::soap
