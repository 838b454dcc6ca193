// RequestGate: lets requests in until shutdown closes it, and counts the
// ones still running.
//
// Shutdown closes the gate, waits until no request is in flight, then
// commits every database. So an add that was acknowledged is in that final
// commit, and no request can reopen a database after its last commit (a
// reopened database would lose its adds, and its writer threads would still
// run while the process exits).
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>

namespace vesk {

class RequestGate {
 public:
  // Held while one request runs; leaving the scope lets it out.
  class Pass {
   public:
    explicit Pass(RequestGate* gate) : gate_(gate) {}
    Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Pass& operator=(Pass&&) = delete;
    ~Pass() {
      if (gate_ != nullptr) gate_->leave();
    }

   private:
    RequestGate* gate_;
  };

  // A pass, or nothing once the gate is closed.
  std::optional<Pass> enter() {
    std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    ++in_flight_;
    return std::optional<Pass>(std::in_place, this);
  }

  // No request enters after this returns. Idempotent.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

  size_t in_flight() const {
    std::lock_guard lock(mu_);
    return in_flight_;
  }

 private:
  void leave() {
    std::lock_guard lock(mu_);
    --in_flight_;
  }

  mutable std::mutex mu_;
  bool closed_ = false;    // Guarded by mu_.
  size_t in_flight_ = 0;   // Guarded by mu_.
};

}  // namespace vesk
