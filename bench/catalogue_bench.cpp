// The verdict engine's own costs: a start (reading the hardware catalogue
// and resolving the requirements' references) and judging one processor or
// adapter name once the engine is warm. Prints one line each:
//   start-up: MEDIAN ms (of 20)
//   judge: NS ns per name (NAMES names, ROUNDS rounds)
//   report: US us a normal scan, US us a 60 KB scan of 10,000 names, US us the
//           answer to a laptop below the minimum
// usage: catalogue-bench HARDWARE_DIR REQUIREMENTS_FILE
#include "answer.h"
#include "catalogue.h"
#include "requirements.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Names as Windows reports them, of both parts; some the catalogue lacks.
const std::pair<Part, const char *> names[] = {
    {Part::Processor, "Intel(R) Core(TM) i5-6500 CPU @ 3.20GHz"},
    {Part::Processor, "12th Gen Intel(R) Core(TM) i7-12700H"},
    {Part::Processor, "AMD Ryzen 5 3600 6-Core Processor"},
    {Part::Processor, "AMD Ryzen 7 5800H with Radeon Graphics"},
    {Part::Processor, "AMD FX(tm)-8350 Eight-Core Processor"},
    {Part::Processor, "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz"},
    {Part::Processor, "Snapdragon(R) X Elite - X1E78100 - Qualcomm(R) Oryon(TM) CPU"},
    {Part::Adapter, "NVIDIA GeForce GTX 1060 6GB"},
    {Part::Adapter, "NVIDIA GeForce RTX 3060 Laptop GPU"},
    {Part::Adapter, "AMD Radeon RX 580 Series"},
    {Part::Adapter, "Intel(R) Iris(R) Xe Graphics"},
    {Part::Adapter, "Intel(R) UHD Graphics 620"},
    {Part::Adapter, "Matrox G200eR2"},
};

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: catalogue-bench HARDWARE_DIR REQUIREMENTS_FILE\n");
    return 2;
  }
  std::vector<double> starts;
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    Result<Catalogue> catalogue = Catalogue::load(argv[1]);
    if (catalogue.failed())
      return std::fprintf(stderr, "%s\n", catalogue.reason().c_str()), 1;
    Result<Requirements> requirements = loadRequirements(argv[2], *catalogue);
    if (requirements.failed())
      return std::fprintf(stderr, "%s\n", requirements.reason().c_str()), 1;
    starts.push_back(millisecondsSince(start));
  }
  std::sort(starts.begin(), starts.end());
  std::printf("start-up: %.1f ms (median of %zu)\n", starts[starts.size() / 2], starts.size());

  Result<Catalogue> catalogue = Catalogue::load(argv[1]);
  Result<Requirements> requirements = loadRequirements(argv[2], *catalogue);
  const Product &product = requirements->products.front();
  constexpr int rounds = 20000;
  int met = 0; // keeps the judging from being optimised away
  auto start = Clock::now();
  for (int round = 0; round < rounds; ++round)
    for (const auto &[part, name] : names)
      met += judgeModels(name, product, part).verdict == Tier::Recommended;
  double ns = 1e6 * millisecondsSince(start) / (double(rounds) * std::size(names));
  std::printf("judge: %.0f ns per name (%zu names, %d rounds, %d recommended)\n", ns,
              std::size(names), rounds, met / rounds);

  // A report of a normal scan, and of one crafted to list thousands of
  // names: the engine looks at the first few only.
  nlohmann::json normal = {{"OS", "Microsoft Windows 11 Home"},
                           {"WindowsMajor", 11},
                           {"NativeX64", true},
                           {"Desktop", true},
                           {"CPU", "AMD Ryzen 5 3600 6-Core Processor"},
                           {"GPU", "NVIDIA GeForce GTX 1060 6GB"},
                           {"RamGB", 15.9},
                           {"DirectX", "11.0+"},
                           {"Disks", {{{"Name", "C:"}, {"FreeGB", 120.5}}}}};
  nlohmann::json crafted = normal;
  std::string many;
  for (int i = 0; many.size() < 30000; ++i)
    many += "Intel(R) Core(TM) i5-" + std::to_string(1000 + i) + ", ";
  crafted["CPU"] = many;
  crafted["GPU"] = many;
  auto reportMicroseconds = [&](const nlohmann::json &hardware) {
    constexpr int reports = 2000;
    auto start = Clock::now();
    for (int i = 0; i < reports; ++i)
      met += judgeScan(hardware, product).overall == Tier::Recommended;
    return 1000 * millisecondsSince(start) / reports;
  };
  // The answer to a laptop below the minimum names the slowest laptop part
  // that would do: a walk over the catalogue.
  nlohmann::json laptop = normal;
  laptop["Desktop"] = false;
  laptop["CPU"] = "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz";
  laptop["GPU"] = "Intel(R) UHD Graphics 600";
  double normalUs = reportMicroseconds(normal), craftedUs = reportMicroseconds(crafted);
  double laptopUs = [&] {
    constexpr int answers = 200;
    auto start = Clock::now();
    for (int i = 0; i < answers; ++i)
      met += reportJson(judgeScan(laptop, product), *requirements, product).size() > 0;
    return 1000 * millisecondsSince(start) / answers;
  }();
  std::printf("report: %.1f us a normal scan, %.1f us a %zu KB scan of %zu names, %.1f us the "
              "answer to a laptop below the minimum\n",
              normalUs, craftedUs, (2 * many.size()) / 1024,
              2 * std::size_t(std::count(many.begin(), many.end(), ',')), laptopUs);
  return 0;
}
