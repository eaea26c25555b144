// The verdict engine against the shipped requirements: real processor and
// adapter names exactly as Windows reports them, the pattern dialect, the
// lines, the headline and the advice numbers at their boundaries.
#include "answer.h"
#include "digest.h"
#include "names.h"
#include "profile.h"
#include "rollup.h"
#include "support/shipped.h"
#include "vendor_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <sys/stat.h>

namespace {

using json = nlohmann::json;

struct NameCase {
  const char *name;
  const char *tier;
};

// Against a minimum of a Core i5-6500 / Ryzen 3 1200 (four cores) and a
// recommended Core i5-10600 / Ryzen 5 3600 (six cores).
const NameCase processors[] = {
    {"Intel(R) Core(TM) i5-10400F CPU @ 2.90GHz", "minimum"},
    {"Intel(R) Core(TM) i5-10600K CPU @ 4.10GHz", "recommended"},
    {"Intel(R) Core(TM) i7-10700K CPU @ 3.80GHz", "recommended"},
    {"Intel(R) Core(TM) i9-9900K CPU @ 3.60GHz", "recommended"},
    {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "minimum"},
    {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", "recommended"},
    {"11th Gen Intel(R) Core(TM) i5-11400F @ 2.60GHz", "recommended"},
    {"12th Gen Intel(R) Core(TM) i5-12400F", "recommended"},
    {"12th Gen Intel(R) Core(TM) i7-12700K", "recommended"},
    {"13th Gen Intel(R) Core(TM) i5-13600KF", "recommended"},
    {"13th Gen Intel(R) Core(TM) i9-13900K", "recommended"},
    {"Intel(R) Core(TM) i7-14700K", "recommended"},
    {"12th Gen Intel(R) Core(TM) i3-12100F", "minimum"},
    {"Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz", "minimum"},
    {"Intel(R) Core(TM) i3-9100F CPU @ 3.60GHz", "minimum"},
    {"Intel(R) Core(TM) i3-8100 CPU @ 3.60GHz", "minimum"},
    {"Intel(R) Core(TM) i5-6500 CPU @ 3.20GHz", "minimum"},
    {"Intel(R) Core(TM) i5-7400 CPU @ 3.00GHz",
     "minimum"}, // games: past the Ryzen 3 1200, though slower on multi-thread
    {"Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", "minimum"},
    {"Intel(R) Core(TM) i5-9600K CPU @ 3.70GHz",
     "recommended"}, // measured within 3 % of the Ryzen 5 3600
    {"Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz", "minimum"},
    {"Intel(R) Core(TM) i7-7700 CPU @ 3.60GHz", "minimum"},
    {"Intel(R) Core(TM) i7-4790K CPU @ 4.00GHz", "minimum"},
    {"Intel(R) Core(TM) i7-3770 CPU @ 3.40GHz", "minimum"},
    {"Intel(R) Core(TM) i7-2600 CPU @ 3.40GHz", "below"},
    {"Intel(R) Core(TM) i5-4590 CPU @ 3.30GHz", "below"},
    {"Intel(R) Core(TM) i5-2400 CPU @ 3.10GHz", "below"},
    {"Intel(R) Core(TM) i3-7100 CPU @ 3.90GHz", "below"},
    {"Intel(R) Core(TM)2 Quad CPU    Q6600  @ 2.40GHz", "below"},
    {"Intel(R) Pentium(R) Gold G5400 CPU @ 3.70GHz", "below"},
    {"Intel(R) Celeron(R) N4020 CPU @ 1.10GHz", "below"},
    {"Intel(R) Pentium(R) Silver N5000 CPU @ 1.10GHz", "below"},
    {"Intel(R) Atom(TM) x5-Z8350  CPU @ 1.44GHz", "below"},
    {"Intel(R) N100", "below"},
    {"Intel(R) Core(TM) i5-10210U CPU @ 1.60GHz", "minimum"},
    {"Intel(R) Core(TM) i7-10510U CPU @ 1.80GHz", "minimum"},
    {"Intel(R) Core(TM) i7-8550U CPU @ 1.80GHz", "minimum"},
    // Single-thread 1,877 and 1,914, under the Ryzen 3 1200's 1,926.
    {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "below"},
    {"Intel(R) Core(TM) i5-10300H CPU @ 2.50GHz", "minimum"},
    {"Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz", "minimum"},
    {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", "minimum"},
    {"Intel(R) Core(TM) i7-8750H CPU @ 2.20GHz", "minimum"},
    {"Intel(R) Core(TM) i7-7700HQ CPU @ 2.80GHz", "minimum"},
    {"Intel(R) Core(TM) i5-7300HQ CPU @ 2.50GHz", "below"},
    {"Intel(R) Core(TM) i7-6700HQ CPU @ 2.60GHz", "below"},
    {"Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz", "below"},
    {"Intel(R) Core(TM) i5-6300U CPU @ 2.40GHz", "below"},
    {"Intel(R) Core(TM) i7-7500U CPU @ 2.70GHz", "below"},
    {"Intel(R) Core(TM) i3-8130U CPU @ 2.20GHz", "below"},
    {"Intel(R) Core(TM) i3-10110U CPU @ 2.10GHz", "below"},
    {"Intel(R) Core(TM) i5-8200Y CPU @ 1.30GHz", "below"},
    {"Intel(R) Core(TM) m3-7Y30 CPU @ 1.00GHz", "below"},
    {"Intel(R) Core(TM) i5-1035G1 CPU @ 1.00GHz", "minimum"},
    {"Intel(R) Core(TM) i7-1065G7 CPU @ 1.30GHz", "minimum"},
    {"Intel(R) Core(TM) i3-1005G1 CPU @ 1.20GHz", "below"},
    {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "minimum"},
    {"11th Gen Intel(R) Core(TM) i7-1165G7 @ 2.80GHz", "minimum"},
    {"11th Gen Intel(R) Core(TM) i3-1115G4 @ 3.00GHz", "below"},
    {"11th Gen Intel(R) Core(TM) i5-11400H @ 2.70GHz", "recommended"},
    {"11th Gen Intel(R) Core(TM) i5-11300H @ 3.10GHz", "minimum"},
    {"11th Gen Intel(R) Core(TM) i7-11800H @ 2.30GHz", "recommended"},
    {"12th Gen Intel(R) Core(TM) i5-1235U", "minimum"},
    {"12th Gen Intel(R) Core(TM) i3-1215U", "minimum"},
    {"12th Gen Intel(R) Core(TM) i7-1255U", "minimum"},
    {"12th Gen Intel(R) Core(TM) i5-1240P", "recommended"},
    {"12th Gen Intel(R) Core(TM) i7-12700H", "recommended"},
    {"12th Gen Intel(R) Core(TM) i5-12450H", "recommended"},
    {"13th Gen Intel(R) Core(TM) i5-1335U", "minimum"},
    {"13th Gen Intel(R) Core(TM) i7-13620H", "recommended"},
    {"13th Gen Intel(R) Core(TM) i9-13980HX", "recommended"},
    {"Intel(R) Core(TM) Ultra 7 155H", "recommended"},
    {"Intel(R) Core(TM) Ultra 5 125U", "minimum"},
    {"Intel(R) Core(TM) Ultra 7 258V", "minimum"},
    {"Intel(R) Core(TM) Ultra 9 285K", "recommended"},
    {"Intel(R) Core(TM) 5 120U", "minimum"},
    {"Intel(R) Core(TM) i3-N305", "minimum"},
    // Many cores, slow ones: single-thread under the Ryzen 5 3600's 2,561.
    {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "minimum"},
    {"AMD Ryzen 5 3600 6-Core Processor", "recommended"},
    {"AMD Ryzen 5 5600X 6-Core Processor", "recommended"},
    {"AMD Ryzen 7 5800X3D 8-Core Processor", "recommended"},
    {"AMD Ryzen 9 7950X 16-Core Processor", "recommended"},
    {"AMD Ryzen 5 7600 6-Core Processor", "recommended"},
    {"AMD Ryzen 7 2700X Eight-Core Processor", "minimum"},
    {"AMD Ryzen 7 1700 Eight-Core Processor", "minimum"},
    {"AMD Ryzen 5 2600 Six-Core Processor", "minimum"},
    {"AMD Ryzen 5 1600 Six-Core Processor", "minimum"},
    {"AMD Ryzen 5 3500X 6-Core Processor", "minimum"}, // single-thread 2,501 of 2,561
    {"AMD Ryzen 3 1200 Quad-Core Processor", "minimum"},
    {"AMD Ryzen 3 3200G with Radeon Vega Graphics",
     "compare"}, // measured, against a converted bar: within its error
    {"AMD Ryzen 5 3400G with Radeon Vega Graphics", "minimum"},
    {"AMD Ryzen 5 5600G with Radeon Graphics", "recommended"},
    {"AMD Ryzen 5 3500U with Radeon Vega Mobile Gfx", "minimum"},
    {"AMD Ryzen 7 3700U with Radeon Vega Mobile Gfx", "minimum"},
    {"AMD Ryzen 3 3250U with Radeon Graphics", "below"},
    {"AMD Ryzen 3 3200U with Radeon Vega Mobile Gfx", "below"},
    {"AMD Ryzen 5 5500U with Radeon Graphics", "minimum"},
    {"AMD Ryzen 7 5700U with Radeon Graphics", "minimum"},
    {"AMD Ryzen 5 7520U with Radeon Graphics", "minimum"},
    {"AMD Ryzen 5 PRO 4650U with Radeon Graphics", "minimum"},
    {"AMD Ryzen 3 7320U with Radeon Graphics", "minimum"},
    {"AMD Ryzen 5 4600H with Radeon Graphics", "minimum"}, // single-thread 2,415 of 2,561
    {"AMD Ryzen 7 5800H with Radeon Graphics", "recommended"},
    {"AMD Ryzen 7 7840HS w/ Radeon 780M Graphics", "recommended"},
    {"AMD Ryzen 5 3550H with Radeon Vega Mobile Gfx", "minimum"},
    {"AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "recommended"},
    {"AMD Ryzen Threadripper 3970X 32-Core Processor",
     "compare"}, // in games no faster than a Ryzen 5 3600: within the error
    {"AMD Athlon Silver 3050U with Radeon Graphics", "below"},
    {"AMD FX(tm)-8350 Eight-Core Processor", "below"},
    {"AMD Ryzen Z1 Extreme", "recommended"},
    {"Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU", "recommended"},
};

// Against a minimum of a GeForce GTX 960 / Radeon RX 470 / Iris Xe and a
// recommended GeForce GTX 1060 6 GB / Radeon RX 580 / Arc A750.
const NameCase adapters[] = {
    {"NVIDIA GeForce RTX 3060", "recommended"},
    {"NVIDIA GeForce RTX 4090", "recommended"},
    {"NVIDIA GeForce RTX 3050 Laptop GPU", "recommended"},
    {"NVIDIA GeForce RTX 2060 SUPER", "recommended"},
    {"NVIDIA GeForce RTX 4060 Laptop GPU", "recommended"},
    {"NVIDIA GeForce RTX 5070", "recommended"},
    {"NVIDIA GeForce RTX 2050",
     "recommended"}, // converted: past the GTX 1060 6GB by more than its error
    {"NVIDIA GeForce GTX 1060 6GB", "recommended"},
    {"NVIDIA GeForce GTX 1060 3GB", "minimum"},
    {"NVIDIA GeForce GTX 1060", "minimum"}, // the laptop card: 8,160 of the RX 580's 8,784
    {"NVIDIA GeForce GTX 1070", "recommended"},
    {"NVIDIA GeForce GTX 1080 Ti", "recommended"},
    {"NVIDIA GeForce GTX 1660 SUPER", "recommended"},
    {"NVIDIA GeForce GTX 1650", "minimum"},
    {"NVIDIA GeForce GTX 1650 SUPER", "recommended"},
    {"NVIDIA GeForce GTX 1050 Ti", "minimum"},
    {"NVIDIA GeForce GTX 1050", "minimum"},
    {"NVIDIA GeForce GTX 960", "minimum"},
    {"NVIDIA GeForce GTX 970", "minimum"}, // measured: slower in games than the GTX 1060 6GB
    {"NVIDIA GeForce GTX 980", "minimum"}, // measured: slower in games than the GTX 1060 6GB
    {"NVIDIA GeForce GTX 950", "minimum"},
    {"NVIDIA GeForce GTX 760", "minimum"},
    {"NVIDIA GeForce GTX 750 Ti", "minimum"},
    {"NVIDIA GeForce GTX 650", "below"},
    {"NVIDIA GeForce GT 1030", "below"},
    {"NVIDIA GeForce GT 730", "below"},
    {"NVIDIA GeForce MX150", "below"},
    {"NVIDIA GeForce MX450", "minimum"},
    {"NVIDIA GeForce 940MX", "below"},
    {"NVIDIA GeForce GTX 960M", "minimum"},
    {"NVIDIA Quadro P1000", "minimum"},
    {"NVIDIA RTX A2000", "recommended"},
    // The list has one figure for the name, desktop or laptop: they agree.
    {"AMD Radeon RX 580 Series", "recommended"},
    {"Radeon RX 580 Series", "recommended"},
    {"AMD Radeon RX 580 2048SP", "minimum"},
    {"AMD Radeon RX 570 Series", "minimum"},
    {"AMD Radeon RX 6500 XT", "minimum"}, // measured: slower in games than the GTX 1060 6GB
    {"AMD Radeon RX 6500M", "compare"},   // converted: within its error of the GTX 1060 6GB
    {"AMD Radeon RX 6600", "recommended"},
    {"AMD Radeon RX 6700 XT", "recommended"},
    {"AMD Radeon RX 7800 XT", "recommended"},
    {"AMD Radeon RX 5700 XT", "recommended"},
    {"AMD Radeon RX 5500 XT", "recommended"},
    {"AMD Radeon RX 560 Series", "minimum"},
    {"AMD Radeon RX 550 Series", "minimum"},
    {"AMD Radeon RX 480", "recommended"}, // converted: past the GTX 1060 6GB by more than its error
    {"AMD Radeon R9 200 Series", "minimum"},
    {"AMD Radeon R7 200 Series", "below"},
    {"AMD Radeon HD 7700 Series", "below"},
    {"AMD Radeon(TM) Graphics", "compare"},
    {"AMD Radeon(TM) Vega 8 Graphics", "below"},
    {"AMD Radeon(TM) RX Vega 10 Graphics", "below"},
    {"AMD Radeon 780M Graphics", "minimum"},
    {"Radeon RX Vega", "recommended"},
    {"AMD Radeon VII", "recommended"},
    {"Intel(R) UHD Graphics 620", "below"},
    {"Intel(R) UHD Graphics 630", "below"},
    {"Intel(R) UHD Graphics", "compare"},
    {"Intel(R) HD Graphics 4600", "below"},
    {"Intel(R) Iris(R) Xe Graphics", "minimum"},
    {"Intel(R) Iris(R) Plus Graphics", "below"},
    {"Intel(R) Arc(TM) A770 Graphics", "recommended"},
    {"Intel(R) Arc(TM) A380 Graphics", "minimum"},
    {"Intel(R) Arc(TM) Graphics", "minimum"},
    {"Intel(R) Arc(TM) 140V GPU (16GB)", "minimum"},
    {"Matrox G200eR2", "compare"},
    {"VMware SVGA 3D", "compare"},
};

TEST(RealNames, ProcessorsAsWindowsNamesThem) {
  const Product &product = shipped().products.at(0);
  for (const NameCase &c : processors)
    EXPECT_STREQ(tierName(judgeModels(c.name, product, Part::Processor).verdict), c.tier) << c.name;
}

TEST(RealNames, AdaptersAsWindowsNamesThem) {
  const Product &product = shipped().products.at(0);
  for (const NameCase &c : adapters)
    EXPECT_STREQ(tierName(judgeModels(c.name, product, Part::Adapter).verdict), c.tier) << c.name;
}

TEST(RealNames, TheBestAdapterDecidesAndThoseThatRenderNothingAreLeftOut) {
  const Product &product = shipped().products.at(0);
  const struct {
    const char *names, *verdict, *matched;
  } cases[] = {
      {"Intel(R) UHD Graphics, NVIDIA GeForce RTX 3060 Laptop GPU", "recommended",
       "NVIDIA GeForce RTX 3060 Laptop GPU"},
      {"Intel(R) HD Graphics 520, AMD Radeon R5 M430", "below", "Intel HD Graphics 520"},
      {"Parsec Virtual Display Adapter, AMD Radeon RX 580 Series", "recommended",
       "AMD Radeon RX 580 Series"},
      {"Microsoft Basic Display Adapter", "unknown", ""},
      {"Microsoft Basic Display Adapter, Microsoft Remote Display Adapter, NVIDIA GeForce GTX 1080",
       "recommended", "NVIDIA GeForce GTX 1080"},
      {"Intel(R) UHD Graphics 630, Vendor X Render 9000", "compare", "Vendor X Render 9000"},
      {"", "unknown", ""},
  };
  for (const auto &c : cases) {
    Judged judged = judgeModels(c.names, product, Part::Adapter, Chassis::Desktop);
    EXPECT_STREQ(tierName(judged.verdict), c.verdict) << c.names;
    EXPECT_EQ(judged.name, c.matched) << c.names;
  }
}

std::string writeFile(const std::string &name, const std::string &text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << text;
  return path;
}

json smallProduct() {
  return json::parse(R"({"name": "Small",
    "minimum": {"WindowsMajor": 10, "RamGB": 8, "FreeGB": 50, "DirectX": "11.0+", "CPU": "c", "GPU": "g"},
    "recommended": {"WindowsMajor": 11, "RamGB": 16, "FreeGB": 100, "DirectX": "11.0+", "CPU": "C", "GPU": "G"},
    "cpuModels": {"recommended": ["Fast CPU"], "below": ["Slow CPU"]},
    "gpuModels": {"recommended": ["Fast GPU"], "minimum": ["Fair GPU"], "below": ["Slow GPU"]}})");
}

Requirements loadSmall() {
  Result<Requirements> loaded = loadRequirements(
      writeFile("small.json", json{{"products", {smallProduct()}}}.dump()), catalogue());
  EXPECT_FALSE(loaded.failed()) << loaded.reason();
  return std::move(*loaded);
}

TEST(Requirements, OnePatternDialectCheckedAtStartWithTheReason) {
  const struct {
    json change;
    std::string problem;
  } cases[] = {
      {{{"name", ""}}, "products[0].name must be a text"},
      {{{"cpuModels", {{"fastest", json::array()}}}},
       "products[0].cpuModels.fastest is not recommended, minimum or below"},
      {{{"gpuModels", {{"below", {"(unclosed"}}}}},
       "products[0].gpuModels.below: \"(unclosed\" is not a pattern: missing ): (unclosed"},
      // What JavaScript or std::regex take and RE2 does not: refused here,
      // never half-used somewhere else.
      {{{"gpuModels", {{"recommended", {"GTX 1060(?! 3GB)"}}}}},
       "products[0].gpuModels.recommended: \"GTX 1060(?! 3GB)\" is not a pattern: invalid perl "
       "operator: (?!"},
      {{{"cpuModels", {{"below", {"(?<=Core )i3"}}}}},
       "products[0].cpuModels.below: \"(?<=Core )i3\" is not a pattern: invalid perl operator: "
       "(?<"},
      {{{"minimum", {{"RamGB", "8"}}}}, "products[0].minimum.WindowsMajor must be a whole number"},
      // The checker reports one Direct3D level; any other could never be met.
      {{{"minimum",
         {{"WindowsMajor", 10},
          {"RamGB", 8},
          {"FreeGB", 50},
          {"DirectX", "12"},
          {"CPU", "c"},
          {"GPU", "g"}}}},
       "products[0].minimum.DirectX must be \"11.0+\", the one Direct3D level the checker "
       "reports, or \"\" for none"},
  };
  for (const auto &c : cases) {
    json product = smallProduct();
    product.update(c.change);
    Result<Requirements> loaded =
        loadRequirements(writeFile("bad.json", json{{"products", {product}}}.dump()), catalogue());
    ASSERT_TRUE(loaded.failed());
    EXPECT_EQ(loaded.reason(), c.problem);
  }
  Result<Requirements> none =
      loadRequirements(writeFile("none.json", R"({"products": []})"), catalogue());
  ASSERT_TRUE(none.failed());
  EXPECT_EQ(none.reason(), "products must be a list of at least one product");
}

TEST(Names, ALongNameIsCutAndNeverMatchedByItsStart) {
  std::string longName = "NVIDIA GeForce RTX 3060 " + std::string(60000, 'X');
  EXPECT_EQ(normalizeName(longName).size(), matchedNameBytes);
  const Product &product = shipped().products.at(0);
  EXPECT_EQ(judgeModels(longName, product, Part::Adapter).verdict, Tier::Compare);
  // A name cut inside a character keeps whole characters only.
  std::string cut = normalizeName(std::string(255, 'a') + "\xE4\xB8\xAD");
  EXPECT_EQ(cut, std::string(255, 'a'));
  EXPECT_EQ(normalizeName("  Intel(R)  Core(TM)\ti5 (c) "), "Intel Core i5");
}

json hardware(json change = json::object()) {
  json base = {{"OS", "Windows 11 Pro"},
               {"WindowsMajor", 11},
               {"NativeX64", true},
               {"CPU", "Fast CPU"},
               {"GPU", "Fast GPU"},
               {"RamGB", 31.9},
               {"DirectX", "11.0+"},
               {"Disks", {{{"Name", "C:"}, {"FreeGB", 20}}, {{"Name", "D:"}, {"FreeGB", 500}}}}};
  base.update(change);
  return base;
}

std::map<std::string, const Line *> byPart(const Report &report) {
  std::map<std::string, const Line *> lines;
  for (const Line &line : report.lines)
    lines[line.part] = &line;
  return lines;
}

// Many cores of low single-thread speed: more multi-thread speed than the
// recommended Core i5-10600, less single-thread speed than the slower of
// its references (the Ryzen 5 3600). A game waits on its busiest thread.
TEST(RealNames, ManyCoresOfLowSingleThreadSpeedAreNotRecommended) {
  const Product &product = shipped().products.at(0);
  const char *names[] = {
      "AMD Ryzen 7 1700 Eight-Core Processor",
      "AMD Ryzen 7 1700X Eight-Core Processor",
      "AMD Ryzen 7 1800X Eight-Core Processor",
      "AMD Ryzen 7 2700 Eight-Core Processor",
      "AMD Ryzen 7 2700X Eight-Core Processor",
      "AMD Ryzen Threadripper 1920X 12-Core Processor",
      "AMD Ryzen Threadripper 1950X 16-Core Processor",
      "AMD Ryzen Threadripper 2950X 16-Core Processor",
      "AMD Ryzen Threadripper 2990WX 32-Core Processor",
      "Intel(R) Xeon(R) CPU E5-2698 v3 @ 2.30GHz",
      "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz",
      "Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz",
      "Intel(R) Xeon(R) CPU E5-2699 v4 @ 2.20GHz",
      "Intel(R) Core(TM) i7-5960X CPU @ 3.00GHz",
      "Intel(R) Core(TM) i7-6900K CPU @ 3.20GHz",
      "Intel(R) Core(TM) i7-6950X CPU @ 3.00GHz",
  };
  for (const char *name : names) {
    Judged judged = judgeModels(name, product, Part::Processor, Chassis::Desktop);
    // On the game scale a figure within its error of the minimum is left to
    // compare; either way never recommended.
    bool minimum = judged.verdict == Tier::Minimum;
    EXPECT_TRUE(minimum || (judged.verdict == Tier::Compare && judged.inGames)) << name;
    // What makes the case: on multi-thread speed alone it would be recommended.
    EXPECT_GE(judged.score, product.recommended.cpuScore) << name;
    EXPECT_LT(judged.single, product.recommended.cpuSingle) << name;
  }
}

// Windows names some integrated graphics without their model; the scan's
// processor tells which model they are. Judged by the name Windows gives:
// "UHD Graphics" beside a processor whose graphics are Iris Xe (single-
// channel memory) is not taken for Iris Xe.
TEST(RealNames, GraphicsNamedWithoutTheirModelAreJudgedThroughTheProcessor) {
  const Product &product = shipped().products.at(0);
  const struct {
    const char *cpu, *gpu;
    const char *tier;
    const char *key; // the row judged; "": none
  } cases[] = {
      {"AMD Ryzen 7 5800H with Radeon Graphics", "AMD Radeon(TM) Graphics", "below",
       "amd-radeon-vega-8"},
      {"AMD Ryzen 5 7520U with Radeon Graphics", "AMD Radeon(TM) Graphics", "below",
       "amd-radeon-610m"},
      {"AMD Ryzen 9 6900HX with Radeon Graphics", "AMD Radeon(TM) Graphics", "minimum",
       "amd-radeon-680m"},
      {"AMD Ryzen 7 7840U w/ Radeon 780M Graphics", "AMD Radeon(TM) Graphics", "minimum",
       "amd-radeon-780m"},
      {"AMD Ryzen Z1 Extreme", "AMD Radeon(TM) Graphics", "minimum", "amd-radeon-780m"},
      {"AMD Ryzen 5 3500U with Radeon Vega Mobile Gfx", "AMD Radeon(TM) Vega 8 Graphics", "below",
       "amd-radeon-vega-8"},
      {"Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz", "Intel(R) UHD Graphics", "below",
       "intel-uhd-graphics-630"},
      {"12th Gen Intel(R) Core(TM) i5-12400", "Intel(R) UHD Graphics", "below",
       "intel-uhd-graphics-730"},
      {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "Intel(R) Iris(R) Xe Graphics", "minimum",
       "intel-iris-xe"},
      {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "Intel(R) UHD Graphics", "compare", ""},
      {"Intel(R) Core(TM) Ultra 9 285K", "Intel(R) Graphics", "minimum", "intel-graphics"},
      // Meteor Lake's graphics are Arc only with two memory channels.
      {"Intel(R) Core(TM) Ultra 7 155H", "Intel(R) Graphics", "minimum", "intel-graphics"},
      {"Intel(R) Core(TM) Ultra 7 155H", "Intel(R) Arc(TM) Graphics", "minimum",
       "intel-arc-meteor-lake"},
      {"AMD Ryzen 7 7700X 8-Core Processor", "AMD Radeon(TM) Graphics", "below",
       "amd-radeon-graphics-2cu"},
      // A processor with no graphics named, an unknown one, or none: the
      // name alone does not say.
      {"AMD Ryzen 7 4800H with Radeon Graphics", "AMD Radeon(TM) Graphics", "compare", ""},
      {"AMD Ryzen 5 9999Z", "AMD Radeon(TM) Graphics", "compare", ""},
      {"", "Intel(R) UHD Graphics", "compare", ""},
      // A card beside the processor is judged by its own name.
      {"AMD Ryzen 7 5800H with Radeon Graphics",
       "AMD Radeon(TM) Graphics, NVIDIA GeForce RTX 3060 Laptop GPU", "recommended",
       "nvidia-geforce-rtx-3060-laptop"},
  };
  Rollup rollup(shipped());
  for (const auto &c : cases) {
    Judged judged = judgeModels(c.gpu, product, Part::Adapter, Chassis::Laptop, c.cpu);
    EXPECT_STREQ(tierName(judged.verdict), c.tier) << c.cpu << " / " << c.gpu;
    const Model *row = *c.key ? catalogue().byKey(Part::Adapter, c.key) : nullptr;
    EXPECT_EQ(judged.score, row ? row->score : 0) << c.cpu << " / " << c.gpu;
    // The report and the audience rollup judge the same way.
    json scan = hardware({{"CPU", c.cpu}, {"GPU", c.gpu}, {"Desktop", false}});
    EXPECT_STREQ(tierName(byPart(judgeScan(scan, product))["gpu"]->verdict), c.tier) << c.cpu;
    std::vector<std::string> facets = rollup.facets(profileOf({{"hardware", scan}}));
    json verdict = json::parse(facets.at(1));
    EXPECT_EQ(verdict[3]["gpu"], c.tier) << c.cpu << " / " << c.gpu;
  }
}

TEST(RealNames, TheSteamDeckAndNamesNewerThanTheirNeighboursResolve) {
  const Product &product = shipped().products.at(0);
  const struct {
    Part part;
    const char *name, *key, *tier;
  } cases[] = {
      {Part::Processor, "12th Gen Intel(R) Core(TM) i5-12600HX", "intel-core-i5-12600hx",
       "recommended"},
      {Part::Processor, "AMD Custom APU 0405", "amd-custom-apu-0405", "minimum"},
      {Part::Processor, "AMD Custom APU 0932", "amd-custom-apu-0932", "minimum"},
      {Part::Adapter, "NVIDIA GeForce RTX 3050 A Laptop GPU", "nvidia-geforce-rtx-3050-a-laptop",
       "recommended"},
      {Part::Adapter, "AMD Custom GPU 0405", "amd-custom-gpu-0405", "minimum"},
      {Part::Adapter, "Intel(R) Graphics", "intel-graphics", "minimum"},
  };
  for (const auto &c : cases) {
    std::vector<const Model *> rows = catalogue().resolve(c.part, c.name);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]->key, c.key);
    EXPECT_STREQ(tierName(judgeModels(c.name, product, c.part, Chassis::Laptop).verdict), c.tier)
        << c.name;
  }
}

TEST(Report, EachLineAndTheHeadlineSayOnlyWhatWasJudged) {
  Requirements small = loadSmall();
  const struct {
    const char *name;
    json change;
    const char *overall;
    std::vector<std::string> shortfalls;
  } cases[] = {
      {"all unknown",
       {{"OS", ""}, {"CPU", ""}, {"GPU", ""}, {"RamGB", 0}, {"DirectX", ""}, {"Disks", nullptr}},
       "unknown",
       {}},
      {"all met", json::object(), "recommended", {}},
      {"one at minimum", {{"GPU", "Fair GPU"}}, "minimum", {}},
      {"below on two parts", {{"CPU", "Slow CPU"}, {"RamGB", 4}}, "below", {"cpu", "ram"}},
      {"no Direct3D 11 where the probe ran", {{"DirectX", ""}}, "below", {"directx"}},
      {"some left to compare", {{"GPU", "Other GPU"}, {"Disks", nullptr}}, "compare", {}},
      {"windows 7, 32-bit", {{"WindowsMajor", 7}, {"NativeX64", false}}, "below", {"os", "x64"}},
  };
  for (const auto &c : cases) {
    Report report = judgeScan(hardware(c.change), small.products[0]);
    EXPECT_STREQ(tierName(report.overall), c.overall) << c.name;
    EXPECT_EQ(report.shortfalls, c.shortfalls) << c.name;
  }
}

TEST(Report, AdviceOnEveryShortfallWithItsNumbers) {
  Requirements small = loadSmall();
  const struct {
    const char *name;
    json change;
    const char *part, *code;
    double toMinimumGB, toRecommendedGB;
    const char *drive;
  } cases[] = {
      // 15.9 GB usable is a 16 GB machine: recommended, nothing to add.
      {"16 GB reported as 15.9", {{"RamGB", 15.9}}, "ram", "", 0, 0, ""},
      {"7.8 GB usable of 8", {{"RamGB", 7.8}}, "ram", "addMemory", 0, 8, ""},
      {"4 GB", {{"RamGB", 4}}, "ram", "addMemory", 4, 12, ""},
      {"6 GB", {{"RamGB", 5.9}}, "ram", "addMemory", 2, 10, ""},
      {"disk: the roomiest drive, named",
       {{"Disks", {{{"Name", "C:"}, {"FreeGB", 3}}, {{"Name", "D:"}, {"FreeGB", 19.2}}}}},
       "disk",
       "freeDisk",
       31,
       81,
       "D:"},
      {"disk exactly at the minimum",
       {{"Disks", {{{"Name", "E:"}, {"FreeGB", 50}}}}},
       "disk",
       "freeDisk",
       0,
       50,
       "E:"},
      {"disk at the recommended value",
       {{"Disks", {{{"Name", "E:"}, {"FreeGB", 100}}}}},
       "disk",
       "",
       0,
       0,
       ""},
      // A full disk is below, not unknown; part of a GB does not count.
      {"a full disk",
       {{"Disks", {{{"Name", "C:"}, {"FreeGB", 0.4}}}}},
       "disk",
       "freeDisk",
       50,
       100,
       "C:"},
      {"no Direct3D 11", {{"DirectX", ""}}, "directx", "installGraphicsDriver", 0, 0, ""},
      {"only the basic display driver",
       {{"GPU", "Microsoft Basic Display Adapter"}},
       "gpu",
       "installGraphicsDriver",
       0,
       0,
       ""},
      {"graphics below", {{"GPU", "Slow GPU"}}, "gpu", "upgradeGraphics", 0, 0, ""},
      {"processor below", {{"CPU", "Slow CPU"}}, "cpu", "upgradeProcessor", 0, 0, ""},
      {"Windows 8", {{"WindowsMajor", 8}}, "os", "upgradeWindows", 0, 0, ""},
      {"32-bit Windows", {{"NativeX64", false}}, "x64", "install64BitWindows", 0, 0, ""},
  };
  for (const auto &c : cases) {
    Report report = judgeScan(hardware(c.change), small.products[0]);
    const Line &line = *byPart(report)[c.part];
    EXPECT_EQ(line.advice.code, c.code) << c.name;
    EXPECT_EQ(line.advice.toMinimumGB, c.toMinimumGB) << c.name;
    EXPECT_EQ(line.advice.toRecommendedGB, c.toRecommendedGB) << c.name;
    EXPECT_EQ(line.advice.drive, c.drive) << c.name;
  }
  Report windows8 = judgeScan(hardware({{"WindowsMajor", 8}}), small.products[0]);
  EXPECT_EQ(byPart(windows8)["os"]->advice.windows, 10);
}

TEST(Report, TheAnswerCarriesEveryProductAndTheChosenRequirements) {
  json two = {{"products", {smallProduct(), smallProduct()}}};
  two["products"][1]["name"] = "Heavy Edition";
  two["products"][1]["recommended"]["RamGB"] = 64;
  Result<Requirements> requirements =
      loadRequirements(writeFile("two.json", two.dump()), catalogue());
  ASSERT_FALSE(requirements.failed()) << requirements.reason();
  const Product &heavy = chooseProduct(*requirements, "Heavy Edition");
  EXPECT_EQ(&chooseProduct(*requirements, "no such product"), &requirements->products[0]);
  json answer = reportJson(judgeScan(hardware(), heavy), *requirements, heavy);
  EXPECT_EQ(answer["product"], "Heavy Edition");
  EXPECT_EQ(answer["products"], json({"Small", "Heavy Edition"}));
  EXPECT_EQ(answer["overall"], "minimum");
  EXPECT_EQ(answer["requirements"]["recommended"]["RamGB"], 64);
  json ram = answer["lines"][4];
  EXPECT_EQ(ram["part"], "ram");
  EXPECT_EQ(ram["advice"],
            json({{"code", "addMemory"}, {"toMinimumGB", 0}, {"toRecommendedGB", 32}}));
  EXPECT_EQ(answer["lines"][6]["drive"], "D:");
}

} // namespace

