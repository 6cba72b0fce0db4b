#include "under_way.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace bully::explore::under_way {
namespace {

// One thread's run: its simulated nanoseconds, -1 between runs. Written by
// its thread, read by the progress line's.
struct Slot {
  std::atomic<std::int64_t> ns{-1};
};

std::mutex registry_mutex;
std::vector<const Slot*> registry;

// A thread's slot, listed while the thread lives.
struct Listed {
  Slot slot;
  Listed() {
    const std::lock_guard lock(registry_mutex);
    registry.push_back(&slot);
  }
  ~Listed() {
    const std::lock_guard lock(registry_mutex);
    registry.erase(std::find(registry.begin(), registry.end(), &slot));
  }
};

Slot& mine() {
  thread_local Listed listed;
  return listed.slot;
}

}  // namespace

void started() { mine().ns.store(0, std::memory_order_relaxed); }
void reached(Duration simulated) { mine().ns.store(simulated.count(), std::memory_order_relaxed); }
void ended() { mine().ns.store(-1, std::memory_order_relaxed); }

std::optional<Duration> least() {
  const std::lock_guard lock(registry_mutex);
  std::optional<Duration> out;
  for (const Slot* s : registry)
    if (const std::int64_t ns = s->ns.load(std::memory_order_relaxed); ns >= 0 && (!out || Duration(ns) < *out))
      out = Duration(ns);
  return out;
}

}  // namespace bully::explore::under_way
