#include "tls_stream.h"

#include <algorithm>
#include <cstring>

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
    : next_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
  boost::system::error_code ignored;
  next_.socket().non_blocking(true, ignored);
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
  std::size_t sent = next_.socket().write_some(net::buffer(out_), failed);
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
      next_.socket().read_some(net::buffer(buffer + waitBytes, arrivalBytes - waitBytes), none);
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
