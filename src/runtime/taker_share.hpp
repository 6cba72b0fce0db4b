// A share of a channel's takers, as an object. A channel counts the tasks
// that receive on it now or are sure to (see Channel); a send to a channel
// with none is dropped instead of waiting for ever. So every count must
// balance: counted where the taker is decided, given back where it ends.
//
// A share is counted when it is made, moves with the work that pays for it
// (a pass of the role loop to come, a task that receives, an election run),
// and is given back when it is destroyed, on every path, or released on
// purpose (a run past its last stop check). Nobody writes a count by hand.
// A share that a task's frame holds when its runtime stops is given back as
// that frame ends.
#pragma once

#include "runtime.hpp"

#include <utility>

namespace bully {

template <class T>
class TakerShare {
 public:
  TakerShare() = default;  // holds none
  explicit TakerShare(Channel<T>& ch) : ch_(&ch) { ch.add_takers(1); }
  TakerShare(TakerShare&& other) noexcept : ch_(std::exchange(other.ch_, nullptr)) {}
  TakerShare& operator=(TakerShare&& other) noexcept {
    if (this != &other) {
      release();
      ch_ = std::exchange(other.ch_, nullptr);
    }
    return *this;
  }
  TakerShare(const TakerShare&) = delete;
  TakerShare& operator=(const TakerShare&) = delete;
  ~TakerShare() { release(); }

  // Gives the share back now; afterwards it holds none.
  void release() {
    if (Channel<T>* ch = std::exchange(ch_, nullptr)) ch->add_takers(-1);
  }
  bool held() const { return ch_ != nullptr; }
  // How many takers of `ch` this share stands for: 1 or 0.
  std::int64_t on(const Channel<T>& ch) const { return ch_ == &ch ? 1 : 0; }

 private:
  Channel<T>* ch_ = nullptr;
};

}  // namespace bully