namespace {

// A product of another studio's, stated only by its references: a newer
// game that asks for six cores and a GTX 1650 SUPER-class card with 4 GB,
// and recommends eight cores and an RTX 2070-class card with 8 GB.
const Product &starfall() {
  static const Requirements requirements = [] {
    json product = smallProduct();
    product["name"] = "Starfall";
    product.erase("cpuModels");
    product.erase("gpuModels");
    product["minimum"].update(
        {{"cpuReference", {"Intel Core i5-8400", "AMD Ryzen 5 2600"}},
         {"cpuCores", 6},
         {"gpuReference", {"NVIDIA GeForce GTX 1650 SUPER", "AMD Radeon RX 5500 XT"}},
         {"gpuMemoryGB", 4}});
    product["recommended"].update(
        {{"cpuReference", {"Intel Core i7-10700", "AMD Ryzen 7 3700X"}},
         {"cpuCores", 8},
         {"gpuReference", {"NVIDIA GeForce RTX 2070", "AMD Radeon RX 6700 XT"}},
         {"gpuMemoryGB", 8}});
    Result<Requirements> loaded = loadRequirements(
        writeFile("starfall.json", json{{"products", {product}}}.dump()), catalogue());
    EXPECT_FALSE(loaded.failed()) << loaded.reason();
    return std::move(*loaded);
  }();
  return requirements.products.at(0);
}

struct ChassisCase {
  const char *name;
  Chassis chassis;
  const char *tier;
};

} // namespace

