#include "tls_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstring>
#include <list>

// The deadlines of one loop's streams, with one timer for all of them. A
// deadline is a lapse from when it was set, and those of one lapse (the
// handshake's, the head's, the body's, the close's) expire in the order
// they were set: each lapse has a list, set deadlines join its end, and
// the timer, every `tick` while any is set, closes those at the front that
// are past due. Setting, moving and dropping one costs no allocation and
// no system call; a deadline is kept up to a tick late.
class Deadlines : public net::execution_context::service {
public:
  static net::execution_context::id id;
  static constexpr auto tick = std::chrono::milliseconds(200);

  explicit Deadlines(net::io_context &context) : service(context), timer_(context) {}

  void set(TlsStream &stream, std::chrono::steady_clock::duration after) {
    DeadlineEntry &entry = stream;
    entry.unlist();
    entry.expiry = std::chrono::steady_clock::now() + after;
    DeadlineEntry &end = laneOf(after);
    entry.before = end.before;
    entry.after = &end;
    end.before->after = &entry;
    end.before = &entry;
    if (!ticking_) {
      ticking_ = true;
      wait();
    }
  }

private:
  // A lapse's streams, in the order their deadlines were set, in a ring
  // through `end`.
  struct Lane {
    std::chrono::steady_clock::duration after;
    DeadlineEntry end;
  };

  DeadlineEntry &laneOf(std::chrono::steady_clock::duration after) {
    for (Lane &lane : lanes_)
      if (lane.after == after)
        return lane.end;
    Lane &lane = lanes_.emplace_back();
    lane.after = after;
    lane.end.before = lane.end.after = &lane.end;
    return lane.end;
  }

  void wait() {
    timer_.expires_after(tick);
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec)
        expireDue();
    });
  }

  void expireDue() {
    auto now = std::chrono::steady_clock::now();
    bool left = false;
    for (Lane &lane : lanes_) {
      while (lane.end.after != &lane.end && lane.end.after->expiry <= now) {
        DeadlineEntry *due = lane.end.after;
        due->unlist();
        static_cast<TlsStream *>(due)->expire(); // closes, calls nothing back
      }
      left = left || lane.end.after != &lane.end;
    }
    ticking_ = left;
    if (left)
      wait();
  }

  // The loop is going away, and its streams with it, each unlisted here
  // before it is destroyed.
  void shutdown() override {
    for (Lane &lane : lanes_)
      while (lane.end.after != &lane.end)
        lane.end.after->unlist();
    ticking_ = false;
  }

  std::list<Lane> lanes_; // few: one per lapse the loop's connections use
  net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                            net::io_context::executor_type>
      timer_;
  bool ticking_ = false;
};

net::execution_context::id Deadlines::id;

// OpenSSL's end of the record layer: reads take what has arrived, writes
// append to what is to be sent.
struct TlsBio {
  static int read(BIO *bio, char *to, std::size_t size, std::size_t *read) {
    int taken = static_cast<TlsStream *>(BIO_get_data(bio))->take(to, size);
    BIO_clear_retry_flags(bio);
    if (taken == -2)
      return 0; // as if the peer had gone: the handshake fails
    if (taken < 0) {
      BIO_set_retry_read(bio);
      return 0;
    }
    *read = std::size_t(taken);
    return 1;
  }

  static int write(BIO *bio, const char *from, std::size_t size, std::size_t *written) {
    static_cast<TlsStream *>(BIO_get_data(bio))->give(from, size);
    *written = size;
    return 1;
  }

  static long control(BIO *, int command, long, void *) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static BIO_METHOD *method() {
    static BIO_METHOD *made = [] {
      BIO_METHOD *method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pc-check");
      BIO_meth_set_read_ex(method, read);
      BIO_meth_set_write_ex(method, write);
      BIO_meth_set_ctrl(method, control);
      return method;
    }();
    return made;
  }
};

