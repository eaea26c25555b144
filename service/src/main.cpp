// pc-check-service: stores the checker's uploads and serves the report page.
// What it answers, and where, is the route table's (api/routes.cpp) and the
// page table's (api/pages.cpp); this file only wires the layers together:
// http (server) -> api (routes, handlers) -> engine (verdicts, audience
// figures) and storage.
//
// --list-verdicts prints every hardware catalogue row's tier for each
// product (CSV) and stops: a vendor's review of a requirements file.
//
// The identifier is the only key; there is no listing. Scans are kept in
// SQLite (a file path) or PostgreSQL (a postgresql:// URI).
#include "admin.h"
#include "answer.h"
#include "assets.h"
#include "audience.h"
#include "catalogue.h"
#include "day.h"
#include "digest.h"
#include "log.h"
#include "metrics.h"
#include "options.h"
#include "privacy.h"
#include "requirements.h"
#include "rollup.h"
#include "routes.h"
#include "server.h"
#include "storage.h"
#include "vendor_tables.h"

#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <iostream>
#include <thread>

namespace net = boost::asio;

namespace {

constexpr std::chrono::seconds drainTime{5}; // for the requests in flight at SIGTERM
constexpr std::size_t minTokenCharacters = 22;

// OpenSSL's last word on what failed, which Asio reduces to "asio.ssl
// error".
std::string sslReason() {
  char text[256] = "";
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
  ERR_clear_error();
  return text;
}

// The certificate's notAfter for the metrics, so that an alert fires
// before it ends: it is read once, as the certificate is.
void exportExpiry(const X509 *certificate) {
  std::tm notAfter{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &notAfter) == 1)
    metrics::tlsCertificateExpires(timegm(&notAfter));
}

// The certificate chain and its key: both readable, the key the
// certificate's own, and the certificate valid now. Each refusal names the
// file.
Err loadCertificate(net::ssl::context &context, const Options &options) {
  SSL_CTX *ssl = context.native_handle();
  if (SSL_CTX_use_certificate_chain_file(ssl, options.certificate.c_str()) != 1)
    return fail("cannot load the TLS certificate " + options.certificate + ": " + sslReason());
  X509 *certificate = SSL_CTX_get0_certificate(ssl);
  std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(options.key.c_str(), "r"), std::fclose);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY *)> key(
      file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key)
    return fail("cannot load the TLS key " + options.key + ": " +
                (file ? sslReason() : std::string(std::strerror(errno))));
  if (X509_check_private_key(certificate, key.get()) != 1) {
    ERR_clear_error();
    return fail("the TLS key " + options.key + " is not the key of the certificate " +
                options.certificate + ": every handshake would fail");
  }
  if (SSL_CTX_use_PrivateKey(ssl, key.get()) != 1)
    return fail("cannot use the TLS key " + options.key + ": " + sslReason());
  if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0)
    return fail("the TLS certificate " + options.certificate + " is not valid yet");
  if (X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0)
    return fail("the TLS certificate " + options.certificate + " has expired");
  exportExpiry(certificate);
  return {};
}

