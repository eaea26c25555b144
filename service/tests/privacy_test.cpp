// The audience figures' differential privacy: the mechanism (deterministic
// per cell, its distribution within the bound per scan), and the attacks
// that took the old threshold apart, tried on the figures as the API
// answers them.
#include "support/shipped.h"

#include "audience.h"
#include "privacy.h"
#include "rollup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

using json = nlohmann::json;

std::string secretNumber(int n) { return "secret " + std::to_string(n); }

constexpr std::int64_t day = 20800; // 2026-12-13

// One day's rows: `scans` scans in all, `p400` of them with a Quadro P400.
DayCounts rowsOf(std::int64_t on, std::int64_t scans, std::int64_t p400) {
  DayCounts rows = {{on, json::array({"scans"}).dump(), scans}};
  if (p400)
    rows.push_back({on, json::array({"gpu", "nvidia-quadro-p400"}).dump(), p400});
  if (scans > p400)
    rows.push_back({on, json::array({"gpu", "nvidia-geforce-gtx-1060-6gb"}).dump(), scans - p400});
  return rows;
}

// What the figures for `from` to `to` say of the P400, named or folded.
std::int64_t p400Released(const json &figures) {
  for (const json &group : figures["distributions"]["gpu"])
    if (group.value("key", "") == "nvidia-quadro-p400")
      return group["scans"];
  return -1; // not named
}

std::int64_t otherReleased(const json &figures) {
  return figures["distributions"]["gpu"].back()["scans"];
}

// What an attacker reads for the P400: its own figure when named, else the
// "other" it is folded into.
std::int64_t p400Seen(const json &figures) {
  std::int64_t named = p400Released(figures);
  return named >= 0 ? named : otherReleased(figures);
}

// The figures as the service answers them: each day released from its
// rows, the range summed from the releases.
json figuresOf(const DayCounts &rows, std::int64_t from, std::int64_t to, const CellNoise &noise) {
  Releases releases;
  for (std::int64_t on = from; on <= to; ++on) {
    DayCounts ofDay;
    for (const DayCount &row : rows)
      if (row.day == on)
        ofDay.push_back(row);
    releases.push_back(std::make_shared<const DayRelease>(releaseDay(on, ofDay, shipped(), noise)));
  }
  return audienceJson(releases, shipped(), from, to, noise);
}

} // namespace

TEST(Privacy, EachCellIsReleasedOnceAndRangesAreSumsOfDays) {
  CellNoise noise(secretNumber(1), 1.0, cellsPerScan(shipped()));
  EXPECT_EQ(noise.noise(day, "gpu\nx"), noise.noise(day, "gpu\nx"));
  DayCounts rows = rowsOf(day, 500, 0);
  DayCounts next = rowsOf(day + 1, 700, 0);
  rows.insert(rows.end(), next.begin(), next.end());
  json both = figuresOf(rows, day, day + 1, noise);
  json first = figuresOf(rows, day, day, noise), second = figuresOf(rows, day + 1, day + 1, noise);
  EXPECT_EQ(both, figuresOf(rows, day, day + 1, noise)); // asked again: the same
  EXPECT_EQ(both["days"][0]["scans"], first["days"][0]["scans"]);
  EXPECT_EQ(both["scans"],
            first["scans"].get<std::int64_t>() + second["scans"].get<std::int64_t>());
}

// A day of 300 scans: 100 below the minimum on graphics alone, 200 at the
// minimum on processor alone.
DayCounts judgedDay(std::int64_t on) {
  DayCounts rows = rowsOf(on, 300, 0);
  json parts = {{"os", "recommended"},  {"x64", "recommended"}, {"cpu", "recommended"},
                {"gpu", "below"},       {"ram", "recommended"}, {"directx", "recommended"},
                {"disk", "recommended"}};
  rows.push_back({on, json::array({"verdict", "TAM VEX", "below", parts}).dump(), 100});
  parts["cpu"] = "minimum";
  parts["gpu"] = "recommended";
  rows.push_back({on, json::array({"verdict", "TAM VEX", "minimum", parts}).dump(), 200});
  return rows;
}

const json &verdictOf(const json &groups, const std::string &value) {
  for (const json &group : groups)
    if (group["value"] == value)
      return group;
  throw std::runtime_error("no verdict " + value);
}

