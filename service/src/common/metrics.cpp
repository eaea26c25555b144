#include "metrics.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#ifndef PC_CHECK_SERVICE_VERSION
#define PC_CHECK_SERVICE_VERSION "unknown"
#endif
#ifndef PC_CHECK_CATALOGUE_LISTS
#define PC_CHECK_CATALOGUE_LISTS "unknown"
#endif

namespace metrics {
namespace {

// A histogram with fixed upper bounds, counted cumulatively when written.
class Histogram {
public:
  explicit Histogram(std::vector<double> bounds)
      : bounds_(std::move(bounds)), counts_(bounds_.size() + 1) {}

  void observe(double value) {
    std::size_t bucket = 0;
    while (bucket < bounds_.size() && value > bounds_[bucket])
      ++bucket;
    ++counts_[bucket];
    sum_ += value;
  }

  void write(std::string &out, const std::string &name, const std::string &labels) const {
    std::string open = labels.empty() ? "{" : "{" + labels + ",";
    std::uint64_t cumulative = 0;
    char line[256];
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
      cumulative += counts_[i];
      if (i < bounds_.size())
        std::snprintf(line, sizeof line, "%s_bucket%sle=\"%g\"} %llu\n", name.c_str(), open.c_str(),
                      bounds_[i], static_cast<unsigned long long>(cumulative));
      else
        std::snprintf(line, sizeof line, "%s_bucket%sle=\"+Inf\"} %llu\n", name.c_str(),
                      open.c_str(), static_cast<unsigned long long>(cumulative));
      out += line;
    }
    std::string braces = labels.empty() ? "" : "{" + labels + "}";
    std::snprintf(line, sizeof line, "%s_sum%s %.9g\n%s_count%s %llu\n", name.c_str(),
                  braces.c_str(), sum_, name.c_str(), braces.c_str(),
                  static_cast<unsigned long long>(cumulative));
    out += line;
  }

private:
  std::vector<double> bounds_;
  std::vector<std::uint64_t> counts_;
  double sum_ = 0;
};

const std::vector<double> secondsBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                           0.1,   0.25,   0.5,   1,    2.5,   5};
const std::vector<double> batchBounds = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::string, unsigned>, std::uint64_t> requests; // (route, status)
  std::map<std::string, Histogram> durations;                         // by route
  Histogram commitSeconds{secondsBounds};
  Histogram batchSizes{batchBounds};
  std::atomic<std::uint64_t> uploads{0}, storageErrors{0}, refused{0}, signInFailures{0},
      acceptPauses{0}, logLinesDropped{0};
  std::atomic<std::int64_t> open{0};
  std::atomic<int> writesFailing{0}, storageUp{1};
  std::atomic<long long> certificateExpires{0}; // 0: no certificate of ours
};

// Never destroyed: the log's thread may still count while the process
// exits.
Registry &registry() {
  static Registry *instance = new Registry;
  return *instance;
}

void counter(std::string &out, const char *name, const char *help, std::uint64_t value) {
  char line[64];
  std::snprintf(line, sizeof line, " %llu\n", static_cast<unsigned long long>(value));
  out +=
      std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name + line;
}

} // namespace

void requestAnswered(std::string_view route, unsigned status, double seconds) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  ++r.requests[{std::string(route), status}];
  r.durations.try_emplace(std::string(route), secondsBounds).first->second.observe(seconds);
}

void uploadStored() { ++registry().uploads; }

void storageCommitted(double seconds, std::size_t batchSize) {
  Registry &r = registry();
  std::lock_guard lock(r.mutex);
  r.commitSeconds.observe(seconds);
  r.batchSizes.observe(double(batchSize));
}