TEST(Catalogue, WindowsNamesResolveToTheirRowOrToNone) {
  const struct {
    Part part;
    const char *name;
    const char *key; // "": no row
  } cases[] = {
      {Part::Processor, "Intel(R) Core(TM) i5-6500 CPU @ 3.20GHz", "intel-core-i5-6500"},
      {Part::Processor, "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "intel-core-i5-1135g7"},
      {Part::Processor, "Intel(R) Core(TM)2 Quad CPU    Q6600  @ 2.40GHz",
       "intel-core2-quad-q6600"},
      {Part::Processor, "Intel(R) Xeon(R) CPU E5-2670 0 @ 2.60GHz", "intel-xeon-e5-2670"},
      {Part::Processor, "AMD Ryzen 5 3600 6-Core Processor", "amd-ryzen-5-3600"},
      {Part::Processor, "AMD FX(tm)-8350 Eight-Core Processor", "amd-fx-8350"},
      {Part::Processor, "AMD Ryzen 5 2500U with Radeon Vega Mobile Gfx", "amd-ryzen-5-2500u"},
      {Part::Processor, "AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "amd-ryzen-ai-9-hx-370"},
      {Part::Processor, "AMD A10-7850K Radeon R7", "amd-a10-7850k"},
      {Part::Processor, "AMD Ryzen Threadripper PRO 5975WX 32-Cores",
       "amd-ryzen-threadripper-pro-5975wx"},
      {Part::Processor, "AMD Athlon(tm) X4 860K Quad Core Processor", "amd-athlon-x4-860k"},
      // No likeness: a suffix or a number off is another part, or none.
      {Part::Processor, "Intel(R) Core(TM) i5-6500T CPU @ 2.50GHz", "intel-core-i5-6500t"},
      {Part::Processor, "Intel(R) Core(TM) i5-6501 CPU @ 3.20GHz", ""},
      {Part::Processor, "Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU",
       "qualcomm-snapdragon-x-elite-x1e78100"},
      {Part::Adapter, "NVIDIA GeForce GTX 1060 6GB", "nvidia-geforce-gtx-1060-6gb"},
      {Part::Adapter, "NVIDIA GeForce GTX 1060 6 GB", "nvidia-geforce-gtx-1060-6gb"},
      {Part::Adapter, "NVIDIA GeForce GTX 1060", "nvidia-geforce-gtx-1060"},
      {Part::Adapter, "NVIDIA GeForce GTX 1060 with Max-Q Design", "nvidia-geforce-gtx-1060-max-q"},
      {Part::Adapter, "NVIDIA GeForce RTX 3060 Laptop GPU", "nvidia-geforce-rtx-3060-laptop"},
      {Part::Adapter, "Radeon (TM) RX 480 Graphics", "amd-radeon-rx-480"},
      {Part::Adapter, "Intel(R) Iris(R) Xe Graphics", "intel-iris-xe"},
      {Part::Adapter, "Intel(R) UHD Graphics 620", "intel-uhd-graphics-620"},
      {Part::Adapter, "AMD Radeon(TM) Graphics", ""},
      {Part::Adapter, "NVIDIA GeForce RTX 3060 Ti Foo", ""},
  };
  for (const auto &c : cases) {
    std::vector<const Model *> rows = catalogue().resolve(c.part, c.name);
    if (*c.key == 0) {
      EXPECT_TRUE(rows.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]->key, c.key) << c.name;
  }
  EXPECT_TRUE(isComputeCoresTail("12 Compute Cores 4C+8G"));
  EXPECT_FALSE(isComputeCoresTail("AMD A10-7850K Radeon R7"));
}

TEST(Catalogue, RowsThatShareANameDifferInClass) {
  for (Part part : {Part::Processor, Part::Adapter})
    for (const Model &model : catalogue().models(part)) {
      std::vector<const Model *> rows = catalogue().resolve(part, model.name);
      for (const Model *other : rows)
        EXPECT_TRUE(other == &model || other->kind != model.kind) << model.key << " " << other->key;
    }
}

// A small catalogue on disk: every file it reads, each as given in
// `changes` or else a working default, in a directory of its own.
std::string writeCatalogue(const std::map<std::string, std::string> &changes) {
  std::map<std::string, std::string> files = {
      {"sources.csv", "# notes\nid,file,list,asOf,where\nmt,multi.csv,M,2026-01,here\n"
                      "st,single.csv,S,2026-01,here\ng3d,gpu.csv,G,2026-08,here\n"
                      "estimate,estimates.csv,estimated,,here\n"},
      {"multi.csv", "name,figure\nIntel A @ 3.00GHz,1000\nIntel B,2000\nIntel Dual,3000\n"},
      {"single.csv", "name,figure\nIntel A @ 3.00GHz,500\nIntel B,600\nIntel Dual,0\n"},
      {"gpu.csv", "# G\nname,figure\nGeForce X,3000\n\"Radeon Y, 8 \"\"CU\"\"\",1500\n"},
      {"estimates.csv", "key,figure,single,sibling,reason\nc,1100,550,Intel A,same die\n"},
      {"processors.csv",
       "# notes\nkey,maker,name,class,architecture,cores,threads,source,singleSource,listName\n"
       "a,Intel,Intel A,desktop,skylake,4,4,mt,st,Intel A @ 3.00GHz\nb,Intel,Intel "
       "B,desktop,skylake,8,8,mt,st,Intel B\n"
       "c,Intel,Intel C,desktop,skylake,4,4,estimate,estimate,\n"},
      {"adapters.csv", "key,maker,name,class,architecture,memoryGB,source,listName\n"
                       "x,NVIDIA,NVIDIA GeForce X,desktop,pascal,4,g3d,GeForce X\n"
                       "y,AMD,AMD Radeon Y,integrated,vega-igpu,,g3d,\"Radeon Y, 8 \"\"CU\"\"\"\n"},
      {"integrated.csv", "processor,adapter\na,y\n"},
      // No game figure for the processors: the synthetic rules judge them.
      {"game-scale.csv", "architecture,factor,error,parts,source-tables\npascal,0.75,0.05,6,t\n"},
      {"game-figures.csv", "part,key,figure,tables\ngpu,x,2400,t\n"},
  };
  for (const auto &[name, text] : changes)
    files[name] = text;
  static int made = 0;
  std::string directory = ::testing::TempDir() + "catalogue-" + std::to_string(++made);
  std::filesystem::create_directories(directory);
  for (const auto &[name, text] : files)
    std::ofstream(directory + "/" + name) << text;
  return directory;
}

TEST(Catalogue, EveryFigureIsReadFromTheListItsRowNames) {
  Result<Catalogue> loaded = Catalogue::load(writeCatalogue({}));
  ASSERT_FALSE(loaded.failed()) << loaded.reason();
  const Model *a = loaded->byKey(Part::Processor, "a"), *c = loaded->byKey(Part::Processor, "c");
  EXPECT_EQ(std::pair(a->score, a->single), std::pair(1000.0, 500.0));
  EXPECT_EQ(std::pair(c->score, c->single), std::pair(1100.0, 550.0));
  EXPECT_TRUE(c->estimated());
  EXPECT_FALSE(a->estimated());
  EXPECT_EQ(std::pair(a->architecture, loaded->byKey(Part::Adapter, "y")->architecture),
            std::pair(std::string("skylake"), std::string("vega-igpu")));
  // A list name with a comma and quotes, as CSV quotes it.
  EXPECT_EQ(loaded->byKey(Part::Adapter, "y")->score, 1500);
  EXPECT_EQ(loaded->integratedGraphics(*a), loaded->byKey(Part::Adapter, "y"));
  EXPECT_EQ(loaded->integratedGraphics(*loaded->byKey(Part::Processor, "b")), nullptr);
  // The fingerprint covers the lists: a new figure judges the rollup anew.
  Result<Catalogue> moved =
      Catalogue::load(writeCatalogue({{"gpu.csv", "name,figure\nGeForce X,3001\n"
                                                  "\"Radeon Y, 8 \"\"CU\"\"\",1500\n"}}));
  ASSERT_FALSE(moved.failed()) << moved.reason();
  EXPECT_NE(moved->fingerprint(), loaded->fingerprint());
}

TEST(Catalogue, AFileThatCannotBeReadRightStopsTheStart) {
  const std::string header =
      "key,maker,name,class,architecture,cores,threads,source,singleSource,listName\n";
  const struct {
    const char *file, *text;
    const char *problem; // the end of the reason
  } cases[] = {
      {"processors.csv", "key,name,score\n",
       "line 1: the header must be "
       "key,maker,name,class,architecture,cores,threads,source,singleSource,listName"},
      {"processors.csv",
       "a,Intel,Intel A,desktop,skylake,4,4,mt,st,Intel B\na,Intel,Intel A2,desktop,skylake,4,4,"
       "mt,st,Intel B\n",
       "the key a is given twice"},
      {"processors.csv", "a,Intel,Intel A,server,skylake,4,4,mt,st,Intel B\n",
       "line 2: class \"server\" is not one of this file's"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,2,mt,st,Intel B\n",
       "line 2: cores and threads must be whole numbers, threads at least cores"},
      // Every row names the design its figures are read against.
      {"processors.csv", "a,Intel,Intel A,desktop,,4,4,mt,st,Intel B\n",
       "processors.csv line 2: architecture must be lower-case letters, digits and hyphens, not "
       "\"\""},
      {"adapters.csv",
       "key,maker,name,class,architecture,memoryGB,source,listName\n"
       "x,NVIDIA,NVIDIA GeForce X,desktop,Pascal,4,g3d,GeForce X\n",
       "adapters.csv line 2: architecture must be lower-case letters, digits and hyphens, not "
       "\"Pascal\""},
      {"processors.csv", "a,Intel,Intel A, with a comma,desktop,skylake,4,4,mt,st,Intel B\n",
       "line 2: has 11 fields"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,st,\"Intel B\n",
       "line 2: has a quote that is never closed"},
      // A figure typed in the catalogue, or one no list holds, is refused.
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,st,5650\n",
       "line 2: \"5650\" is not on the list mt"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,pm,st,Intel B\n",
       "line 2: the source \"pm\" is not in sources.csv"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,mt,Intel B\n",
       "line 2: source and singleSource are two lists (multi-thread, single-thread)"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,st,\n",
       "line 2: a listed row gives its listName"},
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,st,Intel Dual\n",
       "line 2: \"Intel Dual\" has no figure on the list st"},
      {"processors.csv",
       "c,Intel,Intel C,desktop,skylake,4,4,estimate,estimate,Intel A @ 3.00GHz\n",
       "line 2: an estimate gives no listName"},
      {"processors.csv", "d,Intel,Intel D,desktop,skylake,4,4,estimate,estimate,\n",
       "line 2: lists/estimates.csv gives no figure for d"},
      // An estimate no row uses is a figure nobody checks.
      {"processors.csv", "a,Intel,Intel A,desktop,skylake,4,4,mt,st,Intel B\n",
       "no row of the catalogue estimates c"},
      {"processors.csv", "", "holds no rows"},
      {"estimates.csv", "key,figure,single,sibling,reason\nc,1100,550,,\n",
       "line 2: an estimate names its sibling and its reason"},
      {"multi.csv", "name,figure\nIntel B,2000\nIntel B,2100\n",
       "line 3: \"Intel B\" is listed twice"},
      {"sources.csv", "id,file,list,asOf,where\nmt,absent.csv,M,2026-01,here\n", "cannot read "},
      {"integrated.csv", "processor,adapter\na,x\n", "line 2: x is not integrated graphics"},
      {"integrated.csv", "processor,adapter\nz,y\n",
       "line 2: the processor z or the adapter y is not in the catalogue"},
  };
  for (const auto &c : cases) {
    std::string text = c.text;
    if (std::string_view(c.file) == "processors.csv" && !text.starts_with("key,"))
      text = header + text;
    Result<Catalogue> loaded = Catalogue::load(writeCatalogue({{c.file, text}}));
    ASSERT_TRUE(loaded.failed()) << c.problem;
    EXPECT_NE(loaded.reason().find(c.problem), std::string::npos) << loaded.reason();
  }
}

