#include "assets.h"

#include "compress.h"
#include "digest.h"
#include "header_text.h"
#include "request_limits.h"

#include <zlib.h>

#include <fstream>
#include <iterator>

namespace {

std::optional<std::string> readFile(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A quoted tag from the first 128 bits of the SHA-256 of `bytes`.
std::string etagOf(const std::string &bytes, std::string_view suffix = "") {
  std::string tag = sha256Hex(bytes);
  tag.resize(32);
  return '"' + tag.append(suffix) + '"';
}

Asset makeAsset(std::string type, std::string bytes) {
  Asset asset{std::move(type), std::move(bytes), {}, {}, {}};
  asset.etag = etagOf(asset.identity);
  Result<std::string> packed = gzipOf(asset.identity, Z_BEST_COMPRESSION);
  if (!packed.failed() && packed->size() < asset.identity.size()) {
    asset.gzip = std::move(*packed);
    asset.gzipEtag = etagOf(asset.identity, "-gzip");
  }
  return asset;
}

// Calls `each` with every comma-separated item of a header value, trimmed.
template <class Each> void forEachItem(std::string_view value, Each each) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = trimSpace(value.substr(0, comma));
    if (!item.empty())
      each(item);
    value = comma == std::string_view::npos ? "" : value.substr(comma + 1);
  }
}

} // namespace

Result<Assets> Assets::load(const std::string &directory) {
  Assets assets;
  std::string unread;
  auto add = [&](const std::string &path, const std::string &file, const char *type, auto edit) {
    auto bytes = readFile(file);
    if (!bytes) {
      unread = file;
      return false;
    }
    edit(*bytes);
    assets.byPath_.emplace(path, makeAsset(type, std::move(*bytes)));
    return true;
  };
  auto asIs = [](std::string &) {};
  auto fill = [](std::string &html, std::string_view name, const std::string &value) {
    if (std::size_t at = html.find(name); at != std::string::npos)
      html.replace(at, name.size(), value);
  };
  // The page's language, and the longest range the audience API answers.
  auto language = [fill](const char *lang) {
    return [lang, fill](std::string &html) {
      fill(html, "{{lang}}", lang);
      fill(html, "{{maxDays}}", std::to_string(maxAudienceDays));
    };
  };
  const char *html = "text/html; charset=utf-8";
  const char *script = "text/javascript; charset=utf-8";
  bool loaded = add("/pc-check/report/", directory + "/report.html", html, language("en")) &&
                add("/zh/pc-check/report/", directory + "/report.html", html, language("zh")) &&
                add("/pc-check/assets/report.mjs", directory + "/report.mjs", script, asIs) &&
                add("/pc-check/assets/report.css", directory + "/report.css",
                    "text/css; charset=utf-8", asIs) &&
                add("/pc-check/audience/", directory + "/audience.html", html, language("en")) &&
                add("/zh/pc-check/audience/", directory + "/audience.html", html, language("zh")) &&
                add("/pc-check/assets/audience.mjs", directory + "/audience.mjs", script, asIs) &&
                add("/pc-check/assets/page.mjs", directory + "/page.mjs", script, asIs) &&
                add("/pc-check/assets/icon.svg", directory + "/icon.svg", "image/svg+xml", asIs);
  if (!loaded)
    return fail("cannot read " + unread);
  return assets;
}

const Asset *Assets::find(std::string_view path) const {
  auto found = byPath_.find(path);
  return found == byPath_.end() ? nullptr : &found->second;
}

bool namesEtag(std::string_view ifNoneMatch, std::string_view etag) {
  bool named = false;
  forEachItem(ifNoneMatch, [&](std::string_view item) {
    if (item.starts_with("W/"))
      item.remove_prefix(2);
    named = named || item == "*" || item == etag;
  });
  return named;
}

Response assetAnswer(const Asset &asset, const Request &request) {
  auto header = [&](http::field name) { return view(request[name]); };
  bool packed = !asset.gzip.empty() && takesGzip(header(http::field::accept_encoding));
  const std::string &etag = packed ? asset.gzipEtag : asset.etag;
  bool fresh = namesEtag(header(http::field::if_none_match), etag);
  Response response{fresh ? http::status::not_modified : http::status::ok, 11};
  response.set(http::field::etag, etag);
  // Kept, but asked again each visit: a 304 costs a round trip, not a download.
  response.set(http::field::cache_control, "no-cache");
  if (!asset.gzip.empty())
    response.set(http::field::vary, "Accept-Encoding");
  if (fresh)
    return response;
  response.set(http::field::content_type, asset.type);
  if (packed)
    response.set(http::field::content_encoding, "gzip");
  response.body() = packed ? asset.gzip : asset.identity;
  return response;
}