void storageFailed() { ++registry().storageErrors; }
void storageWritesFailing(bool failing) { registry().writesFailing = failing; }
void storageAnswers(bool answers) { registry().storageUp = answers; }
void connectionOpened() { ++registry().open; }
void connectionClosed() { --registry().open; }
void connectionRefused() { ++registry().refused; }
void acceptPaused() { ++registry().acceptPauses; }
void audienceSignInFailed() { ++registry().signInFailures; }
void logLinesDropped(std::size_t lines) { registry().logLinesDropped += lines; }
void tlsCertificateExpires(long long notAfterSeconds) {
  registry().certificateExpires = notAfterSeconds;
}
const char *buildVersion() { return PC_CHECK_SERVICE_VERSION; }
const char *catalogueLists() { return PC_CHECK_CATALOGUE_LISTS; }

std::string exposition() {
  Registry &r = registry();
  std::string out;
  std::lock_guard lock(r.mutex);
  out += "# HELP pc_check_requests_total Answers sent, by route and status.\n"
         "# TYPE pc_check_requests_total counter\n";
  for (const auto &[key, count] : r.requests)
    out += "pc_check_requests_total{route=\"" + key.first + "\",status=\"" +
           std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
  out += "# HELP pc_check_request_duration_seconds From a request's head to its answer.\n"
         "# TYPE pc_check_request_duration_seconds histogram\n";
  for (const auto &[route, histogram] : r.durations)
    histogram.write(out, "pc_check_request_duration_seconds", "route=\"" + route + "\"");
  counter(out, "pc_check_uploads_stored_total", "Uploads stored for the first time.", r.uploads);
  out += "# HELP pc_check_storage_commit_duration_seconds One write transaction's commit.\n"
         "# TYPE pc_check_storage_commit_duration_seconds histogram\n";
  r.commitSeconds.write(out, "pc_check_storage_commit_duration_seconds", "");
  out += "# HELP pc_check_storage_batch_size Calls carried by one write transaction.\n"
         "# TYPE pc_check_storage_batch_size histogram\n";
  r.batchSizes.write(out, "pc_check_storage_batch_size", "");
  counter(out, "pc_check_storage_errors_total", "Storage calls that failed.", r.storageErrors);
  out += "# HELP pc_check_storage_writes_failing 1 while the last write transaction failed.\n"
         "# TYPE pc_check_storage_writes_failing gauge\npc_check_storage_writes_failing " +
         std::to_string(r.writesFailing.load()) + "\n";
  out += "# HELP pc_check_storage_up 0 when the last health check found the storage failing.\n"
         "# TYPE pc_check_storage_up gauge\npc_check_storage_up " +
         std::to_string(r.storageUp.load()) + "\n";
  out += "# HELP pc_check_connections_open Connections open now.\n"
         "# TYPE pc_check_connections_open gauge\npc_check_connections_open " +
         std::to_string(r.open.load()) + "\n";
  counter(out, "pc_check_connections_refused_total",
          "Connections closed at once: over the cap in all or from one client.", r.refused);
  counter(out, "pc_check_accept_pauses_total",
          "Pauses in accepting because the process had no file descriptor left.", r.acceptPauses);
  counter(out, "pc_check_audience_sign_in_failures_total",
          "Audience requests with a missing or wrong token.", r.signInFailures);
  counter(out, "pc_check_log_lines_dropped_total",
          "Log lines lost: standard error's reader was too slow for the log's queue, or gone.",
          r.logLinesDropped);
  if (long long expires = r.certificateExpires.load())
    out += "# HELP pc_check_tls_certificate_expiry_timestamp_seconds The serving certificate's"
           " notAfter.\n# TYPE pc_check_tls_certificate_expiry_timestamp_seconds gauge\n"
           "pc_check_tls_certificate_expiry_timestamp_seconds " +
           std::to_string(expires) + "\n";
  out += "# HELP pc_check_build_info The running build and its catalogue's list dates.\n"
         "# TYPE pc_check_build_info gauge\n"
         "pc_check_build_info{version=\"" PC_CHECK_SERVICE_VERSION
         "\",catalogue_lists=\"" PC_CHECK_CATALOGUE_LISTS "\"} 1\n";
  return out;
}

} // namespace metrics
