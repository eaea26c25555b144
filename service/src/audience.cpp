#include "audience.h"

#include "hardware.h"
#include "verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace {

using json = nlohmann::json;

constexpr std::size_t profileTextBytes = 256;
constexpr std::size_t topNames = 50;
constexpr std::size_t cachedNames = 4096; // judged names kept, per part

// Free space in buckets that keep the rollup small: 10 GB steps under 200,
// 50 GB steps under 1000, then one. Judged on the bucket's lower bound, so
// a bucket never reads better than the disk.
std::optional<double> diskBucket(const json &hardware) {
  const json *disk = roomiestDisk(hardware);
  if (!disk)
    return std::nullopt;
  double largest = (*disk)["FreeGB"].get<double>();
  double step = largest < 200 ? 10 : 50;
  return std::min(1000.0, std::floor(largest / step) * step);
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

// A distribution's buckets in their order: each takes the values up to its
// top (memory: whole GB up to and with it; disk: free GB under it).
struct Bucket {
  double top;
  const char *label;
};
constexpr double unbounded = std::numeric_limits<double>::infinity();
const Bucket memoryBuckets[] = {{4, "0-4"},    {8, "5-8"},    {16, "9-16"},
                                {32, "17-32"}, {64, "33-64"}, {unbounded, "65+"}};
const Bucket diskBuckets[] = {
    {50, "0-49"}, {100, "50-99"}, {200, "100-199"}, {500, "200-499"}, {unbounded, "500+"}};

template <std::size_t N> std::vector<std::string> bucketOrder(const Bucket (&buckets)[N]) {
  std::vector<std::string> order;
  for (const Bucket &bucket : buckets)
    order.push_back(bucket.label);
  order.push_back("unknown");
  return order;
}

std::string memoryBucket(double ramGB) {
  if (!(ramGB > 0))
    return "unknown";
  for (const Bucket &bucket : memoryBuckets)
    if (ramGB <= bucket.top)
      return bucket.label;
  return "unknown";
}

std::string diskLabel(const json &bucket) {
  if (bucket.is_null())
    return "unknown";
  double freeGB = bucket.get<double>();
  for (const Bucket &bucket : diskBuckets)
    if (freeGB < bucket.top)
      return bucket.label;
  return "unknown";
}

const std::vector<std::string> verdictOrder = {"recommended", "minimum", "below", "compare",
                                               "unknown"};
const std::vector<std::string> partOrder = {"os", "x64", "cpu", "gpu", "ram", "directx", "disk"};

// The Windows editions the figures name; any other is "other". A public
// list: a value no one could know is never released by name.
const std::vector<std::string> windowsEditions = {"Windows 11 Home",
                                                  "Windows 11 Pro",
                                                  "Windows 11 Home Single Language",
                                                  "Windows 11 Education",
                                                  "Windows 11 Enterprise",
                                                  "Windows 11 Pro Education",
                                                  "Windows 11 Pro for Workstations",
                                                  "Windows 11 IoT Enterprise",
                                                  "Windows 10 Home",
                                                  "Windows 10 Pro",
                                                  "Windows 10 Home Single Language",
                                                  "Windows 10 Education",
                                                  "Windows 10 Enterprise",
                                                  "Windows 10 Enterprise LTSC",
                                                  "Windows 10 Pro Education",
                                                  "Windows 10 Pro for Workstations",
                                                  "Windows 10 IoT Enterprise",
                                                  "Windows 8.1",
                                                  "Windows 8.1 Pro",
                                                  "Windows 8",
                                                  "Windows 8 Pro",
                                                  "Windows 7 Home Basic",
                                                  "Windows 7 Home Premium",
                                                  "Windows 7 Professional",
                                                  "Windows 7 Ultimate",
                                                  "Windows 7 Enterprise",
                                                  "Windows 7 Starter"};

std::string facetText(const json &facet) {
  return facet.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::string scansFacet = facetText(json::array({"scans"}));

// The catalogue row the name that decided for the first product stands for:
// its key; "other" for a name the catalogue lacks or cannot tell apart,
// "unknown" for none.
std::string modelValue(const Requirements &requirements, const std::vector<Judged> &judged,
                       Part part, Chassis chassis) {
  if (judged.empty() || judged.front().name.empty())
    return "unknown";
  const Catalogue *catalogue = requirements.products.front().catalogue;
  std::vector<const Model *> rows =
      catalogue ? resolveModels(*catalogue, part, judged.front().name, chassis)
                : std::vector<const Model *>();
  return rows.size() == 1 ? rows.front()->key : "other";
}

std::string windowsValue(const std::string &os) {
  if (os.empty())
    return "unknown";
  return std::find(windowsEditions.begin(), windowsEditions.end(), os) != windowsEditions.end()
             ? os
             : "other";
}

// The values a distribution may release, each with a cell every day; the
// values outside it count as "other".
std::vector<std::string> domainOf(const std::string &kind, const Requirements &requirements) {
  std::vector<std::string> values;
  auto models = [&](Part part) {
    if (const Catalogue *catalogue = requirements.products.front().catalogue)
      for (const Model &model : catalogue->models(part))
        values.push_back(model.key);
  };
  if (kind == "windows")
    values = windowsEditions;
  else if (kind == "cpu")
    models(Part::Processor);
  else if (kind == "gpu")
    models(Part::Adapter);
  else if (kind == "memory")
    values = bucketOrder(memoryBuckets);
  else if (kind == "disk")
    values = bucketOrder(diskBuckets);
  else if (kind == "directx")
    values = {"found", "not found"};
  else
    values = {"yes", "no"};
  std::erase(values, "unknown");
  values.push_back("unknown");
  values.push_back("other");
  return values;
}

const std::vector<std::string> distributionKinds = {"windows", "cpu",     "gpu", "memory",
                                                    "disk",    "directx", "x64", "desktop"};

} // namespace

std::string profileOf(const json &document) {
  json hardware = document.value("hardware", json::object());
  std::string os = textField(hardware, "OS");
  if (os.starts_with("Microsoft "))
    os.erase(0, 10);
  auto disk = diskBucket(hardware);
  json profile = {{"os", cutUtf8(os, 64)},
                  {"win", hardware.value("WindowsMajor", std::int64_t(0))},
                  {"x64", truthField(hardware, "NativeX64")},
                  {"desk", truthField(hardware, "Desktop")},
                  {"dx", cutUtf8(textField(hardware, "DirectX"), 16)},
                  {"cpu", cutUtf8(textField(hardware, "CPU"), profileTextBytes)},
                  {"gpu", cutUtf8(textField(hardware, "GPU"), profileTextBytes)},
                  {"ram", std::round(numberField(hardware, "RamGB"))},
                  {"disk", disk ? json(*disk) : json()}};
  return profile.dump(-1, ' ', false, json::error_handler_t::replace);
}

AudienceJudge::AudienceJudge(const Requirements &requirements) : requirements_(requirements) {}

RollupRules AudienceJudge::rules() {
  return {requirements_.fingerprint + "/facets-2", "",
          [this](const std::string &profile) { return facets(profile); }};
}

std::vector<Judged> AudienceJudge::judged(const std::string &names, Part part, Chassis chassis) {
  std::lock_guard lock(mutex_);
  auto &cache = part == Part::Adapter ? gpus_ : cpus_;
  std::string key = char('0' + int(chassis)) + names;
  if (auto found = cache.find(key); found != cache.end())
    return found->second;
  if (cache.size() >= cachedNames)
    cache.clear();
  std::vector<Judged> judged;
  for (const Product &product : requirements_.products)
    judged.push_back(judgeModels(names, product, part, chassis));
  return cache.emplace(key, std::move(judged)).first->second;
}

std::vector<std::string> AudienceJudge::facets(const std::string &text) {
  json profile = json::parse(text, nullptr, false);
  if (!profile.is_object())
    return {};
  json hardware = hardwareOf(profile);
  Chassis chassis = chassisOf(hardware);
  auto cpu = judged(profile.value("cpu", ""), Part::Processor, chassis);
  auto gpu = judged(profile.value("gpu", ""), Part::Adapter, chassis);
  std::vector<std::string> facets = {scansFacet};
  for (std::size_t i = 0; i < requirements_.products.size(); ++i) {
    const Product &product = requirements_.products[i];
    Report report = judgeScan(hardware, product, cpu[i], gpu[i]);
    json parts = json::object();
    for (const Line &line : report.lines)
      parts[line.part] = tierName(line.verdict);
    facets.push_back(facetText({"verdict", product.name, tierName(report.overall), parts}));
  }
  std::string os = profile.value("os", "");
  bool read = !os.empty();
  auto yesNo = [&](const char *name) {
    return !read ? "unknown" : profile.value(name, false) ? "yes" : "no";
  };
  for (auto [kind, value] : std::initializer_list<std::pair<const char *, std::string>>{
           {"windows", windowsValue(os)},
           {"cpu", modelValue(requirements_, cpu, Part::Processor, chassis)},
           {"gpu", modelValue(requirements_, gpu, Part::Adapter, chassis)},
           {"memory", memoryBucket(profile.value("ram", 0.0))},
           {"disk", diskLabel(profile["disk"])},
           {"directx", profile["dx"] == "11.0+" ? "found"
                       : read                   ? "not found"
                                                : "unknown"},
           {"x64", yesNo("x64")},
           {"desktop", yesNo("desk")}})
    facets.push_back(facetText({kind, value}));
  return facets;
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

int cellsPerScan(const Requirements &requirements) {
  // The day's scan count; each product's headline, its seven lines and the
  // part that alone keeps it from each level; one value of each
  // distribution.
  return 1 + int(requirements.products.size()) * (1 + int(partOrder.size()) + 2) +
         int(distributionKinds.size());
}

namespace {

// The one part that keeps a scan from a level while every other part meets
// it; empty when none does, or several do, or a part could not be judged.
std::string aloneShort(const json &parts, bool recommended) {
  std::string alone;
  for (const auto &[part, verdict] : parts.items()) {
    bool meets = verdict == "recommended" || (!recommended && verdict == "minimum");
    bool falls = verdict == "below" || (recommended && verdict == "minimum");
    if (meets)
      continue;
    if (!falls || !alone.empty())
      return "";
    alone = part;
  }
  return alone;
}

// Ranges longer than this are drawn by the week.
constexpr std::int64_t dailyTrendDays = 62;

// One released figure over the range: the sum of its days' noisy cells.
struct Figure {
  std::int64_t scans = 0;
  std::size_t cells = 0; // noisy cells summed
};

// Sums the noisy cells of `cell` over the days, given its true counts by day.
Figure release(const CellNoise &noise, const std::string &cell,
               const std::map<std::int64_t, std::int64_t> &byDay, std::int64_t fromDay,
               std::int64_t toDay) {
  Figure figure;
  for (std::int64_t day = fromDay; day <= toDay; ++day) {
    auto found = byDay.find(day);
    figure.scans += (found == byDay.end() ? 0 : found->second) + noise.noise(day, cell);
    ++figure.cells;
  }
  return figure;
}

} // namespace

json audienceJson(const std::vector<RollupRow> &rows, const Requirements &requirements,
                  std::int64_t fromDay, std::int64_t toDay, const CellNoise &noise) {
  // The true counts of every released cell, by day.
  std::map<std::string, std::map<std::int64_t, std::int64_t>> cells;
  for (const RollupRow &row : rows) {
    if (row.key == scansFacet) {
      cells["scans"][row.day] += row.scans;
      continue;
    }
    json facet = json::parse(row.key, nullptr, false);
    if (!facet.is_array() || facet.size() < 2 || !facet[0].is_string() || !facet[1].is_string())
      continue;
    if (facet[0] == "verdict" && facet.size() == 4 && facet[2].is_string() &&
        facet[3].is_object()) {
      std::string product = facet[1];
      cells["overall\n" + product + "\n" + facet[2].get<std::string>()][row.day] += row.scans;
      for (const auto &[part, verdict] : facet[3].items())
        if (verdict.is_string())
          cells["part\n" + product + "\n" + part + "\n" + verdict.get<std::string>()][row.day] +=
              row.scans;
      for (bool recommended : {false, true})
        if (std::string part = aloneShort(facet[3], recommended); !part.empty())
          cells[(recommended ? "alone-recommended\n" : "alone-minimum\n") + product + "\n" + part]
               [row.day] += row.scans;
    } else if (facet.size() == 2) {
      cells[facet[0].get<std::string>() + "\n" + facet[1].get<std::string>()][row.day] += row.scans;
    }
  }
  auto figure = [&](const std::string &cell) {
    return release(noise, cell, cells[cell], fromDay, toDay);
  };
  // 95 % of the noise of `figure` lies within this of it.
  auto interval = [&](std::size_t summed) {
    return std::round(1.96 * noise.cellDeviation() * std::sqrt(double(summed)));
  };
  Figure total = figure("scans");
  // The share of `whole` scans that `shown` is, to four places.
  auto shareOf = [](std::int64_t shown, std::int64_t whole) {
    return std::round(10000 * double(shown) / double(std::max<std::int64_t>(1, whole))) / 10000;
  };
  // A figure with its share of `whole` scans: of all, unless the figures
  // it is one of partition the scans themselves (a product's verdicts, one
  // part's verdicts), whose own sum is then the whole, so that their shares
  // add up to 100 % whatever the noise.
  auto out = [&](const std::string &value, const Figure &f, std::int64_t whole) {
    std::int64_t shown = std::max<std::int64_t>(0, f.scans);
    return json{{"value", value},
                {"scans", shown},
                {"interval", interval(f.cells)},
                {"share", shareOf(shown, whole)}};
  };
  // One figure per verdict of `prefix` ("overall\nproduct") over `from` to
  // `to`, in verdictOrder, and the sum of what they show.
  auto verdictFigures = [&](const std::string &prefix, std::int64_t from, std::int64_t to) {
    std::vector<Figure> figures;
    std::int64_t sum = 0;
    for (const std::string &verdict : verdictOrder) {
      const std::string cell = prefix + "\n" + verdict;
      figures.push_back(release(noise, cell, cells[cell], from, to));
      sum += std::max<std::int64_t>(0, figures.back().scans);
    }
    return std::pair{figures, sum};
  };
  auto verdictsJson = [&](const std::string &prefix) {
    auto [figures, sum] = verdictFigures(prefix, fromDay, toDay);
    json groups = json::array();
    for (std::size_t i = 0; i < verdictOrder.size(); ++i)
      groups.push_back(out(verdictOrder[i], figures[i], sum));
    return groups;
  };
  auto verdictOf = [](const std::vector<Figure> &figures, const std::string &verdict) {
    return figures[std::find(verdictOrder.begin(), verdictOrder.end(), verdict) -
                   verdictOrder.begin()];
  };

  // A figure as the shortfalls give it: scans, interval and share.
  auto amount = [&](const Figure &f, std::int64_t whole) {
    json figure = out("", f, whole);
    figure.erase("value");
    return figure;
  };
  // Each part's share below the minimum and below the recommended, and the
  // share it alone holds back, ranked by what most often keeps players
  // from the recommended.
  auto shortfalls = [&](const std::string &product) {
    std::int64_t judged = verdictFigures("overall\n" + product, fromDay, toDay).second;
    std::vector<std::pair<Figure, json>> ranked;
    for (const std::string &part : partOrder) {
      auto [figures, lines] = verdictFigures("part\n" + product + "\n" + part, fromDay, toDay);
      Figure belowMinimum = verdictOf(figures, "below");
      Figure minimum = verdictOf(figures, "minimum");
      Figure belowRecommended = {std::max<std::int64_t>(0, belowMinimum.scans) +
                                     std::max<std::int64_t>(0, minimum.scans),
                                 belowMinimum.cells + minimum.cells};
      Figure aloneMinimum = figure("alone-minimum\n" + product + "\n" + part);
      Figure aloneRecommended = figure("alone-recommended\n" + product + "\n" + part);
      ranked.emplace_back(belowRecommended,
                          json{{"part", part},
                               {"belowMinimum", amount(belowMinimum, lines)},
                               {"belowRecommended", amount(belowRecommended, lines)},
                               {"aloneMinimum", amount(aloneMinimum, judged)},
                               {"aloneRecommended", amount(aloneRecommended, judged)}});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first.scans > b.first.scans; });
    json list = json::array();
    for (auto &entry : ranked)
      list.push_back(std::move(entry.second));
    return list;
  };
  // The verdicts' shares by day, or by week over long ranges: each point's
  // shares are of the scans its verdicts count.
  bool weekly = toDay - fromDay + 1 > dailyTrendDays;
  auto trend = [&](const std::string &product) {
    json points = json::array();
    for (std::int64_t from = fromDay; from <= toDay; from += weekly ? 7 : 1) {
      std::int64_t to = std::min(toDay, from + (weekly ? 6 : 0));
      auto [figures, scans] = verdictFigures("overall\n" + product, from, to);
      json verdicts = json::object();
      for (std::size_t i = 0; i < verdictOrder.size(); ++i) {
        std::int64_t shown = std::max<std::int64_t>(0, figures[i].scans);
        verdicts[verdictOrder[i]] = {{"scans", shown}, {"share", shareOf(shown, scans)}};
      }
      points.push_back({{"from", formatDay(from)},
                        {"to", formatDay(to)},
                        {"scans", scans},
                        {"verdicts", verdicts}});
    }
    return json{{"step", weekly ? "week" : "day"}, {"points", points}};
  };

  json days = json::array();
  for (std::int64_t day = fromDay; day <= toDay; ++day) {
    Figure f = release(noise, "scans", cells["scans"], day, day);
    days.push_back({{"day", formatDay(day)},
                    {"scans", std::max<std::int64_t>(0, f.scans)},
                    {"interval", interval(1)}});
  }
  json products = json::array();
  for (const Product &product : requirements.products) {
    json overall = verdictsJson("overall\n" + product.name), parts = json::object();
    for (const std::string &part : partOrder)
      parts[part] = verdictsJson("part\n" + product.name + "\n" + part);
    products.push_back({{"name", product.name},
                        {"overall", overall},
                        {"parts", parts},
                        {"shortfalls", shortfalls(product.name)},
                        {"trend", trend(product.name)}});
  }

  // A value is named only when its total stands clear of the noise: past
  // the point that the noise of a range's cell passes for any value of the
  // domain only once in a hundred queries (a Bernstein bound on the sum of
  // the days' discrete Laplace noise). So no list fills with names that
  // noise alone put there. The rest, and everything past the top names,
  // are "other": the scans less the named values, all of them released
  // figures already.
  double dayCount = double(std::max<std::int64_t>(1, toDay - fromDay + 1));
  double scale = noise.cellDeviation() / std::sqrt(2.0); // the Laplace scale
  double variance = dayCount * noise.cellDeviation() * noise.cellDeviation();
  auto clearOf = [&](std::size_t domainSize) {
    double log = std::log(double(domainSize) / 0.01);
    return scale * log + std::sqrt(scale * log * scale * log + 2 * variance * log);
  };
  json distributions = json::object();
  for (const std::string &kind : distributionKinds) {
    std::vector<std::string> domain = domainOf(kind, requirements);
    bool ordered = kind != "windows" && kind != "cpu" && kind != "gpu";
    double clear = clearOf(domain.size());
    std::vector<std::pair<std::string, Figure>> named;
    for (const std::string &value : domain) {
      if (value == "other")
        continue;
      if (Figure f = figure(kind + "\n" + value); double(f.scans) > clear)
        named.emplace_back(value, f);
    }
    if (!ordered)
      std::stable_sort(named.begin(), named.end(), [](const auto &a, const auto &b) {
        return a.second.scans > b.second.scans;
      });
    json groups = json::array();
    Figure other = total;
    for (std::size_t i = 0; i < named.size() && (ordered || i < topNames); ++i)
      other = {other.scans - named[i].second.scans, other.cells + named[i].second.cells};
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (!ordered && i >= topNames)
        continue;
      json group = out(named[i].first, named[i].second, total.scans);
      Part part = kind == "gpu" ? Part::Adapter : Part::Processor;
      const Catalogue *catalogue = requirements.products.front().catalogue;
      if ((kind == "cpu" || kind == "gpu") && catalogue) {
        if (const Model *model = catalogue->byKey(part, named[i].first)) {
          group["key"] = model->key;
          group["value"] = model->name;
          json verdicts = json::object();
          for (const Product &product : requirements.products)
            verdicts[product.name] = tierName(modelTier(*model, product, part));
          group["verdicts"] = verdicts;
        }
      }
      groups.push_back(std::move(group));
    }
    groups.push_back(out("other", other, total.scans));
    distributions[kind] = groups;
  }
  return {{"from", formatDay(fromDay)},
          {"to", formatDay(toDay)},
          {"epsilon", noise.epsilon()},
          {"cellsPerScan", cellsPerScan(requirements)},
          {"scans", std::max<std::int64_t>(0, total.scans)},
          {"interval", interval(total.cells)},
          {"days", days},
          {"products", products},
          {"distributions", distributions}};
}
