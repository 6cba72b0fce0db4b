// The switch behind every generated mutant (tests/mutants/generated): the
// instrument's files are compiled once with all their mutants in place, each
// behind a test of its number against BULLY_MUTANT, so that a mutant costs a
// run of the tests, not a build. Only the scratch copy of the mutation check
// includes this header; the program never does.
//
//   BULLY_MUTANT=N               mutant N is on (none when unset or 0)
//   BULLY_MUTANT_TRACE=PREFIX    writes PREFIX.PID: the mutants whose site
//                                the process reached, one number a line
//   BULLY_MUTANT_INVALID=PREFIX  writes PREFIX.PID: the mutants that would
//                                not compile as plain code (an operator the
//                                operands' types lack), one number a line
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#ifndef BULLY_MUTANT_COUNT
#error "BULLY_MUTANT_COUNT must be defined"
#endif

namespace bully_mutant {

inline std::atomic<bool> reached[BULLY_MUTANT_COUNT + 1];

inline std::set<int>& invalid() {
  static std::set<int> ids;
  return ids;
}

inline void write_ids(const char* variable, auto&& each) {
  const char* prefix = std::getenv(variable);
  if (!prefix || !*prefix) return;
  const std::string path = std::string(prefix) + "." + std::to_string(getpid());
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    each([&](int id) { std::fprintf(f, "%d\n", id); });
    std::fclose(f);
  }
}

inline void at_exit() {
  write_ids("BULLY_MUTANT_TRACE", [](auto put) {
    for (int i = 1; i <= BULLY_MUTANT_COUNT; ++i)
      if (reached[i].load(std::memory_order_relaxed)) put(i);
  });
  write_ids("BULLY_MUTANT_INVALID", [](auto put) {
    for (const int i : invalid()) put(i);
  });
}

inline int active() {
  static const int a = [] {
    std::atexit(at_exit);
    const char* s = std::getenv("BULLY_MUTANT");
    return s ? std::atoi(s) : 0;
  }();
  return a;
}

inline void mark(int id) { reached[id].store(true, std::memory_order_relaxed); }

// Whether mutant `id` is on; its site was reached.
inline bool on(int id) {
  mark(id);
  return active() == id;
}

// The mutant of a group of `n` that is on (0 to n-1), or -1.
inline int which(int first, int n) {
  for (int i = 0; i < n; ++i) mark(first + i);
  const int a = active();
  return a >= first && a < first + n ? a - first : -1;
}

template <int Id>
struct Invalid {
  static inline const bool registered = (invalid().insert(Id), true);
};

// ---- a binary operator replaced ----

enum class Op { lt, le, gt, ge, eq, ne, add, sub, mul, div, mod, add_eq, sub_eq, mul_eq, div_eq };

template <Op O, class A, class B>
concept applies = (O == Op::lt && requires(A a, B b) { std::forward<A>(a) < std::forward<B>(b); }) ||
                  (O == Op::le && requires(A a, B b) { std::forward<A>(a) <= std::forward<B>(b); }) ||
                  (O == Op::gt && requires(A a, B b) { std::forward<A>(a) > std::forward<B>(b); }) ||
                  (O == Op::ge && requires(A a, B b) { std::forward<A>(a) >= std::forward<B>(b); }) ||
                  (O == Op::eq && requires(A a, B b) { std::forward<A>(a) == std::forward<B>(b); }) ||
                  (O == Op::ne && requires(A a, B b) { std::forward<A>(a) != std::forward<B>(b); }) ||
                  (O == Op::add && requires(A a, B b) { std::forward<A>(a) + std::forward<B>(b); }) ||
                  (O == Op::sub && requires(A a, B b) { std::forward<A>(a) - std::forward<B>(b); }) ||
                  (O == Op::mul && requires(A a, B b) { std::forward<A>(a) * std::forward<B>(b); }) ||
                  (O == Op::div && requires(A a, B b) { std::forward<A>(a) / std::forward<B>(b); }) ||
                  (O == Op::mod && requires(A a, B b) { std::forward<A>(a) % std::forward<B>(b); }) ||
                  (O == Op::add_eq && requires(A a, B b) { std::forward<A>(a) += std::forward<B>(b); }) ||
                  (O == Op::sub_eq && requires(A a, B b) { std::forward<A>(a) -= std::forward<B>(b); }) ||
                  (O == Op::mul_eq && requires(A a, B b) { std::forward<A>(a) *= std::forward<B>(b); }) ||
                  (O == Op::div_eq && requires(A a, B b) { std::forward<A>(a) /= std::forward<B>(b); });

template <Op O, class A, class B>
decltype(auto) apply(A&& a, B&& b) {
  if constexpr (O == Op::lt)
    return std::forward<A>(a) < std::forward<B>(b);
  else if constexpr (O == Op::le)
    return std::forward<A>(a) <= std::forward<B>(b);
  else if constexpr (O == Op::gt)
    return std::forward<A>(a) > std::forward<B>(b);
  else if constexpr (O == Op::ge)
    return std::forward<A>(a) >= std::forward<B>(b);
  else if constexpr (O == Op::eq)
    return std::forward<A>(a) == std::forward<B>(b);
  else if constexpr (O == Op::ne)
    return std::forward<A>(a) != std::forward<B>(b);
  else if constexpr (O == Op::add)
    return std::forward<A>(a) + std::forward<B>(b);
  else if constexpr (O == Op::sub)
    return std::forward<A>(a) - std::forward<B>(b);
  else if constexpr (O == Op::mul)
    return std::forward<A>(a) * std::forward<B>(b);
  else if constexpr (O == Op::div)
    return std::forward<A>(a) / std::forward<B>(b);
  else if constexpr (O == Op::mod)
    return std::forward<A>(a) % std::forward<B>(b);
  else if constexpr (O == Op::add_eq)
    return std::forward<A>(a) += std::forward<B>(b);
  else if constexpr (O == Op::sub_eq)
    return std::forward<A>(a) -= std::forward<B>(b);
  else if constexpr (O == Op::mul_eq)
    return std::forward<A>(a) *= std::forward<B>(b);
  else
    return std::forward<A>(a) /= std::forward<B>(b);
}

