// What the listener needs of an HTTP request besides Beast's parser: a body that grows as bytes
// arrive, the framing rules Beast does not enforce, and the plain-text refusal. Pure (no sockets),
// so that the request handling can be fuzzed without a connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace drv::soap {

// As string_body, but without reserving the declared Content-Length at the first body byte (a slow
// sender could announce 64 MB and send one byte): the string grows geometrically with what arrives.
struct GrowingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    explicit reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      const std::size_t n = boost::asio::buffer_size(buffers);
      const std::size_t old = body_.size();
      body_.resize(old + n);
      boost::asio::buffer_copy(boost::asio::buffer(body_.data() + old, n), buffers);
      ec = {};
      return n;
    }
    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

struct FramingError {
  boost::beast::http::status status;  // 400, or 501 for a transfer coding other than chunked
  const char* text;
};

// Refuses what Beast accepts but RFC 9112 does not (sections 3.2 and 6.1): an HTTP/1.1 request
// without exactly one Host (or any request with two); Transfer-Encoding in HTTP/1.0; a
// Transfer-Encoding whose last coding is not chunked, whose body Beast would take as empty and read
// as the next request. The connection must be closed after the refusal.
std::optional<FramingError> checkFraming(const boost::beast::http::request_header<>& h);

// A plain-text answer that closes the connection.
boost::beast::http::response<boost::beast::http::string_body> refusal(boost::beast::http::status status,
                                                                      std::string text, unsigned version);

}  // namespace drv::soap
