#include "session.h"

std::optional<http::status> unreadable(const boost::beast::error_code &ec) {
  if (ec == http::error::header_limit)
    return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit)
    return http::status::payload_too_large;
  bool parser =
      ec && &ec.category() == &boost::beast::error_code(http::error::bad_method).category();
  if (parser && ec != http::error::end_of_stream && ec != http::error::partial_message)
    return http::status::bad_request;
  return std::nullopt;
}

bool ambiguousFraming(const Request &head) {
  std::size_t lengths = head.count(http::field::content_length);
  std::size_t encodings = head.count(http::field::transfer_encoding);
  if (lengths > 1 || encodings > 1 || (lengths && encodings))
    return true;
  // One length, as digits alone: "360, 360" names it twice.
  if (lengths) {
    auto length = head[http::field::content_length];
    if (length.empty() || length.find_first_not_of("0123456789") != length.npos)
      return true;
  }
  if (encodings) {
    std::string coding(head[http::field::transfer_encoding]);
    for (char &c : coding)
      c = char(std::tolower(static_cast<unsigned char>(c)));
    return coding != "chunked";
  }
  return false;
}

bool missingHost(const Request &head) {
  return head.version() >= 11 && head.count(http::field::host) == 0;
}

Response lateAnswer() { return unavailable("the service could not answer in time"); }
