#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/beast/http/parser.hpp>
#include <pugixml.hpp>

#include "messages/DraveltoWSIntf.h"
#include "messages/xml_text.h"
#include "soap/dispatcher.h"
#include "soap/http_request.h"
#include "soap/typed_draveltows.h"
#include "soap/web_module.h"

namespace drv::fuzz {
namespace {

namespace http = boost::beast::http;

[[noreturn]] void broken(const char* what, std::string_view detail) {
  // The view need not end in a null byte, so its length is passed as the precision, cut to 4000
  // bytes.
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 4000)),
               detail.data());
  std::abort();
}

// Well-formed XML 1.0 in UTF-8: it parses, and every character is one XML allows.
void requireWellFormedUtf8(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8))
    broken("answer is not well-formed XML", xml);
  for (std::size_t i = 0; i < xml.size();) {
    const auto c = static_cast<unsigned char>(xml[i]);
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n == 0 || i + n > xml.size()) broken("answer is not UTF-8", xml);
    // The mask keeps the payload bits of the lead byte, and each continuation byte adds six more.
    // For E2 82 AC, n is 3 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(xml[i + k]);
      if ((b & 0xC0) != 0x80) broken("answer is not UTF-8", xml);
      cp = (cp << 6) | (b & 0x3F);
    }
    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (!allowed) broken("answer holds a character XML does not allow", xml);
    i += n;
  }
}

// The service stand-in: writes the request in its log form (as the message log stores it) and
// answers with the request's identifiers echoed, as the operations do.
soap::TypedDraveltoWS& service() {
  static soap::TypedDraveltoWS intf(
      [](const msg::ImpExpInterface& req) {
        pugi::xml_document log;
        msg::writeImpExpInterface(log, req, msg::WriteStyle::Log);
        requireWellFormedUtf8(msg::toXmlText(log));
        msg::ImpExpInterface_Res res;
        res.set_webServiceReqId(req.webServiceReqId);
        res.set_result("ER");
        res.AppendError(req.actionCode, req.processType);
        return res;
      },
      [] { return std::string("00"); });
  return intf;
}

void noTypes(pugi::xml_node) {}

}  // namespace

void soapBody(std::string_view input) {
  // Each body is dispatched twice, without an action and with the operation's own, so both ways of
  // choosing the operation see it.
  for (const char* action : {"", "urn:DraveltoWSIntf-IDraveltoWS#osImpExpInterface"}) {
    auto answer = soap::dispatchSoap(action, input, service());
    requireWellFormedUtf8(answer.body);
  }
}

void httpStream(std::string_view input) {
  static const soap::TWebModule1 webModule(service(), 8080, &noTypes);
  boost::asio::const_buffer rest(input.data(), input.size());
  for (int requests = 0; requests < 8 && rest.size() > 0; ++requests) {
    http::request_parser<soap::GrowingBody> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(1024 * 1024);
    // An eager parser may run on from the header into the body within one put, so the second feed
    // below can find its condition already met and read nothing.
    parser.eager(true);
    // As the listener reads: the header, the framing rules, then the body.
    auto feed = [&](auto done) {
      boost::beast::error_code ec;
      while (rest.size() > 0 && !done()) {
        const std::size_t used = parser.put(rest, ec);
        rest += used;
        // Part of the buffer was used and the parser wants more, so what is left is offered again.
        // If nothing was used, the input ends inside a message and the stream is given up.
        if (ec == http::error::need_more && used > 0) continue;
        if (ec) return false;  // malformed (answered 400/413/431 and closed), or the input ends
      }
      return done();
    };
    if (!feed([&] { return parser.is_header_done(); })) return;
    if (soap::checkFraming(parser.get())) return;
    if (!feed([&] { return parser.is_done(); })) return;
    auto received = parser.release();
    soap::HttpRequest req(std::move(received.base()), std::move(received.body()));
    auto res = webModule.handle(req);
    const auto type = res[http::field::content_type];
    if (type.starts_with("text/xml") && req.method() != http::verb::head) requireWellFormedUtf8(res.body());
    // Bytes after a response that closes the connection are not parsed as another request.
    if (!res.keep_alive()) return;
  }
}

}  // namespace drv::fuzz
