/*
 * Reads the request into typed objects within a memory budget, runs the operation, and returns a
 * writer that shares ownership of the answer, keeping it alive until written.
 */
#include "soap/typed_draveltows.h"

#include <memory>

#include <pugixml.hpp>

namespace drv::soap {

AnswerWriter TypedDraveltoWS::osImpExpInterface(const pugi::xml_node& request, std::size_t bodyBytes,
                                                const RequestRead& requestRead) {
  // A body of 1,000,000 bytes gets 33,554,432 + 4,000,000 = 37,554,432.
  const std::size_t budget = kObjectAllowance + kObjectBytesPerBodyByte * bodyBytes;
  msg::ImpExpInterface message = msg::readImpExpInterface(request, budget);
  requestRead();  // the body and its document go before the operation runs
  auto answer = std::make_shared<msg::ImpExpInterface_Res>(impExp_(message));
  return [answer](pugi::xml_node body) { msg::writeImpExpInterfaceRes(body, *answer); };
}

}  // namespace drv::soap