TEST(Catalogue, AnEstimateDecidesOnlyWhenItClearsTheBarBy15Percent) {
  // Minimum: the row a (1,000 and 500); recommended: b (2,000 and 600).
  const struct {
    const char *estimate; // figure,single
    const char *tier;
  } cases[] = {
      {"1150,575", "minimum"}, {"1149,575", "compare"}, {"1150,574", "compare"},
      {"850,500", "below"},    {"851,575", "compare"},  {"2300,690", "recommended"},
      {"2299,690", "compare"}, {"3000,500", "compare"}, {"3000,425", "below"},
  };
  for (const auto &c : cases) {
    Result<Catalogue> small = Catalogue::load(
        writeCatalogue({{"estimates.csv", std::string("key,figure,single,sibling,reason\nc,") +
                                              c.estimate + ",Intel A,same die\n"}}));
    ASSERT_FALSE(small.failed()) << small.reason();
    json product = smallProduct();
    product.erase("cpuModels");
    product["minimum"]["cpuReference"] = {"a"};
    product["recommended"]["cpuReference"] = {"b"};
    Result<Requirements> requirements =
        loadRequirements(writeFile("estimates.json", json{{"products", {product}}}.dump()), *small);
    ASSERT_FALSE(requirements.failed()) << requirements.reason();
    const Model &row = *small->byKey(Part::Processor, "c");
    EXPECT_STREQ(tierName(modelTier(row, requirements->products[0], Part::Processor)), c.tier)
        << c.estimate;
  }
}

