#pragma once
// One slot per platform service: the engine asks `current_service<S>()`, which is the
// native service unless a test has put its own in place with `ScopedService<S>`.

#include <atomic>

namespace tavok_core::platform {

// Defined once per service, next to that service's native implementation.
template <typename Service>
Service& native_service();

template <typename Service>
std::atomic<Service*>& service_override() {
  static std::atomic<Service*> replacement{nullptr};
  return replacement;
}

template <typename Service>
Service& current_service() {
  Service* replacement = service_override<Service>().load();
  return replacement != nullptr ? *replacement : native_service<Service>();
}

template <typename Service>
class ScopedService {
 public:
  explicit ScopedService(Service& service) : previous_(service_override<Service>().exchange(&service)) {}
  ~ScopedService() { service_override<Service>().store(previous_); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  Service* previous_;
};

}  // namespace tavok_core::platform
