// Every file served from the page directory, one row each: where it is
// served, what it is, its language and whether it belongs to the audience.
// The asset loader reads the files from it and the route table routes and
// gates their paths from it. The rows of the pages and their words come from
// the language list, so a report in a new language is one row there and one
// strings file, and the audience in it one flag there and one more file.
#pragma once

#include <span>
#include <string>
#include <string_view>

// A language the pages speak: its path prefix and strings file, the tag
// <html lang> names, and whether the audience page speaks it too (its words
// in strings/audience/<id>.json).
struct Language {
  std::string_view id;  // "zh-tw": served under /zh-tw/, words in strings/zh-tw.json
  std::string_view tag; // "zh-Hant"
  bool audience;
};

extern const std::span<const Language> languages;

// The language `id` names, or none.
const Language *languageOf(std::string_view id);

struct Page {
  std::string path;      // the URL path it is served at
  std::string file;      // in the page directory
  std::string_view type; // its Content-Type
  std::string language;  // an HTML page's language id; empty for its scripts, style, words and icon
  std::string words;     // the path an HTML page's strings file is served at; empty for the rest
  bool audience;         // the audience's: served only while the audience is on

  bool html() const { return !language.empty(); }
};

extern const std::span<const Page> pages;

// The row served at `path`, or none.
const Page *pageAt(std::string_view path);
