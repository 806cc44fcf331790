#include "logging/log.h"

#include <array>
#include <mutex>

namespace quorvantel_sql_kernel::logging {

namespace detail {
std::atomic<int> g_max_level{kOff};
}  // namespace detail

namespace {

std::mutex& subscriber_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Set once, read on every dispatch. Held for the life of the process: records may be raised from
// any thread until exit, so the subscriber is never replaced or destroyed.
std::atomic<Subscriber*> g_subscriber{nullptr};

thread_local const Span* tls_span = nullptr;

// Owner of the installed subscriber; deliberately never freed (threads may log until the process
// ends, after static destructors), and kept reachable so leak checkers do not report it.
std::shared_ptr<Subscriber>* g_keep_alive = nullptr;

}  // namespace

SpanScope::SpanScope(const Span& span) noexcept : previous_(tls_span) { tls_span = &span; }
SpanScope::~SpanScope() { tls_span = previous_; }

std::string_view level_name(Level level) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return kNames[static_cast<std::size_t>(level)];
}

std::string_view level_name_lower(Level level) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"trace", "debug", "info", "warn", "error"};
  return kNames[static_cast<std::size_t>(level)];
}

bool set_global_subscriber(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(subscriber_mutex());
  if (g_subscriber.load() != nullptr) return false;
  g_keep_alive = new std::shared_ptr<Subscriber>(std::move(subscriber));
  g_subscriber.store(g_keep_alive->get(), std::memory_order_release);
  detail::g_max_level.store((*g_keep_alive)->max_level_hint(), std::memory_order_relaxed);
  return true;
}

void dispatch(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
  Subscriber* subscriber = g_subscriber.load(std::memory_order_acquire);
  if (subscriber == nullptr || !subscriber->enabled(level, target)) return;
  try {
    subscriber->on_record(Record{level, target, message, fields, std::chrono::system_clock::now(), tls_span});
  } catch (...) {
    // Logging never fails the operation that logs.
  }
}

}  // namespace quorvantel_sql_kernel::logging
