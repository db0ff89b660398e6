/*
 * Checks the header fields that decide where a request's body ends, and builds the plain-text
 * answer for a request that is turned away.
 */
#include "soap/http_request.h"

#include <vector>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace drv::soap {
namespace http = boost::beast::http;

std::optional<FramingError> checkFraming(const http::request_header<>& h) {
  const auto hosts = h.count(http::field::host);
  if (hosts > 1 || (h.version() >= 11 && hosts == 0))
    return FramingError{http::status::bad_request, "An HTTP/1.1 request needs exactly one Host header."};
  if (h.count(http::field::transfer_encoding) == 0) return std::nullopt;
  if (h.version() < 11)
    return FramingError{http::status::bad_request, "Transfer-Encoding is not allowed in HTTP/1.0."};
  std::vector<std::string> codings;
  // Repeated Transfer-Encoding fields form one list in order of arrival. "gzip" followed by
  // "chunked" passes the next test and gets 501 for having two codings; "chunked, gzip" ends
  // wrongly and gets 400.
  auto [first, last] = h.equal_range(http::field::transfer_encoding);
  for (auto f = first; f != last; ++f)
    for (auto c : http::token_list(f->value())) codings.emplace_back(c);
  if (codings.empty() || !boost::beast::iequals(codings.back(), "chunked"))
    return FramingError{http::status::bad_request, "The last transfer coding must be chunked."};
  if (codings.size() > 1)
    return FramingError{http::status::not_implemented, "Only the chunked transfer coding is supported."};
  return std::nullopt;
}

http::response<http::string_body> refusal(http::status status, std::string text, unsigned version) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(text);
  // Derives Content-Length from the body, so it must come after the body is set.
  res.prepare_payload();
  return res;
}

}  // namespace drv::soap