template <class R, Op Alt, int Id, class A, class B>
R alternative(A&& a, B&& b) {
  if constexpr (applies<Alt, A, B>) {
    using Got = decltype(apply<Alt>(std::forward<A>(a), std::forward<B>(b)));
    if constexpr (std::is_convertible_v<Got, R>) {
      return static_cast<R>(apply<Alt>(std::forward<A>(a), std::forward<B>(b)));
    } else {
      (void)Invalid<Id>::registered;
      std::abort();
    }
  } else {
    (void)Invalid<Id>::registered;
    std::abort();
  }
}

template <int Id, Op O, Op... Alts>
struct Site {};
template <class L, int Id, Op O, Op... Alts>
struct Left {
  L l;
};
template <class R, int Id, Op O, Op... Alts>
struct Right {
  R r;
};

template <int Id, Op O, Op A1, class A, class B>
decltype(auto) pick(A&& a, B&& b) {
  using R = decltype(apply<O>(std::forward<A>(a), std::forward<B>(b)));
  if (which(Id, 1) == 0) return alternative<R, A1, Id>(std::forward<A>(a), std::forward<B>(b));
  return static_cast<R>(apply<O>(std::forward<A>(a), std::forward<B>(b)));
}
template <int Id, Op O, Op A1, Op A2, class A, class B>
decltype(auto) pick(A&& a, B&& b) {
  using R = decltype(apply<O>(std::forward<A>(a), std::forward<B>(b)));
  switch (which(Id, 2)) {
    case 0: return alternative<R, A1, Id>(std::forward<A>(a), std::forward<B>(b));
    case 1: return alternative<R, A2, Id + 1>(std::forward<A>(a), std::forward<B>(b));
    default: return static_cast<R>(apply<O>(std::forward<A>(a), std::forward<B>(b)));
  }
}

// `a < Site{} < b` is (a < Site{}) < b: the left operand is held, then the
// operator (or its mutant) applied with the right one.
#define BULLY_MUTANT_BINARY(SYM, OP)                                        \
  template <class L, int Id, Op... Alts>                                    \
  Left<L&&, Id, OP, Alts...> operator SYM(L&& l, Site<Id, OP, Alts...>) {   \
    return {std::forward<L>(l)};                                            \
  }                                                                         \
  template <class L, int Id, Op... Alts, class R>                           \
  decltype(auto) operator SYM(Left<L, Id, OP, Alts...> p, R&& r) {          \
    return pick<Id, OP, Alts...>(std::forward<L>(p.l), std::forward<R>(r)); \
  }
BULLY_MUTANT_BINARY(<, Op::lt)
BULLY_MUTANT_BINARY(<=, Op::le)
BULLY_MUTANT_BINARY(>, Op::gt)
BULLY_MUTANT_BINARY(>=, Op::ge)
BULLY_MUTANT_BINARY(==, Op::eq)
BULLY_MUTANT_BINARY(!=, Op::ne)
BULLY_MUTANT_BINARY(+, Op::add)
BULLY_MUTANT_BINARY(-, Op::sub)
BULLY_MUTANT_BINARY(*, Op::mul)
BULLY_MUTANT_BINARY(/, Op::div)
BULLY_MUTANT_BINARY(%, Op::mod)
#undef BULLY_MUTANT_BINARY

// `a += Site{} += b` is a += (Site{} += b): the right operand is held.
#define BULLY_MUTANT_COMPOUND(SYM, OP)                                      \
  template <int Id, Op... Alts, class R>                                    \
  Right<R&&, Id, OP, Alts...> operator SYM(Site<Id, OP, Alts...>, R&& r) {  \
    return {std::forward<R>(r)};                                            \
  }                                                                         \
  template <class L, class R, int Id, Op... Alts>                           \
  decltype(auto) operator SYM(L&& l, Right<R, Id, OP, Alts...> p) {         \
    return pick<Id, OP, Alts...>(std::forward<L>(l), std::forward<R>(p.r)); \
  }
BULLY_MUTANT_COMPOUND(+=, Op::add_eq)
BULLY_MUTANT_COMPOUND(-=, Op::sub_eq)
BULLY_MUTANT_COMPOUND(*=, Op::mul_eq)
#undef BULLY_MUTANT_COMPOUND

// ---- a logical connector replaced, evaluating as the original would ----

template <class F>
bool land(int id, bool l, F&& r) {
  return on(id) ? (l || r()) : (l && r());
}
template <class F>
bool lor(int id, bool l, F&& r) {
  return on(id) ? (l && r()) : (l || r());
}

}  // namespace bully_mutant