TEST(Requirements, AReferenceTheCatalogueLacksStopsTheStartWithTheNearestKeys) {
  json product = smallProduct();
  product["minimum"]["cpuReference"] = {"Intel Core i5-6501"};
  Result<Requirements> loaded = loadRequirements(
      writeFile("unknown.json", json{{"products", {product}}}.dump()), catalogue());
  ASSERT_TRUE(loaded.failed());
  EXPECT_TRUE(loaded.reason().starts_with(
      "products[0].minimum.cpuReference of \"Small\": \"Intel Core i5-6501\" is not in the "
      "hardware catalogue (closest: intel-core-i5-6500"))
      << loaded.reason();
  // A reference may be a key, and a name Windows gives a desktop and a
  // laptop part alike means the desktop one.
  product["minimum"]["cpuReference"] = {"intel-core-i5-6500"};
  product["minimum"]["gpuReference"] = {"NVIDIA GeForce RTX 2060"};
  loaded =
      loadRequirements(writeFile("keys.json", json{{"products", {product}}}.dump()), catalogue());
  ASSERT_FALSE(loaded.failed()) << loaded.reason();
  EXPECT_EQ(loaded->products[0].minimum.gpuScore,
            catalogue().byKey(Part::Adapter, "nvidia-geforce-rtx-2060")->score);
}