TEST(Privacy, ShareIntervalsHoldTheTrueShareNineteenTimesInTwenty) {
  // Each share is a noisy count over the noisy scans: its interval must
  // hold the truth for both noises at once, a share of none included.
  const std::map<std::string, double> truth = {
      {"recommended", 0}, {"minimum", 2.0 / 3}, {"below", 1.0 / 3}};
  const int samples = 400;
  std::map<std::string, int> covered;
  for (int i = 0; i < samples; ++i) {
    CellNoise noise(secretNumber(100 + i), 1.0, cellsPerScan(shipped()));
    json overall = figuresOf(judgedDay(day), day, day, noise)["products"][0]["overall"];
    for (const auto &[verdict, share] : truth) {
      const json &group = verdictOf(overall, verdict);
      double shown = group["share"], interval = group["shareInterval"];
      covered[verdict] += std::abs(shown - share) <= interval + 1e-9;
    }
  }
  for (const auto &[verdict, hits] : covered)
    EXPECT_GE(double(hits) / samples, 0.95) << verdict;
}

TEST(Privacy, TheTrendAndTheDaysReadTheSameScansAndNoiseIsNeverRanked) {
  CellNoise noise(secretNumber(3), 1.0, cellsPerScan(shipped()));
  DayCounts rows;
  for (std::int64_t on = day - 29; on <= day; ++on) {
    DayCounts more = judgedDay(on);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  json figures = figuresOf(rows, day - 29, day, noise);
  json product = figures["products"][0];
  const json &points = product["trend"]["points"];
  ASSERT_EQ(points.size(), figures["days"].size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i]["scans"], figures["days"][i]["scans"]) << i;
    EXPECT_EQ(points[i]["interval"], figures["days"][i]["interval"]) << i;
  }
  // Processor and graphics fall short; the other parts only by noise,
  // which is never ranked and follows the ranked parts.
  std::vector<std::string> ranked, unranked;
  for (const json &shortfall : product["shortfalls"]) {
    const json &short_ = shortfall["belowRecommended"];
    bool clear = short_["scans"].get<double>() > short_["interval"].get<double>() &&
                 short_["share"].get<double>() > short_["shareInterval"].get<double>();
    EXPECT_EQ(shortfall["ranked"], clear) << shortfall["part"];
    EXPECT_FALSE(clear && !unranked.empty()) << shortfall["part"] << " ranked after noise";
    (clear ? ranked : unranked).push_back(shortfall["part"]);
    if (shortfall["part"] == "gpu") {
      const json &alone = shortfall["aloneMinimum"];
      EXPECT_NEAR(alone["share"].get<double>(), 1.0 / 3, alone["shareInterval"].get<double>());
    }
  }
  EXPECT_EQ(ranked, (std::vector<std::string>{"cpu", "gpu"}));
  EXPECT_EQ(unranked.size(), 5u);
}

TEST(Privacy, OneScanChangesWhatIsReleasedByAtMostTheBudget) {
  // The released value of a cell counting c and c + 1: over many cells, each
  // value's frequencies differ by at most e^(ε / cells) (a scan touches that
  // many cells, so e^ε in all), within the sampling error.
  const double epsilon = 1.0;
  const int cells = cellsPerScan(shipped());
  CellNoise noise(secretNumber(2), epsilon, cells);
  std::map<std::int64_t, double> three, four;
  const int samples = 400000;
  double sum = 0, squares = 0;
  for (int i = 0; i < samples; ++i) {
    std::int64_t drawn = noise.noise(day, "cell " + std::to_string(i));
    three[3 + drawn] += 1.0 / samples;
    four[4 + drawn] += 1.0 / samples;
    sum += double(drawn);
    squares += double(drawn) * double(drawn);
  }
  double bound = std::exp(epsilon / cells);
  for (std::int64_t released = -10; released <= 16; ++released) {
    double ratio = three[released] / four[released];
    EXPECT_LT(ratio, bound * 1.06) << released;
    EXPECT_GT(ratio, 1 / (bound * 1.06)) << released;
  }
  EXPECT_NEAR(sum / samples, 0, 0.2);
  EXPECT_NEAR(std::sqrt(squares / samples), noise.cellDeviation(), 0.03 * noise.cellDeviation());
}

