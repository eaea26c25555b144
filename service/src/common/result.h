// The service's one way to fail. An operation with nothing to give back
// returns an Err: none on success, else its kind and the reason in the
// words of whatever failed (the engine, the file, the option), for the log
// or the start-up message. One with a value returns a Result: the value, or
// the failure. Code decides on the kind, never on the words. Callers check
// at once: `if (auto err = begin(); err.failed()) return err;`.
#pragma once

#include <optional>
#include <string>
#include <utility>

enum class ErrKind {
  Invalid,     // input or configuration that cannot be used as it is
  Unavailable, // a resource (the database, a file, a library) failed or did not answer
  WritesFail,  // the database answers, but its writes have been failing
};

// A failure, on its way to becoming an Err or a failed Result.
struct Failure {
  ErrKind kind;
  std::string reason;
};

// Input or configuration that cannot be used: the usual failure.
inline Failure fail(std::string reason) { return {ErrKind::Invalid, std::move(reason)}; }
inline Failure fail(ErrKind kind, std::string reason) { return {kind, std::move(reason)}; }

class [[nodiscard]] Err {
public:
  Err() = default; // success
  Err(Failure failure) : failure_(std::move(failure)) {}

  bool failed() const { return failure_.has_value(); }
  ErrKind kind() const { return failure_->kind; }
  const std::string &reason() const { return failure_->reason; }

private:
  std::optional<Failure> failure_;
};

template <class T> class [[nodiscard]] Result {
public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : failure_(std::move(failure)) {}
  // A failed Err passes its failure on; only ever built from a failed one.
  Result(const Err &err) : failure_{err.kind(), err.reason()} {}

  bool failed() const { return !value_.has_value(); }
  ErrKind kind() const { return failure_.kind; }
  const std::string &reason() const { return failure_.reason; }
  Err err() const { return failed() ? Err(failure_) : Err(); }

  T &operator*() { return *value_; }
  const T &operator*() const { return *value_; }
  T *operator->() { return &*value_; }
  const T *operator->() const { return &*value_; }

private:
  std::optional<T> value_;
  Failure failure_{ErrKind::Invalid, {}};
};
