/*
 * Runs the operation before returning, so only writing its answer is left to the returned writer.
 */
#include "soap/message_operations.h"

#include <memory>

#include <pugixml.hpp>

namespace drv::soap {

AnswerWriter MessageOperations::osImpExpInterface(const pugi::xml_node& request) {
  auto answer = std::make_shared<msg::ImpExpInterface_Res>(impExp_(msg::readImpExpInterface(request)));
  // Copies of the writer share one answer object.
  return [answer](pugi::xml_node body) { msg::writeImpExpInterfaceRes(body, *answer); };
}

}  // namespace drv::soap