TEST(Privacy, TheAttacksOnTheThresholdRecoverNothing) {
  // Each attack derives a count from the figures; over many secrets the
  // derived value is spread like the noise, so it does not determine the
  // truth (a count of 3 and of 4 give the same values about as often).
  const int secrets = 100;
  struct Attack {
    const char *name;
    std::int64_t truth;
    // The attacker's derived value under one secret.
    std::function<std::int64_t(const CellNoise &)> derive;
  };
  const Attack attacks[] = {
      {"one folded group: a day whose only rare GPU shows as other", 3,
       [](const CellNoise &noise) {
         return p400Seen(figuresOf(rowsOf(day, 3, 3), day, day, noise));
       }},
      {"overlapping ranges: two days minus the first", 3,
       [](const CellNoise &noise) {
         DayCounts rows = rowsOf(day, 2000, 12), later = rowsOf(day + 1, 2000, 3);
         rows.insert(rows.end(), later.begin(), later.end());
         json both = figuresOf(rows, day, day + 1, noise), first = figuresOf(rows, day, day, noise);
         return p400Seen(both) - p400Seen(first);
       }},
      {"padding: seven of one's own, read, minus seven", 3,
       [](const CellNoise &noise) {
         return p400Seen(figuresOf(rowsOf(day, 2000, 3 + 7), day, day, noise)) - 7;
       }},
      {"a day with one scan: the range with it minus the range without", 1,
       [](const CellNoise &noise) {
         DayCounts rows = rowsOf(day, 2000, 0), single = rowsOf(day + 1, 1, 1);
         rows.insert(rows.end(), single.begin(), single.end());
         return json(figuresOf(rows, day, day + 1, noise)["scans"]).get<std::int64_t>() -
                json(figuresOf(rows, day, day, noise)["scans"]).get<std::int64_t>();
       }},
  };
  for (const Attack &attack : attacks) {
    std::map<std::int64_t, int> derived;
    int exact = 0;
    for (int n = 0; n < secrets; ++n) {
      CellNoise noise(secretNumber(1000 + n), 1.0, cellsPerScan(shipped()));
      std::int64_t value = attack.derive(noise);
      ++derived[value];
      exact += value == attack.truth;
    }
    // The truth comes out no more often than any value near it would.
    EXPECT_LT(exact, secrets / 10) << attack.name;
    EXPECT_GT(derived.size(), 20u) << attack.name;
  }
  // A name held by one scan is never named: it never stands clear of the
  // noise.
  int named = 0;
  for (int n = 0; n < secrets; ++n) {
    CellNoise noise(secretNumber(2000 + n), 1.0, cellsPerScan(shipped()));
    named += p400Released(figuresOf(rowsOf(day, 2000, 1), day, day, noise)) >= 0;
  }
  EXPECT_LE(named, 2);
}

TEST(Privacy, IntervalsCoverTheirNoiseAtLeastNineteenTimesInTwenty) {
  // Sums of 1, 7 and 30 draws, as a day's, a week's and a month's figure
  // are: the share of draws within the stated interval. The discrete
  // Laplace tails are heavier than a normal's, so 1.96 deviations would
  // cover less than 95 %.
  CellNoise noise(secretNumber(5), 1.0, cellsPerScan(shipped()));
  double a = noiseParameter(1.0, cellsPerScan(shipped()));
  for (std::size_t cells : {1, 7, 30}) {
    const int samples = cells == 1 ? 400000 : 40000;
    std::int64_t interval = noiseInterval(a, cells);
    int covered = 0;
    for (int i = 0; i < samples; ++i) {
      std::int64_t sum = 0;
      for (std::size_t c = 0; c < cells; ++c)
        sum += noise.noise(day, std::to_string(i) + "/" + std::to_string(c));
      covered += std::abs(sum) <= interval;
    }
    double coverage = double(covered) / samples;
    EXPECT_GE(coverage, 0.95) << cells << " cells, interval " << interval;
    // A bound that holds, but not one so loose it says little.
    EXPECT_LT(coverage, cells == 1 ? 0.96 : 0.999) << cells << " cells, interval " << interval;
  }
}