TEST(RealNames, ASecondProductStatedOnlyByItsReferences) {
  const ChassisCase processors[] = {
      {"Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz", Chassis::Desktop, "minimum"},
      {"Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", Chassis::Desktop, "recommended"},
      {"AMD Ryzen 7 3700X 8-Core Processor", Chassis::Desktop, "recommended"},
      {"AMD Ryzen 9 5900X 12-Core Processor", Chassis::Desktop, "recommended"},
      // Fast enough, too few cores.
      {"12th Gen Intel(R) Core(TM) i3-12100F", Chassis::Desktop, "below"},
      {"AMD Ryzen 5 5600X 6-Core Processor", Chassis::Desktop, "minimum"},
      {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz", Chassis::Desktop, "recommended"}, // games
      {"12th Gen Intel(R) Core(TM) i7-12700H", Chassis::Laptop, "recommended"},
      {"AMD Ryzen 7 5800H with Radeon Graphics", Chassis::Laptop, "recommended"},
      {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", Chassis::Laptop, "below"},
      {"AMD FX(tm)-8350 Eight-Core Processor", Chassis::Desktop, "below"},
      {"AMD A10-7850K Radeon R7, 12 Compute Cores 4C+8G", Chassis::Desktop, "below"},
      {"Intel(R) Core(TM)2 Quad CPU    Q6600  @ 2.40GHz", Chassis::Desktop, "below"},
      {"Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU", Chassis::Laptop,
       "recommended"},
  };
  const ChassisCase adapters[] = {
      {"NVIDIA GeForce GTX 1060 6GB", Chassis::Desktop, "below"}, // games: short of the RX 5500 XT
      {"NVIDIA GeForce GTX 1060 3GB", Chassis::Desktop, "below"}, // 3 GB of the 4 asked
      {"NVIDIA GeForce RTX 2080", Chassis::Desktop, "recommended"},
      {"NVIDIA GeForce RTX 2080", Chassis::Laptop, "minimum"},
      {"NVIDIA GeForce RTX 2080", Chassis::Unknown, "compare"},
      {"NVIDIA GeForce RTX 2070 SUPER", Chassis::Desktop, "recommended"},
      {"NVIDIA GeForce RTX 2070 Super with Max-Q Design", Chassis::Laptop, "minimum"},
      {"NVIDIA GeForce RTX 3060 Laptop GPU", Chassis::Laptop, "minimum"},
      {"NVIDIA GeForce RTX 4060 Laptop GPU", Chassis::Laptop, "recommended"},
      {"NVIDIA GeForce RTX 3070", Chassis::Desktop, "recommended"},
      {"AMD Radeon RX 6700 XT", Chassis::Desktop, "recommended"},
      {"AMD Radeon RX 6500 XT", Chassis::Desktop, "below"},      // games
      {"AMD Radeon RX 580 Series", Chassis::Desktop, "minimum"}, // games
      {"AMD Radeon 780M Graphics", Chassis::Laptop, "below"},
      {"Intel(R) Iris(R) Xe Graphics", Chassis::Laptop, "below"},
      {"Intel(R) Arc(TM) A770 Graphics", Chassis::Desktop,
       "recommended"}, // games: past the RTX 2070
      {"Microsoft Basic Display Adapter", Chassis::Desktop, "unknown"},
      {"Matrox G200eR2", Chassis::Desktop, "compare"},
  };
  for (const auto &c : processors)
    EXPECT_STREQ(tierName(judgeModels(c.name, starfall(), Part::Processor, c.chassis).verdict),
                 c.tier)
        << c.name;
  for (const auto &c : adapters)
    EXPECT_STREQ(tierName(judgeModels(c.name, starfall(), Part::Adapter, c.chassis).verdict),
                 c.tier)
        << c.name;
}

TEST(Report, AProcessorOrAdapterLineSaysHowFarFromTheLevel) {
  const Product &product = starfall();
  auto score = [](Part part, const char *key) { return catalogue().byKey(part, key)->score; };
  auto single = [](const char *key) { return catalogue().byKey(Part::Processor, key)->single; };
  auto game = [](const char *key) { return catalogue().byKey(Part::Adapter, key)->game; };
  const struct {
    const char *cpu, *gpu;
    const char *part, *to;
    double share;
  } cases[] = {
      // A processor by the figure that falls shorter, each against its own
      // slowest reference: the Core i5-8400 is the slower on multi-thread,
      // the Ryzen 5 2600 on single-thread.
      {"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "NVIDIA GeForce RTX 3070", "cpu", "minimum",
       score(Part::Processor, "intel-core-i5-8250u") /
           score(Part::Processor, "intel-core-i5-8400")},
      {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "NVIDIA GeForce RTX 3070", "cpu", "minimum",
       single("intel-xeon-e5-2680-v4") / single("amd-ryzen-5-2600")},
      // Graphics measured in games, by their game figures: against the
      // slowest reference in games, the RTX 2070 of the recommended, and of
      // the minimum (the RX 6500 XT falls short of it in games).
      {"AMD Ryzen 9 5900X 12-Core Processor", "NVIDIA GeForce RTX 3070", "gpu", "recommended",
       game("nvidia-geforce-rtx-3070") / game("nvidia-geforce-rtx-2070")},
      {"AMD Ryzen 5 5600X 6-Core Processor", "AMD Radeon RX 6500 XT", "gpu", "minimum",
       game("amd-radeon-rx-6500-xt") / product.minimum.gpuGame.figure},
  };
  for (const auto &c : cases) {
    json answer = reportJson(
        judgeScan(hardware({{"CPU", c.cpu}, {"GPU", c.gpu}, {"Desktop", true}}), product),
        Requirements{}, product);
    for (const json &line : answer["lines"])
      if (line["part"] == c.part) {
        EXPECT_EQ(line["relative"]["to"], c.to) << c.cpu;
        EXPECT_NEAR(line["relative"]["share"].get<double>(), c.share, 0.005) << c.cpu;
      }
  }
  // A name the catalogue did not decide carries no share.
  json unknown = reportJson(judgeScan(hardware({{"GPU", "Matrox G200eR2"}}), product),
                            Requirements{}, product);
  EXPECT_FALSE(unknown["lines"][3].contains("relative"));
}

TEST(Requirements, TheVendorsTableListsEveryRowForEveryProduct) {
  std::string table = verdictTable(shipped(), catalogue());
  EXPECT_TRUE(table.starts_with(
      "part,key,name,class,score,source,single,singleSource,architecture,game,evidence,TAM VEX\n"));
  EXPECT_NE(table.find("\ncpu,intel-core-i5-6500,Intel Core i5-6500,desktop,5601,pm-cpu-mt-2026-01,"
                       "2090,pm-cpu-st-2026-01,skylake,2167,converted skylake,minimum\n"),
            std::string::npos);
  EXPECT_NE(table.find("\ngpu,nvidia-geforce-gtx-1060-3gb,NVIDIA GeForce GTX 1060 3GB,desktop,"
                       "9849,pm-g3d-2026-08,,,pascal,7347,converted pascal,minimum\n"),
            std::string::npos);
  EXPECT_NE(table.find(",measured toms-gpu-"), std::string::npos);
  EXPECT_NE(table.find("\ncpu,amd-custom-apu-0405,AMD Custom APU 0405,laptop,9198,estimate,2226,"
                       "estimate,"),
            std::string::npos);
  std::size_t rows = std::count(table.begin(), table.end(), '\n') - 1;
  EXPECT_EQ(rows,
            catalogue().models(Part::Processor).size() + catalogue().models(Part::Adapter).size());
}

TEST(Names, AScanListingThousandsIsJudgedOnItsFirstFew) {
  // A fast card after more names than are judged is never seen: a crafted
  // scan costs a report no more than a normal one.
  std::string many;
  for (std::size_t i = 0; i < judgedNamesPerPart; ++i)
    many += "Matrox G200eR2, ";
  EXPECT_STREQ(
      tierName(judgeModels(many + "NVIDIA GeForce RTX 4090", starfall(), Part::Adapter).verdict),
      "compare");
  std::string thousands;
  for (int i = 0; i < 5000; ++i)
    thousands += "X, ";
  EXPECT_EQ(splitNames(thousands).size(), namesLookedAtPerPart);
  EXPECT_STREQ(
      tierName(
          judgeModels("NVIDIA GeForce RTX 4090, " + thousands, starfall(), Part::Adapter).verdict),
      "recommended");
}

TEST(Report, AdviceFitsThePCAndTheHeadlineLeadsWithTheStepThatMatters) {
  const Product &product = shipped().products[0];
  const json laptop = {{"Desktop", false}, {"RamGB", 15.8}};
  const json win7 = {{"OS", "Windows 7 Professional"},
                     {"WindowsMajor", 7},
                     {"NativeX64", false},
                     {"CPU", "Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz"},
                     {"GPU", "NVIDIA GeForce GT 610"},
                     {"RamGB", 3},
                     {"DirectX", ""}};
  auto with = [](json base, const json &change) {
    base.update(change);
    return base;
  };
  const struct {
    const char *name;
    json change;
    const char *overall, *lead;
    std::vector<std::string> steps;
    std::map<std::string, std::string> advice; // part: code, for the parts named
  } cases[] = {
      // The card's driver is missing: its graphics cannot be judged yet, and
      // the rest is judged without them.
      {"UHD beside the basic adapter, on a laptop",
       with(laptop, {{"CPU", "Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz"},
                     {"GPU", "Intel(R) UHD Graphics 620, Microsoft Basic Display Adapter"}}),
       "compare",
       "installGraphicsDriver",
       {"gpu"},
       {{"gpu", "installGraphicsDriver"}}},
      // Said once, on the graphics line; Direct3D waits on the same driver.
      {"only the basic adapter",
       {{"CPU", "AMD Ryzen 5 3600 6-Core Processor"},
        {"GPU", "Microsoft Basic Display Adapter"},
        {"DirectX", ""}},
       "compare",
       "installGraphicsDriver",
       {"gpu"},
       {{"gpu", "installGraphicsDriver"}, {"directx", ""}}},
      {"the basic adapter and a memory shortfall",
       {{"CPU", "AMD Ryzen 5 3600 6-Core Processor"},
        {"GPU", "Microsoft Basic Display Adapter"},
        {"DirectX", ""},
        {"RamGB", 3.9}},
       "below",
       "installGraphicsDriver",
       {"gpu", "ram"},
       {{"gpu", "installGraphicsDriver"}, {"ram", "addMemory"}}},
      {"a laptop below the minimum cannot take a new part",
       with(laptop, {{"CPU", "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz"},
                     {"GPU", "Intel(R) UHD Graphics 600"}}),
       "below",
       "",
       {"cpu", "gpu"},
       {{"cpu", "laptopProcessor"}, {"gpu", "laptopGraphics"}}},
      // 64-bit Windows first: more memory is no use before it.
      {"Windows 7, 32-bit, far below",
       win7,
       "below",
       "farBelow",
       {"x64", "cpu", "gpu", "ram", "directx"},
       {{"x64", "install64BitWindows"},
        {"os", ""},
        {"ram", "addMemoryAfter64Bit"},
        {"cpu", "upgradeProcessor"}}},
      {"32-bit Windows on a good PC",
       {{"CPU", "AMD Ryzen 5 3600 6-Core Processor"},
        {"GPU", "NVIDIA GeForce RTX 3060"},
        {"NativeX64", false},
        {"RamGB", 3.9}},
       "below",
       "install64BitWindows",
       {"x64", "ram"},
       {{"ram", "addMemoryAfter64Bit"}}},
      {"nothing could be read",
       {{"OS", ""}, {"CPU", ""}, {"GPU", ""}, {"RamGB", 0}, {"DirectX", ""}, {"Disks", nullptr}},
       "unknown",
       "tryAgain",
       {},
       {}},
      {"a good desktop",
       {{"CPU", "AMD Ryzen 5 3600 6-Core Processor"}, {"GPU", "NVIDIA GeForce RTX 3060"}},
       "recommended",
       "",
       {},
       {}},
      {"minimum met on memory and graphics",
       {{"CPU", "AMD Ryzen 5 3600 6-Core Processor"},
        {"GPU", "NVIDIA GeForce GTX 1050 Ti"},
        {"RamGB", 7.9}},
       "minimum",
       "",
       {"ram"},
       {{"gpu", ""}, {"ram", "addMemory"}}},
  };
  for (const auto &c : cases) {
    Report report = judgeScan(hardware(c.change), product);
    EXPECT_STREQ(tierName(report.overall), c.overall) << c.name;
    EXPECT_EQ(report.lead.code, c.lead) << c.name;
    EXPECT_EQ(report.steps, c.steps) << c.name;
    for (const auto &[part, code] : c.advice)
      EXPECT_EQ(byPart(report)[part]->advice.code, code) << c.name << ": " << part;
  }
  // A PC at the minimum is told what keeps it from the recommended.
  Report fair = judgeScan(hardware(cases[8].change), product);
  EXPECT_EQ(fair.toRecommended, (std::vector<std::string>{"gpu", "ram"}));
  // Graphics waiting on their driver: no verdict and no "how far" from the
  // adapter that stands in for the card.
  json waiting = reportJson(judgeScan(hardware(cases[0].change), product), shipped(), product);
  EXPECT_EQ(waiting["lines"][3]["verdict"], "unknown");
  EXPECT_FALSE(waiting["lines"][3].contains("relative"));
  json basic = reportJson(judgeScan(hardware(cases[1].change), product), shipped(), product);
  EXPECT_EQ(basic["lines"][5]["verdict"], "unknown") << "Direct3D waits on the same driver";
  // One installation for 32-bit Windows 7: 64-bit Windows of the version asked.
  json win7Report = reportJson(judgeScan(hardware(cases[4].change), product), shipped(), product);
  EXPECT_EQ(win7Report["lines"][1]["advice"]["windows"], product.minimum.WindowsMajor);
  // A laptop is told of the level, not of parts that may not ship together.
  json celeron = reportJson(judgeScan(hardware(cases[3].change), product), shipped(), product);
  EXPECT_FALSE(celeron["lines"][3]["advice"].contains("example"));
}

TEST(Report, NamesTheCatalogueModelWhereWindowsNamesItOtherwise) {
  const Product &product = shipped().products[0];
  auto gpuLine = [&](const char *cpu, const char *gpu) {
    json hardware = {{"OS", "Windows 11 Pro"},
                     {"WindowsMajor", 11},
                     {"NativeX64", true},
                     {"Desktop", false},
                     {"CPU", cpu},
                     {"GPU", gpu},
                     {"RamGB", 16},
                     {"DirectX", "11.0+"}};
    return reportJson(judgeScan(hardware, product), shipped(), product)["lines"][3];
  };
  // Windows names the graphics of a Ryzen 7 5700U by family only.
  json family = gpuLine("AMD Ryzen 7 5700U with Radeon Graphics", "AMD Radeon(TM) Graphics");
  EXPECT_EQ(family.value("matched", ""), "AMD Radeon Vega 8");
  EXPECT_EQ(family.value("builtIn", false), true);
  // Named as the catalogue names it: nothing to add.
  json card = gpuLine("AMD Ryzen 5 3600 6-Core Processor", "NVIDIA GeForce RTX 3060");
  EXPECT_FALSE(card.contains("matched"));
  EXPECT_FALSE(card.contains("builtIn"));
  // A name no list knows: the player compares, and is told how.
  json unknown = gpuLine("AMD Ryzen 5 3600 6-Core Processor", "Acme Render 9000");
  EXPECT_EQ(unknown["verdict"], "compare");
  EXPECT_EQ(unknown["advice"]["code"], "compareModels");
}

// Scans of every awkward kind, drawn from pools: tiny or full disks, no
// disk list, 32-bit and old Windows, the basic adapter, generic names,
// laptops, fields missing.
std::vector<json> generatedScans(std::size_t count) {
  const std::vector<json> oses = {"Microsoft Windows 11 Pro", "Windows 10 Home",
                                  "Microsoft Windows 7 Professional", "", "Microsoft "};
  const std::vector<json> majors = {11, 10, 7, 6, nullptr};
  const std::vector<json> truths = {true, false, nullptr};
  const std::vector<json> processors = {
      "AMD Ryzen 5 3600 6-Core Processor",
      "Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz",
      "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz",
      "AMD Ryzen 7 5700U with Radeon Graphics",
      "11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz",
      "Intel(R) Core(TM) i3-2100 CPU @ 3.10GHz",
      "AMD Ryzen 5 9999Z",
      "",
      "Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz, Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz"};
  const std::vector<json> adapters = {"NVIDIA GeForce RTX 3060",
                                      "Microsoft Basic Display Adapter",
                                      "Intel(R) UHD Graphics 620, Microsoft Basic Display Adapter",
                                      "AMD Radeon(TM) Graphics",
                                      "Intel(R) UHD Graphics",
                                      "NVIDIA GeForce RTX 3060 Laptop GPU, AMD Radeon(TM) Graphics",
                                      "Microsoft Remote Display Adapter",
                                      "NVIDIA GeForce GT 610",
                                      "Acme Render 9000",
                                      ""};
  const std::vector<json> memory = {0, 3.9, 7.9, 15.7, 16, 31.9, nullptr};
  const std::vector<json> directx = {"11.0+", "", nullptr};
  const std::vector<json> disks = {
      nullptr,
      json::array(),
      {{{"Name", "C:"}, {"FreeGB", 0.3}}},
      {{{"Name", "C:"}, {"FreeGB", 9.5}}},
      {{{"Name", "C:"}, {"FreeGB", 49.99}}, {{"Name", "D:"}, {"FreeGB", 50}}},
      {{{"Name", "C:"}, {"FreeGB", 99.9}}},
      {{{"Name", "C:"}, {"FreeGB", 2500.4}}}};
  std::mt19937 random(7);
  auto pick = [&](const std::vector<json> &pool) { return pool[random() % pool.size()]; };
  std::vector<json> scans;
  for (std::size_t i = 0; i < count; ++i) {
    json hardware = {
        {"OS", pick(oses)},        {"WindowsMajor", pick(majors)}, {"NativeX64", pick(truths)},
        {"Desktop", pick(truths)}, {"CPU", pick(processors)},      {"GPU", pick(adapters)},
        {"RamGB", pick(memory)},   {"DirectX", pick(directx)},     {"Disks", pick(disks)}};
    // A field left out is not a field set to null.
    for (auto field = hardware.begin(); field != hardware.end();)
      field = field->is_null() ? hardware.erase(field) : std::next(field);
    scans.push_back(std::move(hardware));
  }
  return scans;
}

TEST(Audience, EveryScanIsJudgedAsItsReportJudgesIt) {
  Rollup rollup(shipped());
  for (const json &scan : generatedScans(400)) {
    std::vector<std::string> facets = rollup.facets(profileOf({{"hardware", scan}}));
    for (std::size_t i = 0; i < shipped().products.size(); ++i) {
      const Product &product = shipped().products[i];
      Report report = judgeScan(scan, product);
      json parts = json::object();
      for (const Line &line : report.lines)
        parts[line.part] = tierName(line.verdict);
      json counted = json::parse(facets.at(1 + i));
      EXPECT_EQ(counted[2].get<std::string>(), std::string(tierName(report.overall)))
          << product.name << ": " << scan.dump();
      EXPECT_EQ(counted[3], parts) << product.name << ": " << scan.dump();
    }
  }
}

// The answers the shipped two-level file gave before products could state
// their own levels, for the generated scans, as one SHA-256 a line: a file
// of today answers as it did, byte for byte.
TEST(Levels, TheShippedTwoLevelFileAnswersAsBefore) {
  const std::string golden = std::string(SHIPPED_ASSETS) + "/../tests/report/two-level-answers.txt";
  const Product &product = shipped().products[0];
  std::vector<json> scans = generatedScans(400);
  std::vector<std::string> answers;
  for (const json &scan : scans)
    answers.push_back(sha256Hex(reportJson(judgeScan(scan, product), shipped(), product).dump()));
  if (std::getenv("WRITE_TWO_LEVEL_ANSWERS")) {
    std::ofstream out(golden);
    for (const std::string &answer : answers)
      out << answer << "\n";
    GTEST_SKIP() << "written";
  }
  std::ifstream file(golden);
  std::string before;
  for (std::size_t i = 0; i < scans.size() && std::getline(file, before); ++i)
    EXPECT_EQ(answers[i], before) << scans[i].dump();
  EXPECT_TRUE(file.good()) << "fewer answers stored than scans";
}

json fourLevels() {
  std::ifstream file(std::string(SHIPPED_ASSETS) + "/../tests/report/four-levels.json");
  return json::parse(file);
}

TEST(Levels, EachPartReachesItsLevelAndThePCTheLowestOfThem) {
  Result<Requirements> four =
      loadRequirements(writeFile("four.json", fourLevels().dump()), catalogue());
  ASSERT_FALSE(four.failed()) << four.reason();
  const Product &product = four->products[0];
  // Windows 11 reports version 10 too: its name tells.
  auto pc = [](const char *cpu, const char *gpu, double ramGB, int windows) {
    return json{{"OS", "Microsoft Windows " + std::to_string(windows) + " Pro"},
                {"WindowsMajor", 10},
                {"NativeX64", true},
                {"Desktop", true},
                {"CPU", cpu},
                {"GPU", gpu},
                {"RamGB", ramGB},
                {"DirectX", "11.0+"},
                {"Disks", {{{"Name", "C:"}, {"FreeGB", 400}}}}};
  };
  const struct {
    const char *name;
    json scan;
    json level, next;                  // the answer's level id and next
    std::map<std::string, json> parts; // a line's level id, for the parts named
  } cases[] = {
      {"at ultra",
       pc("AMD Ryzen 9 7950X 16-Core Processor", "NVIDIA GeForce RTX 4090", 63.9, 11),
       "ultra",
       nullptr,
       {{"cpu", "ultra"}, {"gpu", "ultra"}, {"ram", "ultra"}}},
      {"at high: Windows 10 and the parts of high",
       pc("AMD Ryzen 7 7700X 8-Core Processor", "NVIDIA GeForce RTX 3070", 31.9, 10),
       "high",
       {{"level", "ultra"}, {"parts", {"os", "cpu", "gpu"}}},
       {{"os", "high"}, {"cpu", "high"}, {"ram", "ultra"}}},
      {"at recommended",
       pc("AMD Ryzen 5 5600X 6-Core Processor", "NVIDIA GeForce RTX 3060", 15.9, 11),
       "recommended",
       {{"level", "high"}, {"parts", {"cpu", "gpu"}}},
       {{"ram", "high"}}},
      {"at the minimum",
       pc("Intel(R) Core(TM) i3-10100 CPU @ 3.60GHz", "NVIDIA GeForce GTX 1650", 7.9, 11),
       "minimum",
       {{"level", "recommended"}, {"parts", {"cpu", "gpu", "ram"}}},
       {{"disk", "ultra"}}},
      // Between levels: memory alone keeps a fast PC at high, and says by how much.
      {"memory caps it",
       pc("AMD Ryzen 9 7950X 16-Core Processor", "NVIDIA GeForce RTX 4090", 15.9, 11),
       "high",
       {{"level", "ultra"}, {"parts", {"ram"}}, {"missingGB", 16}},
       {{"ram", "high"}, {"gpu", "ultra"}}},
      {"below the lowest",
       pc("AMD Ryzen 9 7950X 16-Core Processor", "NVIDIA GeForce RTX 4090", 3.9, 11),
       nullptr,
       nullptr,
       {{"ram", nullptr}, {"cpu", "ultra"}}},
  };
  for (const auto &c : cases) {
    json answer = reportJson(judgeScan(c.scan, product), *four, product);
    EXPECT_EQ(answer["level"], c.level) << c.name;
    EXPECT_EQ(answer["next"], c.next) << c.name;
    for (const json &line : answer["lines"])
      if (auto part = c.parts.find(line["part"]); part != c.parts.end()) {
        EXPECT_EQ(line["level"], part->second) << c.name << ": " << part->first;
      }
  }
  // The names of the levels, lowest first, for the page.
  json answer = reportJson(judgeScan(cases[0].scan, product), *four, product);
  EXPECT_EQ(answer["levels"][2]["id"], "high");
  EXPECT_EQ(answer["levels"][2]["label"]["en"], "High · 1440p");
  EXPECT_EQ(answer["requirements"]["levels"].size(), 4u);
}

// Windows 11 reports its version as 10.0, as Windows 10 does: its name
// tells them apart, in a scan and in a profile stored before it did.
TEST(Levels, Windows11IsToldApartByItsName) {
  const struct {
    const char *os;
    int reported, judged;
  } cases[] = {
      {"Microsoft Windows 11 Pro", 10, 11},
      {"Майкрософт Windows 11 Домашняя для одного языка", 10, 11},
      {"Microsoft Windows 11", 10, 11},
      {"Microsoft Windows 10 Pro", 10, 10},
      {"Microsoft Windows Server 2022 Standard", 10, 10},
      {"Microsoft Windows 7 Professional", 6, 6},
  };
  for (const auto &c : cases)
    EXPECT_EQ(readProfile({{"OS", c.os}, {"WindowsMajor", c.reported}}).WindowsMajor, c.judged)
        << c.os;
  std::optional<Profile> stored = parseProfile(R"({"os":"Windows 11 Pro","win":10})");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->WindowsMajor, 11);
}

TEST(Levels, AFileOutOfOrderOrWithoutLevelsStopsTheStartWithOneLine) {
  auto with = [](auto change) {
    json file = fourLevels();
    change(file["products"][0]);
    return file;
  };
  const struct {
    const char *name;
    json file;
    const char *reason;
  } cases[] = {
      {"out of order", with([](json &p) { p["levels"][2]["RamGB"] = 12; }),
       "products[0]: level \"high\" asks less than \"recommended\" below it (RamGB 12 < 16)"},
      {"a slower reference above a faster one",
       with([](json &p) { p["levels"][3]["gpuReference"] = {"NVIDIA GeForce GTX 1650"}; }),
       "products[0]: level \"ultra\" asks less than \"high\" below it (gpuReference"},
      {"an unknown reference",
       with([](json &p) { p["levels"][1]["cpuReference"] = {"AMD Ryzen 5 5601X"}; }),
       "products[0].levels[1].cpuReference of \"TAM VEX\": \"AMD Ryzen 5 5601X\" is not in the "
       "hardware catalogue (closest: "},
      {"no level", with([](json &p) { p["levels"] = json::array(); }),
       "products[0].levels must list at least one level"},
      {"a duplicate id", with([](json &p) { p["levels"][3]["id"] = "high"; }),
       "products[0].levels[3].id \"high\" is taken by levels[2]"},
      {"both forms", with([](json &p) { p["minimum"] = p["levels"][0]; }),
       "products[0] gives both levels and minimum/recommended"},
      {"no Direct3D 11 above a level that asks it",
       with([](json &p) { p["levels"][2]["DirectX"] = ""; }),
       "products[0]: level \"high\" asks less than \"recommended\" below it (DirectX \"\" < "
       "\"11.0+\")"},
  };
  for (const auto &c : cases) {
    Result<Requirements> loaded =
        loadRequirements(writeFile("levels.json", c.file.dump()), catalogue());
    ASSERT_TRUE(loaded.failed()) << c.name;
    EXPECT_TRUE(loaded.reason().starts_with(c.reason)) << c.name << ": " << loaded.reason();
    EXPECT_EQ(loaded.reason().find('\n'), std::string::npos) << c.name;
  }
}

// Direct3D is judged level by level like every other part: a level that
// asks for no Direct3D 11 device is met without one, and the verdict and
// the level agree.
TEST(Levels, EachLevelsDirectXIsJudgedLikeEveryOtherField) {
  json file = fourLevels();
  file["products"][0]["levels"][0]["DirectX"] = "";
  Requirements four = shippedCatalogueRequirements(writeFile("directx.json", file.dump()));
  const Product &product = four.products[0];
  const struct {
    const char *found;
    const char *verdict, *level; // the directx line's
    bool driverAdvised;
  } cases[] = {
      {"11.0+", "recommended", "ultra", false},
      {"", "minimum", "minimum", true},
  };
  for (const auto &c : cases) {
    json scan = {
        {"OS", "Windows 11 Pro"}, {"WindowsMajor", 11}, {"NativeX64", true}, {"DirectX", c.found}};
    json line = reportJson(judgeScan(scan, product), four, product)["lines"][5];
    ASSERT_EQ(line["part"], "directx");
    EXPECT_EQ(line["verdict"], c.verdict) << c.found;
    EXPECT_EQ(line["level"], c.level) << c.found;
    EXPECT_EQ(line["advice"].is_object(), c.driverAdvised) << c.found;
  }
}

// The page shows the figures the engine judged: memory in whole GB
// installed, never less than Windows says is usable, and free space in
// whole GB, rounded down as it is judged.
TEST(Report, TheJudgedFiguresAreTheOnesShown) {
  const Product &product = shipped().products[0];
  const struct {
    double ramGB, freeGB;
    json memory, disk; // the lines' judged members
    const char *ramVerdict;
  } cases[] = {
      {15.7, 120.9, {{"installedGB", 16}, {"usableGB", 15.7}}, {{"freeGB", 120}}, "recommended"},
      // 32-bit Windows shows 3.2 GB of 4 installed: never "3.2 of 3".
      {3.2, 0.4, {{"installedGB", 4}, {"usableGB", 3.2}}, {{"freeGB", 0}}, "below"},
      {7.96, 50, {{"installedGB", 8}, {"usableGB", 8}}, {{"freeGB", 50}}, "minimum"},
      {0, 50, nullptr, {{"freeGB", 50}}, "unknown"},
  };
  for (const auto &c : cases) {
    json scan = {{"OS", "Windows 11 Pro"},
                 {"WindowsMajor", 11},
                 {"NativeX64", true},
                 {"RamGB", c.ramGB},
                 {"Disks", {{{"Name", "C:"}, {"FreeGB", c.freeGB}}}}};
    json lines = reportJson(judgeScan(scan, product), shipped(), product)["lines"];
    EXPECT_EQ(lines[4].value("judged", json()), c.memory) << c.ramGB;
    EXPECT_EQ(lines[4]["verdict"], c.ramVerdict) << c.ramGB;
    EXPECT_EQ(lines[6].value("judged", json()), c.disk) << c.freeGB;
    EXPECT_GE(lines[4].value("judged", json::object()).value("installedGB", 1e9),
              lines[4].value("judged", json::object()).value("usableGB", 0.0));
  }
}

// What a vendor's file may say is bounded, and what it says is exact: a
// figure that asks nothing, a text that swells every report, a name that
// looks like another, bytes that are not the JSON they claim to be, and a
// path that is not a file are each refused with one line saying which.
TEST(Requirements, AVendorFileIsBoundedAndExact) {
  int files = 0;
  auto with = [&files](auto change) {
    json file = fourLevels();
    change(file["products"]);
    return writeFile("bounded-" + std::to_string(++files) + ".json", file.dump());
  };
  auto named = [&](const std::string &first, const std::string &second) {
    return with([&](json &products) {
      products[0]["name"] = first;
      products.push_back(products[0]);
      products[1]["name"] = second;
    });
  };
  std::string fifo = ::testing::TempDir() + "requirements.fifo";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char *name;
    std::string path;
    const char *reason;
  } cases[] = {
      {"memory asked of none", with([](json &p) { p[0]["levels"][2]["RamGB"] = 0; }),
       "products[0].levels[2].RamGB must be more than 0 and at most 1024"},
      {"negative memory", with([](json &p) { p[0]["levels"][3]["RamGB"] = -16; }),
       "products[0].levels[3].RamGB must be more than 0 and at most 1024"},
      {"no free space", with([](json &p) { p[0]["levels"][1]["FreeGB"] = 0; }),
       "products[0].levels[1].FreeGB must be more than 0 and at most 100000"},
      {"Windows 0", with([](json &p) { p[0]["levels"][3]["WindowsMajor"] = 0; }),
       "products[0].levels[3].WindowsMajor must be more than 5 and at most 99"},
      {"a name of 100 kB", with([](json &p) { p[0]["name"] = std::string(100000, 'x'); }),
       "products[0].name is longer than 80 bytes"},
      {"a label that swells every report",
       with([](json &p) { p[0]["levels"][0]["label"]["en"] = std::string(4000, 'x'); }),
       "products[0].levels[0].label must be a text (or one per language) of at most 120 bytes"},
      {"a non-breaking space", with([](json &p) { p[0]["name"] = "TAM\u00a0VEX"; }),
       "products[0].name holds U+00A0, a character a reader cannot see or that is not a plain "
       "space"},
      {"a zero-width space", with([](json &p) { p[0]["name"] = "TAM\u200bVEX"; }),
       "products[0].name holds U+200B"},
      {"a trailing space", with([](json &p) { p[0]["name"] = "TAM VEX "; }),
       "products[0].name begins or ends with a space"},
      {"one name in two encodings", named("Caf\u00e9", "Cafe\u0301"),
       "products[1]: the name \"Cafe\u0301\" is taken by products[0]"},
      {"not UTF-8", writeFile("latin1.json", "{\"products\": [\"caf\xe9\"]}"),
       "is not UTF-8 at byte 18"},
      {"a number past a double", writeFile("huge.json", "{\"products\": [1e400]}"),
       "is not JSON: number overflow parsing '1e400'"},
      {"NaN", writeFile("nan.json", "{\"products\": [NaN]}"),
       "is not JSON: parse error at line 1, column 15: syntax error while parsing value - invalid "
       "literal"},
      {"a device", "/dev/zero", "is not a regular file"},
      {"a FIFO no one writes", fifo, "is not a regular file"},
      {"a file past the cap",
       writeFile("big.json", "{\"products\": []}" + std::string(1 << 20, ' ')),
       "is larger than 1048576 bytes"},
  };
  for (const auto &c : cases) {
    Result<Requirements> loaded = loadRequirements(c.path, catalogue());
    ASSERT_TRUE(loaded.failed()) << c.name;
    EXPECT_TRUE(loaded.reason().starts_with(c.reason)) << c.name << ": " << loaded.reason();
    EXPECT_EQ(loaded.reason().find('\n'), std::string::npos) << c.name;
  }
}