// TLS 1.2 and 1.3 only, and in 1.2 only suites with forward secrecy.
Result<net::ssl::context> tlsContext(const Options &options) {
  net::ssl::context context(net::ssl::context::tls_server);
  context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
  // A client's renegotiation is refused (with an alert, which counts
  // towards the stream's allowance of records without data).
  SSL_CTX_set_options(context.native_handle(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(context.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
  // Elliptic curves only: a finite-field group (ffdhe8192) would let any
  // client make each handshake cost the server a hundred times more.
  SSL_CTX_set1_groups_list(context.native_handle(), "X25519:P-256");
  // Record buffers only while a connection has bytes in flight, as nginx
  // keeps them: an idle connection then holds little more than its keys.
  // The chain sent is the certificate file's, not one OpenSSL would try to
  // build from its (empty) store again for every handshake.
  SSL_CTX_set_mode(context.native_handle(), SSL_MODE_RELEASE_BUFFERS | SSL_MODE_NO_AUTO_CHAIN);
  // TLS 1.2 clients that take no ticket leave a session each in the cache
  // (about 1 KiB, for two hours): a thousand at the most.
  SSL_CTX_sess_set_cache_size(context.native_handle(), 1024);
  // No TLS 1.3 session tickets: the checker makes one connection a run and
  // never resumes it, and a resumed TLS 1.3 handshake still makes a new key
  // exchange, so a ticket would save a browser only the signature. Making
  // and sending two cost every full handshake about a tenth of an upload's
  // CPU, and their key, made at start, would never be renewed.
  SSL_CTX_set_num_tickets(context.native_handle(), 0);
  if (Err err = loadCertificate(context, options); err.failed())
    return err;
  return context;
}

// The processors this process may run on (taskset and cpusets narrow
// them): one I/O loop each, as more would only take turns on them.
int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return std::max(1, CPU_COUNT(&set));
  return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Waits for the answer of a storage call made at start-up, before anything
// is served.
template <class Answer, class Call> Answer awaited(Call call) {
  std::promise<Answer> promise;
  call([&promise](Answer answer) { promise.set_value(std::move(answer)); });
  return promise.get_future().get();
}

// The audience noise's secret, kept in the database for every instance:
// made here the first time, read back every later start.
Result<std::string> audienceSecret(Storage &storage) {
  Result<std::string> fresh = newAudienceSecret();
  if (fresh.failed())
    return fresh;
  return awaited<Result<std::string>>(
      [&](auto done) { storage.keepSecret(std::move(*fresh), std::move(done)); });
}

// Counts the audience facets anew when other requirements judged them.
Err recountFacets(Storage &storage, Rollup &rollup) {
  return awaited<Err>([&](auto done) {
    storage.recount(
        rollup.fingerprint(),
        [&rollup](const std::string &profile) { return rollup.facets(profile); }, std::move(done));
  });
}

} // namespace

// --hash-token: the line of an --admin-tokens file for the token on
// standard input.
int printTokenHash() {
  std::string line;
  std::getline(std::cin, line);
  std::string token(typedToken(line));
  if (token.empty()) {
    std::cerr << "pc-check-service: --hash-token reads a token on standard input\n";
    return 2;
  }
  // A token is guessed online only, but the sign-in limit is per address:
  // 128 bits keep guessing hopeless from any number of them.
  if (token.size() < minTokenCharacters) {
    std::cerr << "pc-check-service: --hash-token takes a token of at least " << minTokenCharacters
              << " characters (128 bits of base64), such as `openssl rand -base64 24` prints\n";
    return 2;
  }
  std::cout << sha256Hex(token) << "\n"; // one line of an --admin-tokens file
  return 0;
}

// A start that cannot go on: says why and returns the exit code.
int refuseStart(const std::string &reason, int code) {
  flushLog(logFlushTime); // what was logged before comes before the reason
  std::cerr << "pc-check-service: " << printable(reason) << "\n";
  if (code == 2)
    std::cerr << usage;
  return code;
}

// Where and how the service listens, from the options.
struct Listening {
  net::ip::tcp::endpoint endpoint;
  Limits limits;
  std::optional<net::ip::tcp::endpoint> metrics;
};

// Raises the descriptor limit to the hard limit, and fits the connection
// caps under it: each connection holds one descriptor, and the database,
// the listeners and the page files keep a reserve. Past the caps a client
// is refused at once instead of the accept loop running dry.
void fitDescriptors(Limits &limits) {
  constexpr rlim_t reserve = 256;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  rlimit raised = limit;
  raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
  if (raised.rlim_cur > limit.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0)
    limit = raised;
  rlim_t room = limit.rlim_cur > 2 * reserve ? limit.rlim_cur - reserve : limit.rlim_cur / 2;
  limits.connections = std::min<std::size_t>(limits.connections, room);
  limits.connectionsPerClient = std::min(limits.connectionsPerClient, limits.connections);
}

// The options' addresses made endpoints; a failure is a usage error.
Result<Listening> listeningOf(const Options &options) {
  boost::system::error_code ec;
  Listening listening;
  auto address = net::ip::make_address(options.listen, ec);
  if (ec)
    return fail("--listen takes an IP address");
  listening.endpoint = {address, options.port};
  fitDescriptors(listening.limits);
  listening.limits.answer = std::chrono::seconds(options.storageTimeoutSeconds + 1);
  for (const std::string &proxy : options.trustedProxies) {
    listening.limits.trustedProxies.push_back(net::ip::make_address(proxy, ec));
    if (ec)
      return fail("--trusted-proxy takes an IP address");
  }
  if (!options.metricsAddress.empty()) {
    auto metricsAddress = net::ip::make_address(options.metricsAddress, ec);
    if (ec)
      return fail("--metrics-listen takes an IP address and a port");
    listening.metrics.emplace(metricsAddress, options.metricsPort);
  }
  return listening;
}

// What the site is served from, read before the database is touched.
struct Served {
  Assets assets;
  std::optional<net::ssl::context> tls;
  std::optional<AdminTokens> adminTokens;
};

Result<Served> servedOf(const Options &options) {
  Result<Assets> assets = Assets::load(options.assets);
  if (assets.failed())
    return assets.err();
  Served served{std::move(*assets), {}, {}};
  if (!options.certificate.empty()) {
    Result<net::ssl::context> tls = tlsContext(options);
    if (tls.failed())
      return tls.err();
    served.tls.emplace(std::move(*tls));
  }
  if (!options.adminTokens.empty()) {
    Result<AdminTokens> tokens = AdminTokens::load(options.adminTokens);
    if (tokens.failed())
      return fail("--admin-tokens: " + tokens.reason());
    served.adminTokens.emplace(std::move(*tokens));
  }
  return served;
}

// --release-again: the day's figures released anew under the requirements
// it was released under and the current ε, with fresh noise, replacing the
// kept release. Each release spends ε on the day's scans again; the
// release keeps the total. The day's facets are judged here by this
// process's own requirements where the stored ones were judged by others.
int releaseAgain(Storage &storage, Rollup &rollup, std::int64_t day,
                 const Requirements &requirements, const CellNoise &noise) {
  Result<DayTexts> kept =
      awaited<Result<DayTexts>>([&](auto done) { storage.releases(day, day, std::move(done)); });
  std::optional<Result<DayRelease>> before;
  if (!kept.failed() && !kept->empty() &&
      (before = parseRelease(day, kept->front().text))->failed())
    return refuseStart(before->reason(), 1);
  if (before && (*before)->requirements != requirements.fingerprint)
    return refuseStart(formatDay(day) + " was released under other requirements (" +
                           (*before)->requirements.substr(0, 12) +
                           "): give --requirements the file it was released under",
                       2);
  Result<Rollups> rollups = kept.failed() ? kept.err() : awaited<Result<Rollups>>([&](auto done) {
    storage.rollups(day, day, std::move(done));
  });
  if (rollups.failed())
    return refuseStart("cannot read the day's counts: " + rollups.reason(), 1);
  DayCounts rows = rollup.ownFacets(rollups->profiles, rollups->facets, rollups->judge);
  DayRelease release = releaseDay(day, rows, requirements, noise, before ? &**before : nullptr);
  Err replaced = awaited<Err>([&](auto done) {
    storage.replaceRelease({day, releaseText(release)}, std::move(done));
  });
  if (replaced.failed())
    return refuseStart("cannot keep the release: " + replaced.reason(), 1);
  std::cout << "released " << formatDay(day) << " again (release " << release.generation
            << "); the epsilon spent on its scans is now " << release.spent << "\n";
  return 0;
}

// How long after a day's end it is released: past any transaction (the
// storage deadline) and a minute of clock skew between instances.
std::chrono::seconds releaseGraceOf(const Options &options) {
  return std::chrono::seconds(options.storageTimeoutSeconds) + std::chrono::minutes(1);
}

// --release-again's day: one released already, and one the audience can
// still be asked for.
Err checkReleaseDay(std::int64_t day, std::chrono::seconds releaseGrace) {
  auto now = std::chrono::system_clock::now();
  std::int64_t first = dayOf(now) - oldestAudienceDays, last = dayOf(now - releaseGrace) - 1;
  if (day < first || day > last)
    return fail("--release-again takes a day already released, from " + formatDay(first) + " to " +
                formatDay(last));
  return {};
}

// Opens the database last: it may be created, or its facets counted anew,
// and neither should happen for a start that fails on anything else. Then
// serves until SIGTERM; the exit code.
int run(const Options &options, const Listening &listening, Served &served,
        const Requirements &requirements) {
  Rollup rollup(requirements);
  std::chrono::seconds storageTimeout(options.storageTimeoutSeconds);
  Result<std::unique_ptr<Storage>> storage =
      openStorage(options.database, {uploadLinger}, storageTimeout);
  // A release made again judges its day itself and leaves the facets, and
  // whose rules judge them, to the instances serving.
  Err recounted = storage.failed()       ? storage.err()
                  : options.releaseAgain ? Err()
                                         : recountFacets(**storage, rollup);
  Result<std::string> secret = recounted.failed() ? recounted : audienceSecret(**storage);
  if (secret.failed())
    return refuseStart("cannot use the database " + options.database + ": " + secret.reason(), 1);
  std::optional<Retention> retention;
  if (options.keepDays)
    retention.emplace(**storage, std::chrono::hours(24 * *options.keepDays));
  SignInLimiter signIns;
  CellNoise audienceNoise(*secret, options.audienceEpsilon, cellsPerScan(requirements));
  if (options.releaseAgain)
    return releaseAgain(**storage, rollup, *options.releaseAgain, requirements, audienceNoise);
  ReleaseCache releases;
  Site site{**storage, served.assets, requirements, rollup};
  site.adminTokens = served.adminTokens ? &*served.adminTokens : nullptr;
  site.signIns = &signIns;
  site.audienceNoise = &audienceNoise;
  site.releases = &releases;
  site.releaseGrace = releaseGraceOf(options);
  Handler handler = siteHandler(site);
  bool ok = serve(handler, listening.endpoint, served.tls ? &*served.tls : nullptr,
                  metricsHandler(**storage), listening.metrics, listening.limits, processors(),
                  drainTime);
  return ok ? 0 : 1;
}

// --backup: the database copied while instances serve it; the exit code.
int backup(const Options &options) {
  if (Err err = backupDatabase(options.database, options.backup); err.failed())
    return refuseStart(err.reason(), 1);
  std::cout << "backed up " << options.database << " to " << options.backup << "\n";
  return 0;
}

// The dated survey of players' graphics the preview weighs levels by.
constexpr const char *surveyFile = "/survey/steam-gpus-2026-04.csv";

// --check-requirements: a vendor's file checked without starting; every
// fault on a line of its own, else the preview of its levels.
int checkRequirements(const std::string &path, const Catalogue &catalogue,
                      const std::string &hardware) {
  std::vector<std::string> faults = requirementFaults(path, catalogue);
  for (const std::string &fault : faults)
    std::cerr << printable(path + ": " + fault) << "\n";
  if (!faults.empty())
    return 1;
  Result<Requirements> requirements = loadRequirements(path, catalogue);
  Result<std::vector<SurveyShare>> survey = readSurvey(hardware + surveyFile);
  if (survey.failed())
    std::cerr << printable(survey.reason()) << "\n";
  std::cout << path << " is sound.\n\n"
            << levelPreview(*requirements, catalogue,
                            survey.failed() ? std::vector<SurveyShare>() : *survey);
  return 0;
}

// The signals the service is not stopped by. A reader of standard error
// that went away fails the log's write (EPIPE) instead of ending the
// process mid-request; SIGHUP, SIGUSR1 and SIGUSR2 ask for nothing here
// (there is no configuration to read again, no log file to reopen), and
// their default would end the process without the drain SIGTERM gives.
void ignoreStraySignals() {
  for (int signal : {SIGPIPE, SIGHUP, SIGUSR1, SIGUSR2})
    std::signal(signal, SIG_IGN);
}

int main(int argc, char **argv) {
  ignoreStraySignals();
  if (argc == 2 && std::string_view(argv[1]) == "--hash-token")
    return printTokenHash();
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::cout << "pc-check-service " << metrics::buildVersion() << " (hardware catalogue lists of "
              << metrics::catalogueLists() << ")\n";
    return 0;
  }
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      std::cout << usage;
      return 0;
    }
  Result<Options> options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (options.failed())
    return refuseStart(options.reason(), 2);
  if (!options->backup.empty())
    return backup(*options);
  Result<Listening> listening = listeningOf(*options);
  if (listening.failed())
    return refuseStart(listening.reason(), 2);
  Result<Catalogue> catalogue = Catalogue::load(options->hardware);
  if (catalogue.failed())
    return refuseStart("the hardware catalogue: " + catalogue.reason(), 1);
  if (options->checkRequirements)
    return checkRequirements(options->requirements, *catalogue, options->hardware);
  Result<Requirements> requirements = loadRequirements(options->requirements, *catalogue);
  if (requirements.failed())
    return refuseStart(
        "the requirements file " + options->requirements + " " + requirements.reason(), 1);
  if (options->listVerdicts) {
    std::cout << verdictTable(*requirements, *catalogue);
    return 0;
  }
  if (double most = maxEpsilon(cellsPerScan(*requirements)); options->audienceEpsilon > most)
    return refuseStart("--audience-epsilon " + std::to_string(options->audienceEpsilon) +
                           ": at most " + std::to_string(int(most)) +
                           " with these requirements; past it a cell's noise is zero all but "
                           "never and the figures would be exact",
                       2);
  if (options->releaseAgain)
    if (Err err = checkReleaseDay(*options->releaseAgain, releaseGraceOf(*options)); err.failed())
      return refuseStart(err.reason(), 2);
  Result<Served> served = servedOf(*options);
  if (served.failed())
    return refuseStart(served.reason(), 1);
  return run(*options, *listening, *served, *requirements);
}
