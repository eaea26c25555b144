#include "assets.h"

#include "compress.h"
#include "digest.h"
#include "files.h"
#include "header_text.h"
#include "pages.h"
#include "request_limits.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <iterator>
#include <vector>

namespace {

// The largest file of the pages: a strings file or a script, tens of kB.
constexpr std::size_t maxAssetBytes = 4 << 20;

std::optional<std::string> readFile(const std::string &path) {
  Result<std::string> bytes = readRegularFile(path, maxAssetBytes);
  if (bytes.failed())
    return std::nullopt;
  return std::move(*bytes);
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

// Text for HTML, outside a tag: the page's own words, escaped all the same.
std::string escapedHtml(std::string_view text) {
  std::string out;
  for (char c : text)
    out += c == '&'   ? "&amp;"
           : c == '<' ? "&lt;"
           : c == '>' ? "&gt;"
           : c == '"' ? "&quot;"
                      : std::string(1, c);
  return out;
}

// A strings file of the page directory, read for what the HTML itself says
// before any script runs: each of `keys` must be a text there.
Result<nlohmann::json> wordsOf(const std::string &directory, const std::string &name,
                               const std::vector<std::string> &keys) {
  std::string file = directory + "/" + name;
  auto bytes = readFile(file);
  if (!bytes)
    return fail(ErrKind::Unavailable, "cannot read " + file);
  nlohmann::json words = nlohmann::json::parse(*bytes, nullptr, false);
  for (const std::string &key : keys)
    if (!words.is_object() || !words.contains(key) || !words[key].is_string())
      return fail(ErrKind::Unavailable, file + " has no \"" + key + "\" text");
  return words;
}

// The language switcher's choices: every language in its own name.
Result<std::string> languageOptions(const std::string &directory) {
  std::string options;
  for (const Language &language : languages) {
    Result<nlohmann::json> words =
        wordsOf(directory, "strings/" + std::string(language.id) + ".json", {"languageName"});
    if (words.failed())
      return fail(words.kind(), words.reason());
    options += "<option value=\"" + std::string(language.id) + "\" lang=\"" +
               std::string(language.tag) + "\">" +
               escapedHtml((*words)["languageName"].get<std::string>()) + "</option>";
  }
  return options;
}

// An HTML page's own words: its language, where its strings file is, the
// texts of it that the page says before any script runs (each {{key}} the
// HTML has), the language choices and the longest range the audience API
// answers.
Result<std::string> filledPage(std::string html, const std::string &directory, const Page &page,
                               const std::string &options) {
  auto fill = [&html](std::string_view name, std::string_view value) {
    for (std::size_t at = html.find(name); at != std::string::npos;
         at = html.find(name, at + value.size()))
      html.replace(at, name.size(), value);
  };
  std::vector<std::string> keys;
  for (std::string key : {"title", "description", "noscript"})
    if (html.find("{{" + key + "}}") != std::string::npos)
      keys.push_back(key);
  Result<nlohmann::json> words = wordsOf(directory, pageAt(page.words)->file, keys);
  if (words.failed())
    return fail(words.kind(), words.reason());
  for (const std::string &key : keys)
    fill("{{" + key + "}}", escapedHtml((*words)[key].get<std::string>()));
  fill("{{lang}}", languageOf(page.language)->tag);
  fill("{{words}}", page.words);
  fill("{{languages}}", options);
  fill("{{maxDays}}", std::to_string(maxAudienceDays));
  return html;
}

} // namespace

Result<Assets> Assets::load(const std::string &directory) {
  Assets assets;
  Result<std::string> options = languageOptions(directory);
  if (options.failed())
    return fail(options.kind(), options.reason());
  for (const Page &page : pages) {
    std::string file = directory + "/" + page.file;
    auto bytes = readFile(file);
    if (!bytes)
      return fail(ErrKind::Unavailable, "cannot read " + file);
    if (page.html()) {
      Result<std::string> filled = filledPage(std::move(*bytes), directory, page, *options);
      if (filled.failed())
        return fail(filled.kind(), filled.reason());
      bytes = std::move(*filled);
    }
    assets.byPath_.emplace(page.path, makeAsset(std::string(page.type), std::move(*bytes)));
  }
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