// The requirements are what the file says, not how it is laid out: the
// same file indented anew judges as the same requirements.
TEST(Requirements, TheFingerprintIsOfTheContentNotTheBytes) {
  json file = fourLevels();
  Requirements compact = shippedCatalogueRequirements(writeFile("compact.json", file.dump()));
  Requirements indented = shippedCatalogueRequirements(writeFile("indented.json", file.dump(4)));
  EXPECT_EQ(compact.fingerprint, indented.fingerprint);
  file["products"][0]["levels"][0]["RamGB"] = 6;
  EXPECT_NE(shippedCatalogueRequirements(writeFile("changed.json", file.dump())).fingerprint,
            compact.fingerprint);
}

// A vendor's CSV opens in a spreadsheet: no name in it is taken for a
// formula.
TEST(Requirements, TheVendorsTableHoldsNoLiveFormula) {
  json file = json::parse(std::ifstream(SHIPPED_REQUIREMENTS));
  file["products"][0]["name"] = "=HYPERLINK(\"http://example.invalid\")";
  file["products"].push_back(file["products"][0]);
  file["products"][1]["name"] = "@SUM(A1)";
  std::string table = verdictTable(
      shippedCatalogueRequirements(writeFile("formulas.json", file.dump())), catalogue());
  std::string header = table.substr(0, table.find('\n'));
  EXPECT_TRUE(header.ends_with(",\"'=HYPERLINK(\"\"http://example.invalid\"\")\",'@SUM(A1)"))
      << header;
}

