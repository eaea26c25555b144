#include "pages.h"

namespace {

constexpr std::string_view html = "text/html; charset=utf-8";
constexpr std::string_view script = "text/javascript; charset=utf-8";
constexpr std::string_view style = "text/css; charset=utf-8";
constexpr std::string_view image = "image/svg+xml";

constexpr Page table[] = {
    {"/pc-check/report/", "report.html", html, "en", false},
    {"/zh/pc-check/report/", "report.html", html, "zh", false},
    {"/pc-check/audience/", "audience.html", html, "en", true},
    {"/zh/pc-check/audience/", "audience.html", html, "zh", true},
    {"/pc-check/assets/report.mjs", "report.mjs", script, "", false},
    {"/pc-check/assets/report.css", "report.css", style, "", false},
    {"/pc-check/assets/page.mjs", "page.mjs", script, "", false},
    {"/pc-check/assets/icon.svg", "icon.svg", image, "", false},
    {"/pc-check/assets/audience.mjs", "audience.mjs", script, "", true},
};

} // namespace

const std::span<const Page> pages = table;

const Page *pageAt(std::string_view path) {
  for (const Page &page : pages)
    if (page.path == path)
      return &page;
  return nullptr;
}
