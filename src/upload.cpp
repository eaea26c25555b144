/*
 * Posts the scan document to the service and builds the link to its report. uploadScan() sends
 * through send(), which picks the proxy for each request, and lets judgeAnswer() decide whether an
 * answer ends the upload or earns the second attempt. The session and proxy settings in HttpClient
 * are shared by both attempts.
 */
#include "upload.h"

#include "json.h"
#include "text.h"

#include <thread>

HttpClient newHttpClient() {
  HttpClient client;
  client.session = openHttpSession();
  client.httpsProxy = environment("HTTPS_PROXY"); // names are case-blind on Windows
  client.noProxy = environment("NO_PROXY");
  return client;
}

Err send(HttpClient &client, const HttpRequest &request, std::size_t maxBodyBytes,
         HttpResponse &response) {
  std::optional<Proxy> proxy;
  if (auto error =
          chooseProxy(client.httpsProxy, client.noProxy, request.url.host, request.url.port, proxy))
    return error;
  return transmit(*client.session, request, proxy, client.timeout, maxBodyBytes, response);
}

Verdict judgeAnswer(int status, std::string_view body) {
  Answer answer;
  bool readFailed = readAnswer(body.substr(0, answerLimitBytes), answer).has_value();
  if (status == 200 && !readFailed && answer.State == "stored")
    return Verdict::Stored;
  // A 200 whose body is unreadable or has another state also lands here, so it is not retried. A
  // 503 falls through to Retry.
  if (status < 500)
    return Verdict::Refused;
  return Verdict::Retry;
}

Err uploadScan(HttpClient &client, const std::string &endpoint, const std::string &bytes) {
  Url url;
  if (auto error = parseHttpsUrl(endpoint, url))
    return error;
  Error cause;
  // Both attempts post the same bytes and so the same scan ID, which keeps the report link right
  // even if the first was stored but its answer got lost. With the default limits the two take
  // about 15 + 0.4 + 15 = 30.4 seconds at most.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(retryPause);
    HttpRequest request{
        "POST",
        url,
        {{"Content-Type", "application/json"}, {"User-Agent", std::string(userAgent)}},
        bytes};
    HttpResponse response;
    if (auto error = send(client, request, answerLimitBytes, response)) {
      cause = *error; // no answer: try again
      continue;
    }
    Error refused{"upload unavailable (HTTP " + std::to_string(response.status) + ")"};
    switch (judgeAnswer(response.status, response.body)) {
    case Verdict::Stored: return {};
    case Verdict::Refused: return refused;
    // This break leaves only the switch; the loop goes on, and `cause` survives if no attempt is
    // left.
    case Verdict::Retry: cause = refused; break;
    }
  }
  return Error{"upload unavailable", std::make_shared<const Error>(cause)};
}

std::string reportURL(std::string_view language, std::string_view scanID) {
  // Only the first two characters decide, and no character outside ASCII
  // lower-cases to 'z' or 'h', so ASCII lower-casing gives the same answer
  // as full Unicode lower-casing.
  bool chinese =
      language.size() >= 2 && lowerASCII(language[0]) == 'z' && lowerASCII(language[1]) == 'h';
  // "zh-CN" selects the "/zh" pages, while "en-US" or an empty language gets no prefix. The ID
  // follows '#', so the browser keeps it out of the page request.
  return std::string(serviceOrigin) + (chinese ? "/zh" : "") +
         "/pc-check/report/#id=" + std::string(scanID);
}
