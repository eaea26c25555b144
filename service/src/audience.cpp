#include "audience.h"

#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t profileTextBytes = 256;
constexpr std::size_t topNames = 50;

// At most `bytes` of `text`, never half a UTF-8 character.
std::string cut(const std::string &text, std::size_t bytes) {
  if (text.size() <= bytes)
    return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

std::string textOf(const json &object, const char *name) {
  auto member = object.find(name);
  return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// Free space in buckets that keep the rollup small: 10 GB steps under 200,
// 50 GB steps under 1000, then one. Judged on the bucket's lower bound, so
// a bucket never reads better than the disk.
std::optional<double> diskBucket(const json &hardware) {
  auto disks = hardware.find("Disks");
  if (disks == hardware.end() || !disks->is_array())
    return std::nullopt;
  std::optional<double> largest;
  for (const json &disk : *disks)
    if (disk.is_object() && disk.contains("FreeGB") && disk["FreeGB"].is_number())
      largest = std::max(largest.value_or(0), disk["FreeGB"].get<double>());
  if (!largest)
    return std::nullopt;
  double step = *largest < 200 ? 10 : 50;
  return std::min(1000.0, std::floor(*largest / step) * step);
}

// The hardware object a profile stands for, for the verdict engine.
json hardwareOf(const json &profile) {
  json disks = profile["disk"].is_null()
                   ? json()
                   : json::array({{{"Name", ""}, {"FreeGB", profile["disk"]}}});
  return {
      {"OS", profile["os"]},        {"WindowsMajor", profile["win"]}, {"NativeX64", profile["x64"]},
      {"Desktop", profile["desk"]}, {"DirectX", profile["dx"]},       {"CPU", profile["cpu"]},
      {"GPU", profile["gpu"]},      {"RamGB", profile["ram"]},        {"Disks", disks}};
}

std::string memoryBucket(double ramGB) {
  if (!(ramGB > 0))
    return "unknown";
  for (auto [top, name] :
       {std::pair{4.0, "0-4"}, {8.0, "5-8"}, {16.0, "9-16"}, {32.0, "17-32"}, {64.0, "33-64"}})
    if (ramGB <= top)
      return name;
  return "65+";
}

std::string diskLabel(const json &bucket) {
  if (bucket.is_null())
    return "unknown";
  double freeGB = bucket.get<double>();
  for (auto [top, name] :
       {std::pair{50.0, "0-49"}, {100.0, "50-99"}, {200.0, "100-199"}, {500.0, "200-499"}})
    if (freeGB < top)
      return name;
  return "500+";
}

using Counts = std::map<std::string, std::int64_t>;

// Groups as [{value, scans}], every group under `minCount` and every group
// past `limit` folded into a last "other"; in count order, or in `order`.
json fold(const Counts &counts, std::int64_t minCount, std::size_t limit = SIZE_MAX,
          const std::vector<std::string> &order = {}) {
  std::vector<std::pair<std::string, std::int64_t>> groups(counts.begin(), counts.end());
  if (order.empty())
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
  else
    std::stable_sort(groups.begin(), groups.end(), [&](const auto &a, const auto &b) {
      return std::find(order.begin(), order.end(), a.first) <
             std::find(order.begin(), order.end(), b.first);
    });
  json out = json::array();
  std::int64_t other = 0;
  for (const auto &[value, scans] : groups) {
    if (scans < minCount || out.size() >= limit || value == "other")
      other += scans;
    else
      out.push_back({{"value", value}, {"scans", scans}});
  }
  if (other > 0)
    out.push_back({{"value", "other"}, {"scans", other}});
  return out;
}

const std::vector<std::string> verdictOrder = {"recommended", "minimum", "below", "compare",
                                               "unknown"};

// One product's verdict counts, overall and per part.
struct ProductCounts {
  Counts overall;
  std::map<std::string, Counts> parts;
};

// The deciding name of a processor or adapter list judged for the first
// product, with its verdict for every product; each name judged once.
struct NameJudge {
  const Requirements &requirements;
  bool graphics;
  std::map<std::string, std::vector<Judged>> byNames; // joined names → per product

  const std::vector<Judged> &judge(const std::string &names) {
    auto found = byNames.find(names);
    if (found != byNames.end())
      return found->second;
    std::vector<Judged> judged;
    for (const Product &product : requirements.products)
      judged.push_back(
          judgeModels(names, graphics ? product.gpuModels : product.cpuModels, graphics));
    return byNames.emplace(names, std::move(judged)).first->second;
  }
};

} // namespace

std::string profileOf(const json &document) {
  json hardware = document.value("hardware", json::object());
  std::string os = textOf(hardware, "OS");
  if (os.starts_with("Microsoft "))
    os.erase(0, 10);
  auto number = [&](const char *name) {
    auto member = hardware.find(name);
    return member != hardware.end() && member->is_number() ? member->get<double>() : 0.0;
  };
  auto truth = [&](const char *name) {
    auto member = hardware.find(name);
    return member != hardware.end() && member->is_boolean() && member->get<bool>();
  };
  auto disk = diskBucket(hardware);
  json profile = {{"os", cut(os, 64)},
                  {"win", std::int64_t(number("WindowsMajor"))},
                  {"x64", truth("NativeX64")},
                  {"desk", truth("Desktop")},
                  {"dx", cut(textOf(hardware, "DirectX"), 16)},
                  {"cpu", cut(textOf(hardware, "CPU"), profileTextBytes)},
                  {"gpu", cut(textOf(hardware, "GPU"), profileTextBytes)},
                  {"ram", std::round(number("RamGB"))},
                  {"disk", disk ? json(*disk) : json()}};
  return profile.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Days from the civil date, as in Howard Hinnant's "chrono-compatible
// low-level date algorithms".
std::optional<std::int64_t> parseDay(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-')
    return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9')
      return std::nullopt;
  auto digits = [&](std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  int y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  static const int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m < 1 || m > 12 || d < 1 || d > monthDays[m - 1] + (m == 2 && leap))
    return std::nullopt;
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yearOfEra = y - era * 400;
  std::int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::string formatDay(std::int64_t day) {
  day += 719468;
  std::int64_t era = (day >= 0 ? day : day - 146096) / 146097;
  std::int64_t dayOfEra = day - era * 146097;
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  std::int64_t mp = (5 * dayOfYear + 2) / 153;
  int d = int(dayOfYear - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  std::int64_t y = yearOfEra + era * 400 + (m <= 2);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(y), m, d);
  return text;
}

json audienceJson(const std::vector<RollupRow> &rows, const Requirements &requirements,
                  std::int64_t fromDay, std::int64_t toDay, std::int64_t minCount) {
  std::map<std::string, std::int64_t> byProfile;
  std::map<std::int64_t, std::int64_t> byDay;
  std::int64_t total = 0;
  for (const RollupRow &row : rows) {
    byProfile[row.profile] += row.scans;
    byDay[row.day] += row.scans;
    total += row.scans;
  }

  std::vector<ProductCounts> products(requirements.products.size());
  Counts windows, cpus, gpus, memory, disk, directx, x64, desktop;
  NameJudge cpuJudge{requirements, false, {}}, gpuJudge{requirements, true, {}};
  std::map<std::string, json> cpuVerdicts, gpuVerdicts; // deciding name → verdict per product
  for (const auto &[text, scans] : byProfile) {
    json profile = json::parse(text, nullptr, false);
    if (!profile.is_object())
      continue;
    json hardware = hardwareOf(profile);
    const auto &cpu = cpuJudge.judge(profile["cpu"].get<std::string>());
    const auto &gpu = gpuJudge.judge(profile["gpu"].get<std::string>());
    for (std::size_t i = 0; i < products.size(); ++i) {
      Report report = judgeScan(hardware, requirements.products[i], cpu[i], gpu[i]);
      products[i].overall[verdictName(report.overall)] += scans;
      for (const Line &line : report.lines)
        products[i].parts[line.part][verdictName(line.verdict)] += scans;
    }
    auto name = [&](const std::vector<Judged> &judged, std::map<std::string, json> &verdicts,
                    Counts &counts) {
      std::string decided = judged.front().name.empty() ? "unknown" : judged.front().name;
      counts[decided] += scans;
      json &named = verdicts[decided];
      for (std::size_t i = 0; i < judged.size(); ++i)
        named[requirements.products[i].name] = verdictName(judged[i].verdict);
    };
    name(cpu, cpuVerdicts, cpus);
    name(gpu, gpuVerdicts, gpus);
    std::string os = profile["os"].get<std::string>();
    windows[os.empty() ? "unknown" : os] += scans;
    memory[memoryBucket(profile["ram"].get<double>())] += scans;
    disk[diskLabel(profile["disk"])] += scans;
    bool read = !os.empty();
    directx[profile["dx"] == "11.0+" ? "found" : read ? "not found" : "unknown"] += scans;
    x64[!read ? "unknown" : profile["x64"].get<bool>() ? "yes" : "no"] += scans;
    desktop[!read ? "unknown" : profile["desk"].get<bool>() ? "yes" : "no"] += scans;
  }

  json days = json::array();
  for (std::int64_t day = fromDay; day <= toDay; ++day)
    days.push_back({{"day", formatDay(day)}, {"scans", byDay.count(day) ? byDay[day] : 0}});
  json productsOut = json::array();
  for (std::size_t i = 0; i < products.size(); ++i) {
    json parts = json::object();
    for (const auto &[part, counts] : products[i].parts)
      parts[part] = fold(counts, minCount, SIZE_MAX, verdictOrder);
    productsOut.push_back({{"name", requirements.products[i].name},
                           {"overall", fold(products[i].overall, minCount, SIZE_MAX, verdictOrder)},
                           {"parts", parts}});
  }
  auto withVerdicts = [&](json groups, const std::map<std::string, json> &verdicts) {
    for (json &group : groups)
      if (auto found = verdicts.find(group["value"]); found != verdicts.end())
        group["verdicts"] = found->second;
    return groups;
  };
  const std::vector<std::string> yesNo = {"yes", "no", "unknown"};
  json distributions = {
      {"windows", fold(windows, minCount)},
      {"cpu", withVerdicts(fold(cpus, minCount, topNames), cpuVerdicts)},
      {"gpu", withVerdicts(fold(gpus, minCount, topNames), gpuVerdicts)},
      {"memory", fold(memory, minCount, SIZE_MAX,
                      {"0-4", "5-8", "9-16", "17-32", "33-64", "65+", "unknown"})},
      {"disk",
       fold(disk, minCount, SIZE_MAX, {"0-49", "50-99", "100-199", "200-499", "500+", "unknown"})},
      {"directx", fold(directx, minCount, SIZE_MAX, {"found", "not found", "unknown"})},
      {"x64", fold(x64, minCount, SIZE_MAX, yesNo)},
      {"desktop", fold(desktop, minCount, SIZE_MAX, yesNo)},
  };
  return {{"from", formatDay(fromDay)},
          {"to", formatDay(toDay)},
          {"minCount", minCount},
          {"scans", total},
          {"days", days},
          {"products", productsOut},
          {"distributions", distributions}};
}
