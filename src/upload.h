// The service client: the HTTP client, judging an answer, the two upload
// attempts and the report link.
#pragma once

#include "checker.h"
#include "net.h"
#include "platform.h"

#include <chrono>

#ifndef PC_CHECK_SERVICE_ORIGIN
#define PC_CHECK_SERVICE_ORIGIN "https://pc-check.tamvex.example"
#endif
constexpr std::string_view serviceOrigin = PC_CHECK_SERVICE_ORIGIN;
constexpr std::string_view uploadPath = "/api/device-check/scans";
constexpr std::string_view userAgent = "TAM-VEX-PC-Check/1.3";
constexpr std::chrono::milliseconds requestTimeout{15000};
constexpr std::chrono::milliseconds retryPause{400};
constexpr std::size_t answerLimitBytes = 1024;

struct HttpClient {
  std::shared_ptr<HttpSession> session;
  std::chrono::milliseconds timeout = requestTimeout;
  std::optional<std::string> httpsProxy; // from the environment, once
  std::optional<std::string> noProxy;
};

// One client per run: the platform's session (redirects off, cookies off,
// certificates verified) and the proxy settings read from the environment.
HttpClient newHttpClient();

// Sends one request, through the proxy the settings choose for its host,
// under the client's overall time limit, and reads at most `maxBodyBytes`
// of the answer's body. An error means no answer arrived.
Err send(HttpClient &client, const HttpRequest &request, std::size_t maxBodyBytes,
         HttpResponse &response);

enum class Verdict { Stored, Refused, Retry };

// Judges one answer by the upload's status rules.
Verdict judgeAnswer(int status, std::string_view body);

// Posts the upload document with at most two attempts. Errors: the
// request-building error, "upload unavailable (HTTP %d)" or
// "upload unavailable", whose cause is the last attempt's failure.
Err uploadScan(HttpClient &client, const std::string &endpoint, const std::string &bytes);

std::string reportURL(std::string_view language, std::string_view scanID);
