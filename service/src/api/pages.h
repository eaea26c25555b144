// Every file served from the page directory, one row each: where it is
// served, what it is, its language and whether it belongs to the audience.
// The asset loader reads the files from it and the route table routes and
// gates their paths from it, so a page in a new language is one row (and
// its strings in the page's scripts).
#pragma once

#include <span>
#include <string_view>

struct Page {
  std::string_view path;     // the URL path it is served at
  std::string_view file;     // in the page directory
  std::string_view type;     // its Content-Type
  std::string_view language; // an HTML page's language; empty for its scripts, style and icon
  bool audience;             // the audience's: served only while the audience is on

  bool html() const { return !language.empty(); }
};

extern const std::span<const Page> pages;

// The row served at `path`, or none.
const Page *pageAt(std::string_view path);
