// The rendezvous channel between the tasks of one Runtime: a send is done
// only when a receiver has taken its message (or it was dropped, having no
// taker left). The operations are inline: a hand-over costs no virtual
// dispatch, and its frame comes from the frame pool.
//
// A channel belongs to its Runtime's thread and must not outlive that
// Runtime. A waiting task's entry lives in the task's own frame and is linked
// into the channel, so the channel must also outlive every task that waits on
// it. The operations that wait (send, send_or_take, recv, recv_for) are waits
// of the runtime: a stop drops the task where it waits and takes its entry
// out of the channel, and one inside a node's lock is a broken contract, as
// is a taker count below zero (both checked in debug and sanitizer builds,
// ending the process).
#pragma once

#include "clock.hpp"
#include "contract.hpp"
#include "runtime_core.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace bully {

// What a send came to.
enum class Sent {
  taken,        // a receiver took the message
  dropped,      // the channel has no taker, now or to come: nobody got it
  interrupted,  // (send_or_take) the other channel delivered first; the message was withdrawn
};

// The tag under which the runtime counts a hand-over of a value; a type may
// give its own (an overload found by argument-dependent lookup).
template <class T>
std::size_t hand_over_tag(const T&) {
  return 0;
}

// An unbuffered rendezvous channel. A send waits until a receiver takes the
// message; waiting senders are served first come, first served, and so are
// waiting receivers.
//
// A channel also counts its takers: the tasks that receive on it now or are
// sure to. With no taker a send would wait for ever, so it is dropped at
// once instead, and senders already waiting are released when the count
// falls to zero. Owners keep the count: see the node's channels.
template <class T>
class Channel {
  struct Op;

 public:
  explicit Channel(Runtime& rt, std::int64_t takers = 1) : rt_(rt), takers_(takers) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // `own` is the number of takers that the sender itself stands for (a pass
  // it is about to make, say): the message is dropped once no other is left.
  // Awaited; the message must live until then (a temporary of the statement
  // that awaits the send does).
  class [[nodiscard]] Sending {
   public:
    Sending(Channel& ch, const T& msg, std::int64_t own) : ch_(ch), msg_(msg), own_(own) {}
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    // A receiver waiting takes the message at once, unless a hand-over has a
    // cost to wait out; every other send waits in a frame of its own.
    bool await_ready() {
      if (ch_.takers_ <= own_) {
        result_ = Sent::dropped;
        return true;
      }
      if (!ch_.rt_.charges_hand_overs()) {
        if (Op* r = first_live(ch_.receivers_)) {
          ch_.hand_over(r, msg_);
          result_ = Sent::taken;
          return true;
        }
      }
      waiting_ = ch_.send_waiting(msg_, own_);
      return false;
    }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> at) { return waiting_.await_suspend(at); }
    Sent await_resume() { return waiting_.handle() ? waiting_.await_resume() : result_; }