// Figures no PC has are a fault of the scan: unknown, and no advice made
// of them.
TEST(Report, FiguresPastAnyPCAreUnknownNotAdvice) {
  const Product &product = shipped().products[0];
  json scan = {{"OS", "Windows 11 Pro"},
               {"WindowsMajor", 10},
               {"NativeX64", true},
               {"RamGB", 1e308},
               {"Disks", {{{"Name", "C:"}, {"FreeGB", 1e308}}, {{"Name", "D:"}, {"FreeGB", 20}}}}};
  json lines = reportJson(judgeScan(scan, product), shipped(), product)["lines"];
  EXPECT_EQ(lines[4]["verdict"], "unknown");
  EXPECT_TRUE(lines[4]["advice"].is_null());
  EXPECT_TRUE(lines[4]["value"].is_null());
  EXPECT_EQ(lines[6]["drive"], "D:"); // the disk past sense is passed over
  EXPECT_EQ(lines[6]["judged"]["freeGB"], 20);
}

// A day is released from verdicts judged by the releasing instance's own
// requirements: the stored facets only where they were judged by them and
// count every scan of the day, else the day's profiles judged anew.
TEST(Audience, ADayIsReleasedFromVerdictsOfTheReleasersOwnRules) {
  Rollup rollup(shipped());
  std::string profile = profileOf({{"hardware",
                                    {{"OS", "Windows 11 Pro"},
                                     {"WindowsMajor", 10},
                                     {"NativeX64", true},
                                     {"Desktop", true},
                                     {"RamGB", 4}}}});
  const std::int64_t day = 20800;
  std::string scans = facetText(json::array({"scans"}));
  DayCounts profiles = {{day, profile, 3}};
  DayCounts stored = {{day, scans, 3}, {day, "stored-only", 3}};
  auto released = [&](const DayCounts &facets, const std::string &judge) {
    std::map<std::string, std::int64_t> byFacet;
    for (const DayCount &row : rollup.ownFacets(profiles, facets, judge))
      byFacet[row.key] += row.scans;
    return byFacet;
  };
  std::map<std::string, std::int64_t> judgedHere;
  for (const std::string &facet : rollup.facets(profile))
    judgedHere[facet] = 3;
  const struct {
    const char *name;
    DayCounts facets;
    std::string judge;
    bool fromStored;
  } cases[] = {
      {"judged by our rules, every scan counted", stored, rollup.fingerprint(), true},
      {"judged by another file", stored, "another file", false},
      {"missing the scans another file's instance stored",
       {{day, scans, 2}, {day, "stored-only", 2}},
       rollup.fingerprint(),
       false},
      {"never judged", {}, "", false},
  };
  for (const auto &c : cases) {
    std::map<std::string, std::int64_t> expected =
        c.fromStored ? std::map<std::string, std::int64_t>{{scans, 3}, {"stored-only", 3}}
                     : judgedHere;
    EXPECT_EQ(released(c.facets, c.judge), expected) << c.name;
  }
}

// Windows on Arm is not 32-bit Windows: it is never told to install 64-bit
// Windows, and it is judged as the product states it runs there.
TEST(Report, WindowsOnArmIsJudgedAsTheProductRunsThere) {
  auto pc = [](const char *arch, const char *cpu) {
    return json{{"OS", "Microsoft Windows 11 Home"},
                {"Arch", arch},
                {"WindowsMajor", 10},
                {"NativeX64", false},
                {"Desktop", false},
                {"CPU", cpu},
                {"RamGB", 7.6},
                {"DirectX", "11.0+"}};
  };
  const char *snapdragon = "Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU";
  const struct {
    const char *name;
    json scan;
    const char *stated; // the product's arm64; "" when it states none
    const char *verdict, *advice;
  } cases[] = {
      {"unstated", pc("ARM 64-bit Processor", snapdragon), "", "compare", "checkArmSupport"},
      {"native", pc("ARM 64-bit Processor", snapdragon), "native", "recommended", nullptr},
      {"emulated", pc("ARM 64-bit Processor", snapdragon), "emulated", "recommended", nullptr},
      {"unsupported", pc("ARM 64-bit Processor", snapdragon), "unsupported", "below",
       "armUnsupported"},
      // Windows words the architecture in its own language; the processor
      // alone tells too.
      {"a Chinese Windows", pc("基于 ARM 的 64 位处理器", snapdragon), "", "compare",
       "checkArmSupport"},
      {"by the processor alone", pc("", snapdragon), "unsupported", "below", "armUnsupported"},
      {"32-bit Windows", pc("32-bit", "Intel(R) Core(TM) i5-8400 CPU @ 2.80GHz"), "native", "below",
       "install64BitWindows"},
  };
  for (const auto &c : cases) {
    json file = json::parse(std::ifstream(SHIPPED_REQUIREMENTS));
    if (*c.stated)
      file["products"][0]["arm64"] = c.stated;
    Requirements requirements = shippedCatalogueRequirements(
        writeFile(std::string("arm-") + c.name + ".json", file.dump()));
    const Product &product = requirements.products[0];
    json answer = reportJson(judgeScan(c.scan, product), requirements, product);
    const json &x64 = answer["lines"][1];
    EXPECT_EQ(x64["verdict"], c.verdict) << c.name;
    json advice = c.advice ? json{{"code", c.advice}} : json();
    EXPECT_EQ(x64["advice"], advice) << c.name;
    bool arm = std::string(c.name) != "32-bit Windows";
    json judged = arm ? json{{"architecture", "arm64"}} : json();
    EXPECT_EQ(x64.value("judged", json()), judged) << c.name;
    if (arm) {
      const json &lead = answer["lead"];
      EXPECT_FALSE(lead.is_object() && lead["code"] == "install64BitWindows") << c.name;
      // Its memory is all usable: no 64-bit Windows to install first.
      EXPECT_EQ(answer["lines"][4]["advice"]["code"], "addMemory") << c.name;
    }
  }
  json file = json::parse(std::ifstream(SHIPPED_REQUIREMENTS));
  file["products"][0]["arm64"] = "sometimes";
  Result<Requirements> refused =
      loadRequirements(writeFile("arm-bad.json", file.dump()), catalogue());
  ASSERT_TRUE(refused.failed());
  EXPECT_EQ(refused.reason(),
            "products[0].arm64 must be \"native\", \"emulated\" or \"unsupported\"");
}

// A vendor's preview weighs each level by the players who have the
// graphics, as a dated survey counts them, each name judged as a report
// judges it; what no report could judge by name is said apart.
TEST(Requirements, ThePreviewWeighsLevelsByTheSurveyedPlayers) {
  std::string path = writeFile("survey.csv", "# a survey, with its source\nname,share\n"
                                             "NVIDIA GeForce RTX 4090,0.5\n"
                                             "NVIDIA GeForce GTX 960,0.3\n"
                                             "AMD Radeon(TM) Graphics,0.1\n"
                                             "Other,0.1\n");
  Result<std::vector<SurveyShare>> survey = readSurvey(path);
  ASSERT_FALSE(survey.failed()) << survey.reason();
  std::string preview = levelPreview(shipped(), catalogue(), *survey);
  // Of the 90 % the survey names: both cards reach the minimum, the RTX
  // 4090 alone the recommended; the generic name is told apart.
  EXPECT_NE(preview.find("minimum                             53 %        48 %        67 %        "
                         "52 %        89 %"),
            std::string::npos)
      << preview;
  EXPECT_NE(preview.find("56 %\n"), std::string::npos) << preview;
  EXPECT_NE(preview.find("11 % of them have graphics a report cannot judge"), std::string::npos)
      << preview;
  const struct {
    const char *text, *problem;
  } refused[] = {
      {"name,players\nA,0.5\n", "line 1: the header must be name,share"},
      {"name,share\nA,1.5\n", "line 2: must be a name and a share"},
      {"name,share\n", "holds no rows"},
  };
  for (const auto &c : refused) {
    Result<std::vector<SurveyShare>> bad = readSurvey(writeFile("bad-survey.csv", c.text));
    ASSERT_TRUE(bad.failed()) << c.text;
    EXPECT_NE(bad.reason().find(c.problem), std::string::npos) << bad.reason();
  }
  EXPECT_FALSE(
      readSurvey(std::string(SHIPPED_HARDWARE) + "/survey/steam-gpus-2026-04.csv").failed());
}

// Games decide where published benchmarks measured a part: no part a game
// table measured is told a level whose slowest reference, measured too,
// it trails in games by more than 5 %, and each such part's line names the
// games as its evidence. For the shipped product and for one whose
// recommended references span three makers, where the lowest synthetic
// figure is not the slowest in games.
TEST(Games, NoMeasuredPartIsToldALevelItsGamesMiss) {
  json file = json::parse(std::ifstream(SHIPPED_REQUIREMENTS));
  json spread = file["products"][0];
  spread["name"] = "Three makers";
  spread["recommended"]["gpuReference"] = {"NVIDIA GeForce RTX 2070", "AMD Radeon RX 5700 XT",
                                           "Intel Arc A770"};
  spread["recommended"]["cpuReference"] = {"Intel Core i7-8700", "AMD Ryzen 5 5600X"};
  file["products"].push_back(spread);
  Requirements requirements = shippedCatalogueRequirements(writeFile("games.json", file.dump()));
  std::size_t checked = 0;
  for (const Product &product : requirements.products)
    for (Part part : {Part::Processor, Part::Adapter})
      for (const Model &model : catalogue().models(part)) {
        if (model.gameTables.empty())
          continue;
        std::optional<int> reached = modelLevel(model, product, part);
        for (std::size_t i = 0; i < product.levels.size(); ++i) {
          const GameBar &bar =
              part == Part::Processor ? product.levels[i].cpuGame : product.levels[i].gpuGame;
          if (!bar.measured)
            continue;
          ++checked;
          if (reached && *reached >= int(i)) {
            EXPECT_GE(model.game, 0.95 * bar.figure)
                << product.name << ": " << model.key << " told " << product.levels[i].id;
          }
          Judged judged = judgeModels(model.name, product, part, Chassis::Desktop);
          if (judged.inGames == &model) {
            EXPECT_EQ(evidenceJson(part, judged, product.levels[i])["kind"], "measured")
                << model.key;
          }
        }
      }
  EXPECT_GT(checked, 200u) << "the measured bars of both products";
}
