#include "soap/typed_draveltows.h"

#include <memory>

#include <pugixml.hpp>

namespace drv::soap {

AnswerWriter TypedDraveltoWS::osImpExpInterface(const pugi::xml_node& request) {
  auto answer = std::make_shared<msg::ImpExpInterface_Res>(impExp_(msg::readImpExpInterface(request)));
  return [answer](pugi::xml_node body) { msg::writeImpExpInterfaceRes(body, *answer); };
}

}  // namespace drv::soap