TEST(Privacy, AReleaseReadBackIsTheSameRelease) {
  CellNoise noise(secretNumber(6), 1.0, cellsPerScan(shipped()));
  DayRelease release = releaseDay(day, rowsOf(day, 40, 2), shipped(), noise);
  Result<DayRelease> read = parseRelease(day, releaseText(release));
  ASSERT_FALSE(read.failed()) << read.reason();
  EXPECT_EQ(read->cells, release.cells);
  EXPECT_EQ(read->products, release.products);
  EXPECT_EQ((std::tuple{read->epsilon, read->cellsPerScan, read->requirements, read->generation}),
            (std::tuple{1.0, cellsPerScan(shipped()), shipped().fingerprint, 1}));
  // Released anew by an operator: fresh noise, and the budget adds up.
  DayRelease again = releaseDay(day, rowsOf(day, 40, 2), shipped(), noise, &release);
  EXPECT_EQ((std::pair{again.generation, again.spent}), (std::pair{2, 2.0}));
  EXPECT_NE(again.cells, release.cells);
  EXPECT_TRUE(parseRelease(day, "[]").failed());
}

// Whatever a scan is, it is counted in no more cells than the noise is
// scaled to: a product's own levels add theirs to the budget.
TEST(Privacy, AScanTouchesNoMoreCellsThanTheBudgetCounts) {
  static const Requirements four = shippedCatalogueRequirements(
      std::string(SHIPPED_ASSETS) + "/../tests/report/four-levels.json");
  EXPECT_EQ(cellsPerScan(four), cellsPerScan(shipped()) + 2);
  Rollup rollup(four);
  // Exact counts: noise this small is 0 all but never.
  CellNoise exact(secretNumber(5), maxEpsilon(cellsPerScan(four)), cellsPerScan(four));
  const json scans[] = {
      {{"OS", "Windows 11 Pro"},
       {"WindowsMajor", 11},
       {"NativeX64", true},
       {"Desktop", true},
       {"CPU", "AMD Ryzen 9 7950X 16-Core Processor"},
       {"GPU", "NVIDIA GeForce RTX 4090"},
       {"RamGB", 15.9},
       {"DirectX", "11.0+"},
       {"Disks", {{{"Name", "C:"}, {"FreeGB", 400}}}}},
      {{"OS", "Windows 7"},
       {"WindowsMajor", 7},
       {"NativeX64", false},
       {"Desktop", false},
       {"CPU", "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz"},
       {"GPU", "Microsoft Basic Display Adapter"},
       {"RamGB", 3.9},
       {"DirectX", ""}},
      json::object(),
  };
  for (const json &scan : scans) {
    DayCounts rows;
    for (const std::string &facet : rollup.facets(profileOf({{"hardware", scan}})))
      rows.push_back({day, facet, 1});
    DayRelease release = releaseDay(day, rows, four, exact, nullptr);
    int touched = 0;
    for (const auto &[id, count] : release.cells)
      touched += count != 0;
    EXPECT_LE(touched, cellsPerScan(four)) << scan.dump();
  }
  // The fast PC with 16 GB: at high, its memory alone keeping it from ultra.
  DayCounts rows;
  for (const std::string &facet : rollup.facets(profileOf({{"hardware", scans[0]}})))
    rows.push_back({day, facet, 1});
  DayRelease release = releaseDay(day, rows, four, exact, nullptr);
  auto counted = [&](const CellKey &key) {
    std::optional<std::uint32_t> id = findCellId(key.name());
    return id ? release.scans(*id).value_or(-1) : -1;
  };
  EXPECT_EQ(counted({Cell::Level, "TAM VEX", "", "high"}), 1);
  EXPECT_EQ(counted({Cell::Level, "TAM VEX", "", "ultra"}), 0);
  EXPECT_EQ(counted({Cell::NextAlone, "TAM VEX", "ram", "high"}), 1);
}

