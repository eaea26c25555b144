// The HTTPS transport on WinHTTP, asynchronous, so that every phase of an
// attempt (connecting, the TLS handshake, sending, the answer's head and its
// body) ends at the attempt's deadline.
#include "handles.h"
#include "platform.h"

#include <atomic>

namespace {

// winhttp.dll and the exports used here, bound once for the process.
struct WinHttp {
  bool bound = false;
  decltype(&WinHttpOpen) Open;
  decltype(&WinHttpConnect) Connect;
  decltype(&WinHttpOpenRequest) OpenRequest;
  decltype(&WinHttpSetOption) SetOption;
  decltype(&WinHttpSetTimeouts) SetTimeouts;
  decltype(&WinHttpSetStatusCallback) SetStatusCallback;
  decltype(&WinHttpAddRequestHeaders) AddRequestHeaders;
  decltype(&WinHttpSendRequest) SendRequest;
  decltype(&WinHttpReceiveResponse) ReceiveResponse;
  decltype(&WinHttpQueryHeaders) QueryHeaders;
  decltype(&WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&WinHttpReadData) ReadData;
  decltype(&WinHttpCloseHandle) CloseHandle;
  decltype(&WinHttpQueryAuthSchemes) QueryAuthSchemes;
  decltype(&WinHttpSetCredentials) SetCredentials;
};

WinHttp bindWinHttp() {
  HMODULE library = systemLibrary(L"winhttp.dll");
  WinHttp api{false,
              BIND(library, WinHttpOpen),
              BIND(library, WinHttpConnect),
              BIND(library, WinHttpOpenRequest),
              BIND(library, WinHttpSetOption),
              BIND(library, WinHttpSetTimeouts),
              BIND(library, WinHttpSetStatusCallback),
              BIND(library, WinHttpAddRequestHeaders),
              BIND(library, WinHttpSendRequest),
              BIND(library, WinHttpReceiveResponse),
              BIND(library, WinHttpQueryHeaders),
              BIND(library, WinHttpQueryDataAvailable),
              BIND(library, WinHttpReadData),
              BIND(library, WinHttpCloseHandle),
              BIND(library, WinHttpQueryAuthSchemes),
              BIND(library, WinHttpSetCredentials)};
  api.bound = api.Open && api.Connect && api.OpenRequest && api.SetOption && api.SetTimeouts &&
              api.SetStatusCallback && api.AddRequestHeaders && api.SendRequest &&
              api.ReceiveResponse && api.QueryHeaders && api.QueryDataAvailable && api.ReadData &&
              api.CloseHandle && api.QueryAuthSchemes && api.SetCredentials;
  return api;
}

const WinHttp &winHttp() {
  static const WinHttp api = bindWinHttp();
  return api;
}

// Sessions, connections and requests.
struct InternetKind {
  using Handle = HINTERNET;
  static HINTERNET invalid() { return nullptr; }
  static void close(HINTERNET handle) { winHttp().CloseHandle(handle); }
};
using UniqueInternet = Unique<InternetKind>;

// What WinHTTP's callback thread reports about one request. It must live
// until WinHTTP says the request handle is closing.
//
// Owned jointly by the sender and the callback: each gives up its share when
// done (the callback on HANDLE_CLOSING), and the last one deletes it. So an
// attempt cut off at its deadline can return at once, while WinHTTP finishes
// cancelling in the background.
struct Exchange {
  UniqueHandle progress{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  std::atomic<int> owners{1};
  DWORD step = 0;
  DWORD error = 0;
  DWORD bytes = 0;
  std::string body; // WinHTTP reads it until the send completes
  std::string answer;
};

void release(Exchange *exchange) {
  if (exchange->owners.fetch_sub(1) == 1)
    delete exchange;
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto *exchange = reinterpret_cast<Exchange *>(context);
  if (!exchange)
    return;
  switch (status) {
  case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: release(exchange); return;
  case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
    exchange->error = static_cast<WINHTTP_ASYNC_RESULT *>(info)->dwError;
    break;
  case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: exchange->bytes = length; break;
  case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: exchange->bytes = *static_cast<DWORD *>(info); break;
  case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
  case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
  default: return;
  }
  exchange->step = status;
  SetEvent(exchange->progress.get());
}

// Waits for the callback that ends `step`, started by the call of that name.
Err awaitStep(Exchange &exchange, const char *step,
              std::chrono::steady_clock::time_point deadline) {
  DWORD woke = WaitForSingleObject(exchange.progress.get(), remainingMs(deadline));
  if (woke == WAIT_TIMEOUT)
    return Error{std::string(step) + " did not finish before the deadline"};
  if (woke != WAIT_OBJECT_0)
    return systemError("WaitForSingleObject", GetLastError());
  if (exchange.step == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
    return systemError(step, exchange.error);
  return {};
}

Err setOption(const WinHttp &api, HINTERNET handle, DWORD option, const void *value,
              std::size_t size, const char *name) {
  if (!api.SetOption(handle, option, const_cast<void *>(value), DWORD(size)))
    return systemError(std::string("WinHttpSetOption ") + name, GetLastError());
  return {};
}

Err configureRequest(const WinHttp &api, HINTERNET request,
                     std::chrono::steady_clock::time_point deadline) {
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (auto error = setOption(api, request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never,
                             "REDIRECT_POLICY"))
    return error;
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  if (auto error = setOption(api, request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies,
                             sizeof noCookies, "DISABLE_FEATURE"))
    return error;
  // The phase timeouts only back up the overall deadline kept by the waits.
  int limit = int(std::min<DWORD>(remainingMs(deadline), 0x7FFFFFFF));
  if (!api.SetTimeouts(request, limit, limit, limit, limit))
    return systemError("WinHttpSetTimeouts", GetLastError());
  return {};
}

Err addHeaders(const WinHttp &api, HINTERNET request, const HttpRequest &from) {
  for (const auto &[name, value] : from.headers) {
    std::wstring line;
    if (auto error = toWide(name + ": " + value, line))
      return error;
    if (!api.AddRequestHeaders(request, line.c_str(), DWORD(line.size()),
                               WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return systemError("WinHttpAddRequestHeaders", GetLastError());
  }
  return {};
}

Err sendAndReceive(const WinHttp &api, HINTERNET request, Exchange &exchange,
                   std::chrono::steady_clock::time_point deadline, DWORD &status) {
  DWORD length = DWORD(exchange.body.size());
  if (!api.SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                       length ? exchange.body.data() : WINHTTP_NO_REQUEST_DATA, length, length,
                       reinterpret_cast<DWORD_PTR>(&exchange)))
    return systemError("WinHttpSendRequest", GetLastError());
  if (auto error = awaitStep(exchange, "WinHttpSendRequest", deadline))
    return error;
  if (!api.ReceiveResponse(request, nullptr))
    return systemError("WinHttpReceiveResponse", GetLastError());
  if (auto error = awaitStep(exchange, "WinHttpReceiveResponse", deadline))
    return error;
  DWORD size = sizeof status;
  if (!api.QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return systemError("WinHttpQueryHeaders", GetLastError());
  return {};
}

Err setProxyCredentials(const WinHttp &api, HINTERNET request, const Proxy &proxy) {
  DWORD supported = 0, first = 0, target = 0;
  if (!api.QueryAuthSchemes(request, &supported, &first, &target))
    return systemError("WinHttpQueryAuthSchemes", GetLastError());
  std::wstring user, password;
  if (auto error = toWide(proxy.user, user))
    return error;
  if (auto error = toWide(proxy.password, password))
    return error;
  if (!api.SetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, first, user.c_str(), password.c_str(),
                          nullptr))
    return systemError("WinHttpSetCredentials", GetLastError());
  return {};
}

// Sends, waits for the headers and reads at most maxBodyBytes of the body.
// A body cut short by an error or the deadline still counts as an answer.
Err exchangeRequest(const WinHttp &api, HINTERNET request, Exchange &exchange,
                    const std::optional<Proxy> &proxy,
                    std::chrono::steady_clock::time_point deadline, std::size_t maxBodyBytes,
                    HttpResponse &response) {
  DWORD status = 0;
  // A proxy that asks for the credentials of its URL gets them, once.
  for (bool answered = false;; answered = true) {
    if (auto error = sendAndReceive(api, request, exchange, deadline, status))
      return error;
    if (status != HTTP_STATUS_PROXY_AUTH_REQ || answered || !proxy || proxy->user.empty())
      break;
    if (auto error = setProxyCredentials(api, request, *proxy))
      return error;
  }
  response.status = int(status);
  exchange.answer.resize(maxBodyBytes);
  std::size_t received = 0;
  // Only what has arrived is read: Wine's WinHttpReadData keeps reading
  // until its buffer is full, past any deadline, while bytes trickle in.
  while (received < maxBodyBytes) {
    if (!api.QueryDataAvailable(request, nullptr))
      break;
    if (awaitStep(exchange, "WinHttpQueryDataAvailable", deadline) || exchange.bytes == 0)
      break;
    DWORD wanted = DWORD(std::min<std::size_t>(exchange.bytes, maxBodyBytes - received));
    if (!api.ReadData(request, exchange.answer.data() + received, wanted, nullptr))
      break;
    if (awaitStep(exchange, "WinHttpReadData", deadline) || exchange.bytes == 0)
      break;
    received += exchange.bytes;
  }
  response.body = exchange.answer.substr(0, received);
  return {};
}

} // namespace

struct HttpSession {
  UniqueInternet handle;
  std::wstring proxyName; // the proxy the handle was opened with, if any
};

namespace {

// The WinHTTP session for requests through `proxy` (or none), opened anew
// only when the proxy differs from the last request's. The proxy is given
// when the session opens, the one place every WinHTTP honours it.
Err openSession(HttpSession &session, const std::optional<Proxy> &proxy) {
  std::wstring proxyName;
  if (proxy) {
    std::string host =
        proxy->host.find(':') != std::string::npos ? "[" + proxy->host + "]" : proxy->host;
    if (auto error = toWide(host + ":" + std::to_string(proxy->port), proxyName))
      return error;
  }
  if (session.handle && proxyName == session.proxyName)
    return {};
  const WinHttp &api = winHttp();
  // No agent here: each request carries its own User-Agent header.
  session.handle.reset(proxy
                           ? api.Open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxyName.c_str(),
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                           : api.Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!session.handle)
    return systemError("WinHttpOpen", GetLastError());
  session.proxyName = proxyName;
  // Both are refused by older systems; the client then speaks HTTP/1.1 and
  // asks for no compression it could not undo.
  DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  api.SetOption(session.handle.get(), WINHTTP_OPTION_DECOMPRESSION, &gzip, sizeof gzip);
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  api.SetOption(session.handle.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, &http2, sizeof http2);
  return {};
}

} // namespace

std::shared_ptr<HttpSession> openHttpSession() { return std::make_shared<HttpSession>(); }

Err transmit(HttpSession &session, const HttpRequest &request, const std::optional<Proxy> &proxy,
             std::chrono::milliseconds timeout, std::size_t maxBodyBytes, HttpResponse &response) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  const WinHttp &api = winHttp();
  if (!api.bound)
    return Error{"WinHTTP is not available"};
  if (auto error = openSession(session, proxy))
    return error;
  std::wstring host, method, path;
  if (auto error = toWide(request.url.host, host))
    return error;
  if (auto error = toWide(request.method, method))
    return error;
  if (auto error = toWide(request.url.path, path))
    return error;

  // Declared first, so closed last: after the request made from it.
  UniqueInternet connection(api.Connect(session.handle.get(), host.c_str(), request.url.port, 0));
  if (!connection)
    return systemError("WinHttpConnect", GetLastError());
  UniqueInternet handle(api.OpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        WINHTTP_FLAG_SECURE));
  if (!handle)
    return systemError("WinHttpOpenRequest", GetLastError());
  auto *exchange = new Exchange;
  exchange->body = request.body;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
  Err result = setOption(api, handle.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context,
                         "CONTEXT_VALUE");
  if (!result) {
    exchange->owners = 2; // the callback's share, given up on HANDLE_CLOSING
    if (api.SetStatusCallback(handle.get(), onStatus,
                              WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                              0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      exchange->owners = 1;
      result = systemError("WinHttpSetStatusCallback", GetLastError());
    }
  }
  if (!result)
    result = configureRequest(api, handle.get(), deadline);
  if (!result)
    result = addHeaders(api, handle.get(), request);
  if (!result)
    result = exchangeRequest(api, handle.get(), *exchange, proxy, deadline, maxBodyBytes, response);
  // Closing cancels whatever is still under way.
  handle.reset();
  release(exchange);
  return result;
}