   private:
    Channel& ch_;
    const T& msg_;
    std::int64_t own_;
    Sent result_ = Sent::dropped;
    Async<Sent> waiting_;
  };
  Sending send(const T& msg, std::int64_t own = 0) { return Sending(*this, msg, own); }

  // Sends on this channel, or takes a message from `other` if one is offered
  // there before a receiver here takes ours. A receiver already waiting here
  // wins; a sender already waiting on `other` comes next.
  Async<Sent> send_or_take(T msg, Channel& other, T& taken) {
    if (takers_ <= 0) co_return Sent::dropped;
    if (Op* r = first_live(receivers_)) {
      hand_over(r, msg);
      co_await rt_.charge_hand_over();
      co_return Sent::taken;
    }
    if (auto m = other.try_recv()) {
      taken = std::move(*m);
      co_return Sent::interrupted;
    }
    Waiter w(rt_);
    Op out(w, &msg, kTaken, rt_.wait_start());
    Op in(w, &taken, kReceived);
    out.push_back(senders_);
    in.push_back(other.receivers_);
    co_await w.wait();
    rt_.note_send_wait(out.since);
    switch (w.outcome()) {
      case kTaken: co_await rt_.charge_hand_over(); co_return Sent::taken;
      case kReceived: co_return Sent::interrupted;
      default: co_return Sent::dropped;
    }
  }

  // Awaited: the next message, written into `into` (which must live until
  // then), or returned.
  class [[nodiscard]] ReceiveInto {
   public:
    ReceiveInto(Channel& ch, T* into) : ch_(ch), w_(ch.rt_), op_(w_, into, kReceived) {}
    ReceiveInto(const ReceiveInto&) = delete;
    ReceiveInto& operator=(const ReceiveInto&) = delete;
    bool await_ready() {
      if (Op* s = first_live(ch_.senders_)) {
        T m = ch_.take_from(s);
        if (op_.msg) *op_.msg = std::move(m);
        at_once_ = true;
        return true;
      }
      op_.push_back(ch_.receivers_);
      return w_.wait().await_ready();
    }
    void await_suspend(std::coroutine_handle<> at) { w_.wait().await_suspend(at); }
    void await_resume() {
      if (!at_once_) w_.wait().await_resume();
    }

   private:
    Channel& ch_;
    bool at_once_ = false;
    Waiter w_;
    Op op_;
  };
  ReceiveInto recv(T& into) { return ReceiveInto(*this, &into); }
  // The same for a message that only wakes its receiver (a stop): nothing
  // of it is kept.
  ReceiveInto recv_and_drop() { return ReceiveInto(*this, nullptr); }
  class [[nodiscard]] Receive {
   public:
    explicit Receive(Channel& ch) : into_(ch, &slot_) {}
    bool await_ready() { return into_.await_ready(); }
    void await_suspend(std::coroutine_handle<> at) { into_.await_suspend(at); }
    T await_resume() {
      into_.await_resume();
      return std::move(slot_);
    }

   private:
    T slot_{};
    ReceiveInto into_;
  };
  Receive recv() { return Receive(*this); }

  // The receive that never waits: takes a message only from a sender that is
  // waiting at this moment.
  std::optional<T> try_recv() {
    if (Op* s = first_live(senders_)) return take_from(s);
    return std::nullopt;
  }

  // Waits for a message at most `d`; nullopt when the time ran out first.
  // A sender already waiting is taken even when the time-out is zero or less:
  // it is as ready as the timer. A time-out beyond the clock's range never
  // runs out.
  // With `kept`, the time-out is set on a timer that the caller keeps from
  // one receive to the next, which costs the clock less (KeptTimer).
  // With `into`: the message is written there, and the await says whether
  // one came.
  class [[nodiscard]] ReceiveForInto {
   public:
    ReceiveForInto(Channel& ch, Duration d, KeptTimer* kept, T& into)
        : ch_(ch), deadline_(deadline_after(ch.rt_.now(), d)), kept_(kept), w_(ch.rt_), op_(w_, &into, kReceived) {}
    ReceiveForInto(const ReceiveForInto&) = delete;
    ReceiveForInto& operator=(const ReceiveForInto&) = delete;
    bool await_ready() {
      if (Op* s = first_live(ch_.senders_)) {
        *op_.msg = ch_.take_from(s);
        at_once_ = true;
        return true;
      }
      op_.push_back(ch_.receivers_);
      return w_.wait_until(deadline_, kept_).await_ready();
    }
    void await_suspend(std::coroutine_handle<> at) { w_.wait_until(deadline_, kept_).await_suspend(at); }
    bool await_resume() { return at_once_ || w_.wait_until(deadline_, kept_).await_resume(); }

   private:
    Channel& ch_;
    Time deadline_;
    KeptTimer* kept_;
    bool at_once_ = false;
    Waiter w_;
    Op op_;
  };
  ReceiveForInto recv_for(Duration d, KeptTimer* kept, T& into) { return ReceiveForInto(*this, d, kept, into); }
  class [[nodiscard]] ReceiveFor {
   public:
    ReceiveFor(Channel& ch, Duration d, KeptTimer* kept) : into_(ch, d, kept, slot_) {}
    bool await_ready() { return into_.await_ready(); }
    void await_suspend(std::coroutine_handle<> at) { into_.await_suspend(at); }
    std::optional<T> await_resume() {
      if (into_.await_resume()) return std::move(slot_);
      return std::nullopt;
    }

   private:
    T slot_{};
    ReceiveForInto into_;
  };
  ReceiveFor recv_for(Duration d, KeptTimer* kept = nullptr) { return ReceiveFor(*this, d, kept); }

  // Taker count (see above).
  void add_takers(std::int64_t delta) { set_takers(takers_ + delta); }
  void set_takers(std::int64_t n) {
    BULLY_EXPECT(n >= 0, "a channel's taker count below zero");
    const bool fewer = n < takers_;
    takers_ = n;
    if (!fewer) return;
    first_live(senders_);
    for (WaitLink* l = senders_.head; l;) {
      Op* s = static_cast<Op*>(l);
      l = s->next();
      if (!s->waiter().done() && takers_ <= s->own) {
        s->leave();
        s->waiter().complete(kDropped);
      }
    }
  }
  std::int64_t takers() const { return takers_; }
  Runtime& runtime() const { return rt_; }
  bool has_waiting_sender() { return first_live(senders_) != nullptr; }
  // Since when the longest-waiting sender waits, if one does.
  std::optional<Time> oldest_sender_since() {
    if (Op* s = first_live(senders_)) return s->since;
    return std::nullopt;
  }

 private:
  // The whole send, for one that may wait.
  Async<Sent> send_waiting(T msg, std::int64_t own) {
    if (takers_ <= own) co_return Sent::dropped;
    if (Op* r = first_live(receivers_)) {
      hand_over(r, msg);
      co_await rt_.charge_hand_over();
      co_return Sent::taken;
    }
    Waiter w(rt_);
    Op op(w, &msg, kTaken, rt_.wait_start());
    op.own = own;
    op.push_back(senders_);
    co_await w.wait();
    rt_.note_send_wait(op.since);
    if (w.outcome() != kTaken) co_return Sent::dropped;
    co_await rt_.charge_hand_over();
    co_return Sent::taken;
  }

  static constexpr int kTaken = 0;
  static constexpr int kReceived = 1;
  static constexpr int kDropped = 2;

  // A waiting task's entry in a queue. It lives in the waiting task's frame
  // and leaves the queue when that frame ends, whatever the outcome.
  struct Op : WaitLink {
    Op(Waiter& waiter, T* m, int o, Time t = {}) : WaitLink(waiter), msg(m), outcome(o), since(t) {}
    T* msg;  // sender: the message offered; receiver: where to put the message (none: dropped)
    int outcome;
    Time since;            // sender: when it began to wait
    std::int64_t own = 0;  // sender: the takers it stands for itself
  };

  // The first entry whose task is still waiting. Entries of a task that was
  // already served through another channel (send_or_take) are stale: out.
  static Op* first_live(WaitLink::Queue& q) {
    while (q.head && q.head->waiter().done()) q.head->leave();
    return static_cast<Op*>(q.head);
  }
  void hand_over(Op* receiver, const T& msg) {
    rt_.count_hand_over(hand_over_tag(msg));
    receiver->leave();
    if (receiver->msg) *receiver->msg = msg;
    receiver->waiter().complete(receiver->outcome);
  }
  T take_from(Op* sender) {
    rt_.count_hand_over(hand_over_tag(*sender->msg));
    sender->leave();
    T m = std::move(*sender->msg);
    sender->waiter().complete(sender->outcome);
    return m;
  }

  Runtime& rt_;
  std::int64_t takers_;
  WaitLink::Queue senders_;
  WaitLink::Queue receivers_;
};

}  // namespace bully