// The answer lists its sections in the page's order, each where its figures
// are: levels only with a product that states them, and every distribution
// in its order, a distribution of models marked as judged per product.
TEST(Audience, TheSectionsAreInThePagesOrderAndEachIsWhereItSays) {
  static const Catalogue catalogue = std::move(*Catalogue::load(SHIPPED_HARDWARE));
  static const Requirements four = std::move(*loadRequirements(
      std::string(SHIPPED_ASSETS) + "/../tests/report/four-levels.json", catalogue));
  const std::vector<std::string> distributionsInOrder = {"windows", "cpu",     "gpu", "memory",
                                                         "disk",    "directx", "x64", "desktop"};
  const struct {
    const Requirements *requirements;
    std::vector<std::string> leading; // before the distributions
  } cases[] = {
      {&shipped(), {"shortfalls", "trend", "days", "parts"}},
      {&four, {"levels", "shortfalls", "trend", "days", "parts"}},
  };
  for (const auto &c : cases) {
    CellNoise noise(secretNumber(7), 1.0, cellsPerScan(*c.requirements));
    DayRelease release = releaseDay(day, rowsOf(day, 40, 2), *c.requirements, noise);
    json figures = audienceJson({std::make_shared<const DayRelease>(release)}, *c.requirements, day,
                                day, noise);
    std::vector<std::string> ids = c.leading;
    ids.insert(ids.end(), distributionsInOrder.begin(), distributionsInOrder.end());
    ASSERT_EQ(figures["sections"].size(), ids.size()) << figures["sections"].dump();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const json &entry = figures["sections"][i];
      SCOPED_TRACE(entry.dump());
      EXPECT_EQ(entry["id"], ids[i]);
      const std::string in = entry["in"];
      if (in == "product")
        for (const json &product : figures["products"])
          EXPECT_TRUE(product.contains(ids[i]) || ids[i] == "levels");
      else if (in == "range")
        EXPECT_TRUE(figures.contains(ids[i]));
      else
        EXPECT_TRUE(in == "distributions" && figures["distributions"].contains(ids[i]));
      bool models = ids[i] == "cpu" || ids[i] == "gpu";
      EXPECT_EQ(entry.value("judged", false), models);
    }
    EXPECT_EQ(figures["distributions"].size(), distributionsInOrder.size());
    for (const json &product : figures["products"])
      EXPECT_EQ(product.contains("levels"), c.leading.front() == "levels");
  }
}

// The distributions' facets read as earlier builds stored them: a facet of
// another text would be a value no stored day counts toward.
TEST(Audience, TheDistributionFacetsKeepTheirText) {
  Rollup rollup(shipped());
  const struct {
    json hardware;
    std::vector<std::string> facets;
  } cases[] = {
      {{{"CPU", "Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz"},
        {"GPU", "NVIDIA GeForce GTX 1060 6GB"},
        {"OS", "Microsoft Windows 10 Pro"},
        {"WindowsMajor", 10},
        {"RamGB", 31.9},
        {"Desktop", true},
        {"NativeX64", true},
        {"DirectX", "11.0+"},
        {"Disks", {{{"Name", "C:"}, {"FreeGB", 49.99}}}}},
       {R"(["windows","Windows 10 Pro"])", R"(["cpu","intel-core-i5-10400"])",
        R"(["gpu","nvidia-geforce-gtx-1060-6gb"])", R"(["memory","17-32"])", R"(["disk","0-49"])",
        R"(["directx","found"])", R"(["x64","yes"])", R"(["desktop","yes"])"}},
      // An edition off the list, a laptop, no disk, no Direct3D 11 found.
      {{{"OS", "Windows 7"},
        {"WindowsMajor", 7},
        {"NativeX64", false},
        {"Desktop", false},
        {"CPU", "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz"},
        {"GPU", "Microsoft Basic Display Adapter"},
        {"RamGB", 64.5},
        {"DirectX", ""}},
       {R"(["windows","other"])", R"(["cpu","intel-celeron-n4020"])", R"(["gpu","unknown"])",
        R"(["memory","65+"])", R"(["disk","unknown"])", R"(["directx","not found"])",
        R"(["x64","no"])", R"(["desktop","no"])"}},
      // No inventory: only a Direct3D device found could be known.
      {json::object(),
       {R"(["windows","unknown"])", R"(["cpu","unknown"])", R"(["gpu","unknown"])",
        R"(["memory","unknown"])", R"(["disk","unknown"])", R"(["directx","unknown"])",
        R"(["x64","unknown"])", R"(["desktop","unknown"])"}},
  };
  for (const auto &c : cases) {
    std::set<std::string> facets;
    for (const std::string &facet : rollup.facets(profileOf({{"hardware", c.hardware}})))
      facets.insert(facet);
    for (const std::string &facet : c.facets)
      EXPECT_TRUE(facets.contains(facet)) << facet << " of " << c.hardware.dump();
  }
  EXPECT_EQ(rollup.fingerprint(), shipped().fingerprint + "/facets-4");
}
