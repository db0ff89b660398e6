#include "soap/typed_draveltows.h"

#include <memory>

#include <pugixml.hpp>

namespace drv::soap {

AnswerWriter TypedDraveltoWS::osImpExpInterface(const pugi::xml_node& request, std::size_t bodyBytes) {
  const std::size_t budget = kObjectAllowance + kObjectBytesPerBodyByte * bodyBytes;
  auto answer =
      std::make_shared<msg::ImpExpInterface_Res>(impExp_(msg::readImpExpInterface(request, budget)));
  return [answer](pugi::xml_node body) { msg::writeImpExpInterfaceRes(body, *answer); };
}

}  // namespace drv::soap
