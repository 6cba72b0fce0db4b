#include "systematic.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace bully::explore {
namespace {

// A schedule to run: its choices and the delays they cost.
struct Node {
  Choices choices;
  std::uint32_t delays = 0;
};

// The children of a run of `parent`, in enumeration order.
std::vector<Node> children(const Node& parent, const std::vector<ChoicePoint>& points, std::uint32_t depth) {
  std::vector<Node> out;
  const bool any = !parent.choices.empty();
  const std::uint64_t after = any ? parent.choices.back().at : 0;
  for (const ChoicePoint& p : points) {
    if ((any && p.at <= after) || !p.open) continue;
    for (std::uint32_t i = 1; i < p.options; ++i) {
      const std::uint32_t cost = p.draw ? 0 : i;
      if (parent.delays + cost > depth) break;
      Node child{parent.choices, parent.delays + cost};
      child.choices.push_back({p.at, i});
      out.push_back(std::move(child));
    }
  }
  return out;
}

// Runs `node` and its subtree, depth first, into `row`, at most `cap` runs;
// whether that was the whole subtree.
bool run_subtree(const Setup& setup, std::uint64_t seed, const Node& node, std::uint64_t cap, const GuidedRunFn& run,
                 Row& row, const std::function<void()>& done) {
  std::vector<Node> stack{node};
  while (!stack.empty() && row.runs < cap) {
    Node n = std::move(stack.back());
    stack.pop_back();
    RunChoices c;
    c.forced = n.choices;
    Outcome o = run(setup, seed, c);
    o.choices = n.choices;
    o.order = row.runs;
    row.add(o);
    if (done) done();
    std::vector<Node> kids = children(n, c.points, setup.depth);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
  }
  return stack.empty();
}

}  // namespace

Row run_delays(const Setup& setup, std::uint64_t seed, Shard shard, std::uint64_t cap, unsigned jobs,
               const GuidedRunFn& run, const std::function<void()>& done) {
  Row row;
  row.setup = setup;
  row.seeds = {{seed, seed}};
  row.shard_count = shard.count;
  row.shards_done = {shard.index};

  // The first run, which every shard makes to find the subtrees, counted in
  // shard 1 only.
  RunChoices first;
  Outcome o = run(setup, seed, first);
  const std::vector<Node> tops = children(Node{}, first.points, setup.depth);
  if (shard.index == 1 && cap > 0) {
    row.add(o);
    if (done) done();
  }
  std::vector<std::size_t> mine;
  for (std::size_t i = 0; i < tops.size(); ++i)
    if (i % shard.count == shard.index - 1) mine.push_back(i);

  // Each subtree into a row of its own, at most `cap` runs each; handed out
  // in order until those finished reach the cap.
  std::vector<Row> rows(mine.size());
  std::vector<char> whole(mine.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> finished{0};
  std::mutex mutex;
  std::string failure;
  const std::uint64_t room = cap - std::min<std::uint64_t>(cap, row.runs);
  const auto work = [&] {
    for (;;) {
      if (finished.load() >= room) return;
      const std::size_t k = next.fetch_add(1);
      if (k >= mine.size()) return;
      rows[k].setup = setup;
      try {
        whole[k] = run_subtree(setup, seed, tops[mine[k]], room, run, rows[k], done);
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        if (failure.empty()) failure = e.what();
        next.store(mine.size());
        return;
      }
      finished.fetch_add(rows[k].runs);
    }
  };
  jobs = std::max(jobs, 1u);
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (!failure.empty()) throw std::runtime_error(failure);

  // The first runs in order: whole subtrees while they fit, then the one
  // that crosses the cap run again up to it.
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const std::uint64_t left = cap - std::min(cap, row.runs);
    if (left == 0) {
      row.capped = true;
      break;
    }
    if (!whole[k] || rows[k].runs > left) {
      rows[k] = Row{};
      rows[k].setup = setup;
      run_subtree(setup, seed, tops[mine[k]], left, run, rows[k], {});
      row.capped = true;
    }
    for (PropertyCount& v : rows[k].violations) v.first_index += row.runs;
    row.add(rows[k]);
    if (row.capped) break;
  }
  if (cap == 0) row.capped = true;
  return row;
}

}  // namespace bully::explore
