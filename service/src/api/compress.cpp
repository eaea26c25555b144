#include "compress.h"

#include "header_text.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace {

// Whether a qvalue weighs above zero; none when it is not one ("0" to
// "0.999", or "1" to "1.000": three decimals at most).
std::optional<bool> aboveZero(std::string_view q) {
  if (q.empty() || q.size() > 5 || (q[0] != '0' && q[0] != '1') || (q.size() > 1 && q[1] != '.'))
    return std::nullopt;
  std::string_view decimals = q.substr(std::min<std::size_t>(q.size(), 2));
  if (decimals.find_first_not_of(q[0] == '1' ? "0" : "0123456789") != std::string_view::npos)
    return std::nullopt;
  return q[0] == '1' || decimals.find_first_not_of('0') != std::string_view::npos;
}

// Whether the parameters after a coding ("; q=0.5") leave it a weight
// above zero, as it has without a q; none when the q is malformed.
std::optional<bool> weighed(std::string_view parameters) {
  bool positive = true;
  while (!parameters.empty()) {
    std::size_t semicolon = parameters.find(';');
    std::string_view parameter = trimSpace(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? "" : parameters.substr(semicolon + 1);
    if (parameter.size() < 2 || !equalFold(parameter.substr(0, 2), "q="))
      continue;
    std::optional<bool> q = aboveZero(parameter.substr(2));
    if (!q)
      return std::nullopt;
    positive = *q;
  }
  return positive;
}

} // namespace

bool takesGzip(std::string_view acceptEncoding) {
  // Each none until an item names it; named twice, either taking it counts.
  std::optional<bool> gzip, anyCoding;
  while (!acceptEncoding.empty()) {
    std::size_t comma = acceptEncoding.find(',');
    std::string_view item = acceptEncoding.substr(0, comma);
    acceptEncoding = comma == std::string_view::npos ? "" : acceptEncoding.substr(comma + 1);
    std::size_t semicolon = item.find(';');
    std::string_view coding = trimSpace(item.substr(0, semicolon));
    std::optional<bool> taken =
        weighed(semicolon == std::string_view::npos ? "" : item.substr(semicolon + 1));
    if (!taken)
      continue;
    if (equalFold(coding, "gzip"))
      gzip = gzip.value_or(false) || *taken;
    else if (coding == "*")
      anyCoding = anyCoding.value_or(false) || *taken;
  }
  // A gzip item of its own overrides "*" either way ("*, gzip;q=0" refuses).
  return gzip ? *gzip : anyCoding.value_or(false);
}

Result<std::string> gzipOf(std::string_view bytes, int level) {
  z_stream stream{};
  // 15 + 16: a gzip wrapper rather than zlib's.
  if (int code = deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      code != Z_OK)
    return fail(ErrKind::Unavailable, "deflateInit2: " + std::string(zError(code)));
  std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = uInt(bytes.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = uInt(out.size());
  int code = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (code != Z_STREAM_END)
    return fail(ErrKind::Unavailable, "deflate: " + std::string(zError(code)));
  return out;
}
