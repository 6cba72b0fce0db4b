/*
 * Spreads the runs of every setup over worker threads and sums their outcomes into one summary. A
 * shared counter hands each worker its next run index, and each worker adds outcomes to rows of
 * its own. The calling thread waits, reporting progress if asked, then joins the workers and
 * either throws the recorded failure or adds the partial rows together.
 */
#include "exploration.hpp"
#include "setup_options.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace bully::explore {

Summary run_exploration(const std::vector<Setup>& setups, std::uint64_t start, IndexRange range, unsigned jobs,
                        const RunFn& run, const std::function<void(std::uint64_t)>& tick,
                        std::chrono::milliseconds interval) {
  Summary summary = plan_summary(setups, start, range.first, range.count);
  // When the range is empty, total is 0 and each worker stops before it would divide by per.
  const std::uint64_t per = range.count;
  const std::uint64_t total = per * setups.size();
  jobs = std::max(jobs, 1u);

  // Each thread sums its own runs and the sums are added up at the end: sums
  // do not care about order, so the summary is the same for any number of
  // threads, and the threads share nothing but the next run index.
  std::vector<std::vector<Row>> partial(jobs, std::vector<Row>(setups.size()));
  std::atomic<std::uint64_t> next{0}, done{0};
  std::mutex mutex;
  std::condition_variable all_finished;
  unsigned finished = 0;
  std::string failure;

  const auto work = [&](std::vector<Row>& rows) {
    for (;;) {
      const std::uint64_t i = next.fetch_add(1);
      if (i >= total) break;
      // With per = 100, index 250 is setup 2, and its seed is start + range.first + 50.
      const std::size_t config = static_cast<std::size_t>(i / per);
      const std::uint64_t seed = start + range.first + i % per;
      try {
        rows[config].add(run(setups[config], seed));
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        // Only the first failure recorded is kept; a later one just ends its own thread.
        if (failure.empty())
          failure = "the run of seed " + std::to_string(seed) + " (" + setup_options(setups[config]) +
                    ") failed: " + e.what();
        // Every later fetch_add now returns at least total, so the other workers stop once their
        // current run is over.
        next.store(total);
        break;
      }
      // Relaxed order is enough, as this count only feeds tick; the rows themselves are read after
      // join.
      done.fetch_add(1, std::memory_order_relaxed);
    }
    // Counted under the mutex so that the waiting thread cannot miss the last worker between its
    // test and its sleep.
    const std::lock_guard lock(mutex);
    ++finished;
    all_finished.notify_all();
  };

  std::vector<std::thread> threads;
  threads.reserve(jobs);
  // std::thread copies its arguments, so std::ref is what makes each worker fill its own element
  // of partial.
  for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work, std::ref(partial[t]));
  {
    std::unique_lock lock(mutex);
    const auto all_done = [&] { return finished == jobs; };
    if (tick) {
      while (!all_finished.wait_for(lock, interval, all_done)) {
        // tick runs without the lock, so a slow one does not hold up workers that are finishing or
        // recording a failure.
        lock.unlock();
        tick(done.load(std::memory_order_relaxed));
        lock.lock();
      }
    } else {
      all_finished.wait(lock, all_done);
    }
  }
  // After the joins no worker is left, so failure and partial can be read without the lock.
  for (std::thread& t : threads) t.join();
  if (!failure.empty()) throw RunFailure(failure);

  for (const auto& rows : partial)
    for (std::size_t k = 0; k < rows.size(); ++k) summary.rows[k].add(rows[k]);
  return summary;
}

}  // namespace bully::explore