TlsStream::TlsStream(Socket socket, net::ssl::context &context)
    : socket_(std::move(socket)),
      deadlines_(&net::use_service<Deadlines>(socket_.get_executor().context())),
      ssl_(SSL_new(context.native_handle())) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
  if (!ssl_)
    return; // every call fails on a null SSL: see run()
  BIO *bio = BIO_new(TlsBio::method());
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);
  SSL_set_accept_state(ssl_.get());
  SSL_set_msg_callback(ssl_.get(), &TlsStream::onMessage);
  SSL_set_msg_callback_arg(ssl_.get(), this);
}

void TlsStream::expires_after(std::chrono::steady_clock::duration after) {
  deadlines_->set(*this, after);
}

void TlsStream::close() {
  unlist();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void TlsStream::expire() {
  timedOut_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

// A record's type comes in its header, and under TLS 1.3, where every
// record's header says "application data", inside it too: a record counts
// when either says it carries something else (a handshake message, an
// alert).
void TlsStream::onMessage(int writing, int, int contentType, const void *bytes, std::size_t size,
                          SSL *ssl, void *stream) {
  bool typed = contentType == SSL3_RT_HEADER || contentType == SSL3_RT_INNER_CONTENT_TYPE;
  if (writing || !typed || size == 0 || !SSL_is_init_finished(ssl))
    return;
  if (static_cast<const unsigned char *>(bytes)[0] != SSL3_RT_APPLICATION_DATA)
    ++static_cast<TlsStream *>(stream)->controlMessages_;
}

namespace {

// Where a wait's followers land, one per thread: only what OpenSSL leaves
// unread outlives the call that read it (keepUnread).
char *arrival(std::size_t size) {
  static thread_local std::unique_ptr<char[]> buffer(new char[size]);
  return buffer.get();
}

} // namespace

int TlsStream::take(char *to, std::size_t size) {
  if (unreadSize_ == 0)
    return -1;
  std::size_t taken = std::min(size, unreadSize_);
  if (!SSL_is_init_finished(ssl_.get()) && (handshakeBytes_ += taken) > maxHandshakeBytes) {
    handshakeRefused_ = true;
    return -2;
  }
  std::memcpy(to, unread_, taken);
  unread_ += taken;
  unreadSize_ -= taken;
  return int(taken);
}

void TlsStream::give(const char *from, std::size_t size) {
  if (out_.empty())
    out_.reserve(std::max(size, std::size_t(4096))); // a handshake's flight, or an answer
  out_.append(from, size);
}

bool TlsStream::sendNow() {
  if (out_.empty())
    return true;
  // The socket is non-blocking: a full one sends nothing and says
  // would_block. Any failure is left to the wait, which reports it.
  boost::system::error_code failed;
  std::size_t sent = socket_.write_some(net::buffer(out_), failed);
  if (sent == out_.size()) {
    std::string().swap(out_);
    return true;
  }
  out_.erase(0, sent);
  return false;
}

void TlsStream::arrived(std::size_t got) {
  unread_ = waited_;
  unreadSize_ = got;
  if (got < waitBytes)
    return; // a short read: nothing else had arrived
  // The socket is non-blocking: nothing more yet is would_block.
  char *buffer = arrival(arrivalBytes);
  boost::system::error_code none;
  std::size_t more =
      socket_.read_some(net::buffer(buffer + waitBytes, arrivalBytes - waitBytes), none);
  if (none || more == 0)
    return;
  std::memcpy(buffer, waited_, waitBytes);
  unread_ = buffer;
  unreadSize_ = waitBytes + more;
  unreadIsThreads_ = true;
}

void TlsStream::keepUnread() {
  if (unreadSize_ == 0) {
    kept_.reset();
    unreadIsThreads_ = false;
    return;
  }
  if (!unreadIsThreads_)
    return; // in waited_ or kept_ already
  std::unique_ptr<char[]> kept(new char[unreadSize_]);
  std::memcpy(kept.get(), unread_, unreadSize_);
  kept_ = std::move(kept);
  unread_ = kept_.get();
  unreadIsThreads_ = false;
}
