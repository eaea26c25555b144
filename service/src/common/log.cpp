#include "log.h"

#include "metrics.h"
#include "text.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Some seconds of a busy service's lines: a burst waits here, and a sink
// slower than the requests for longer loses lines instead of holding them.
constexpr std::size_t maxQueuedBytes = 256 * 1024;
// What one write takes at most, so that a batch is never held twice over.
constexpr std::size_t maxBatchBytes = 64 * 1024;

// Writes all of `text` to standard error; how many bytes went before it
// failed (all of them when it did not).
std::size_t writeAll(const std::string &text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n >= 0) {
      written += std::size_t(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone else made the descriptor non-blocking: wait for room.
      pollfd sink{STDERR_FILENO, POLLOUT, 0};
      ::poll(&sink, 1, 1000);
    } else if (errno != EINTR) {
      break; // EPIPE: the reader is gone (SIGPIPE is ignored)
    }
  }
  return written;
}

// The queue and the one thread that drains it. Never destroyed: threads
// may still log while the process exits, and the drain may be stuck in a
// write to a sink that reads nothing.
class LogQueue {
public:
  LogQueue() {
    std::thread([this] { drain(); }).detach();
    std::atexit([] { flushLog(logFlushTime); });
  }

  void push(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      if (queuedBytes_ + line.size() + 1 > maxQueuedBytes) {
        metrics::logLinesDropped(1);
        return;
      }
      std::string whole;
      whole.reserve(line.size() + 1);
      whole.append(line).push_back('\n');
      queuedBytes_ += whole.size();
      lines_.push_back(std::move(whole));
    }
    queued_.notify_one();
  }

  bool flush(std::chrono::milliseconds within) {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, within, [this] { return lines_.empty() && !writing_; });
  }

private:
  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [this] { return !lines_.empty(); });
      std::string batch;
      while (!lines_.empty() &&
             (batch.empty() || batch.size() + lines_.front().size() <= maxBatchBytes)) {
        batch += lines_.front();
        queuedBytes_ -= lines_.front().size();
        lines_.pop_front();
      }
      writing_ = true;
      lock.unlock();
      std::size_t written = writeAll(batch);
      // A line cut short is as lost as one never written.
      if (written < batch.size())
        metrics::logLinesDropped(
            std::size_t(std::count(batch.begin() + std::ptrdiff_t(written), batch.end(), '\n')));
      lock.lock();
      writing_ = false;
      if (lines_.empty())
        written_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_, written_;
  std::deque<std::string> lines_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false; // a batch taken from the queue is on its way
};

// The length of the well-formed UTF-8 sequence that `text` starts with,
// for a character a terminal shows (not a C1 control, U+0080 to U+009F);
// 0 when it starts with none.
std::size_t shownSequence(std::string_view text) {
  std::optional<Utf8Char> shown = utf8At(text, 0);
  return shown && shown->codePoint >= 0xA0 ? shown->bytes : 0;
}

LogQueue &logQueue() {
  static LogQueue *queue = new LogQueue;
  return *queue;
}

} // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += text[i++];
    } else if (std::size_t length = byte >= 0x80 ? shownSequence(text.substr(i)) : 0) {
      shown.append(text.substr(i, length));
      i += length;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
      ++i;
    }
  }
  return shown;
}

void writeLog(std::string_view line) { logQueue().push(printable(line)); }

void logFailure(std::string_view where, std::string_view what) {
  writeLog(std::string(where) + ": " + std::string(what));
}

bool flushLog(std::chrono::milliseconds within) { return logQueue().flush(within); }
