// The report page and its assets: read once at start-up and kept in memory,
// each with a strong ETag and, where it is smaller, a gzip form made once.
#pragma once

#include "respond.h"
#include "result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct Asset {
  std::string type;
  std::string identity, gzip; // gzip empty when it would not be smaller
  std::string etag, gzipEtag; // strong, one per representation
};

class Assets {
public:
  // Reads the page's files from `directory`; a failure names the file that
  // cannot be read.
  static Result<Assets> load(const std::string &directory);

  // The asset served at the URL path `path`, or none.
  const Asset *find(std::string_view path) const;

private:
  std::map<std::string, Asset, std::less<>> byPath_;
};

// The answer for `asset`: 304 when If-None-Match names the representation
// chosen, gzip when Accept-Encoding takes it; revalidated on every visit.
Response assetAnswer(const Asset &asset, const Request &request);

// Whether an If-None-Match value names `etag` ("*" names every one; a weak
// tag matches its strong twin, as RFC 9110 compares for this header).
bool namesEtag(std::string_view ifNoneMatch, std::string_view etag);
