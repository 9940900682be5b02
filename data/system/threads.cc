#include "data/system/threads.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace brisvel {

namespace {

// The cores this process may run on.
int cores_allowed() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace

int thread_count(const char* omp_num_threads, int cores) {
  const char* text = omp_num_threads;
  if (text == nullptr) return cores;
  while (*text == ' ' || *text == '\t') ++text;
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || n < 1) return cores;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' && *end != ',') return cores;
  return n > kMostThreads ? kMostThreads : static_cast<int>(n);
}

// Read once, as the OpenMP runtimes read their variables: a loop asks for
// the count every iteration. Reading it asks no runtime to start (one that
// starts can fail under a limit on file sizes, as LLVM's does).
int worker_threads() {
  static const int count =
      thread_count(std::getenv("OMP_NUM_THREADS"), cores_allowed());
  return count;
}

long long thread_nanoseconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int threads_for(uint64_t work, uint64_t per_thread) {
  const uint64_t most = per_thread == 0 ? work : work / per_thread;
  const int all = worker_threads();
  return most < 2 ? 1 : most < static_cast<uint64_t>(all) ? int(most) : all;
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that has run out of work keeps looking for more before
// it sleeps, and how long the caller of a loop spins before it sleeps until
// the last task ends.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpin has passed; whether ready() came true.
template <class Ready>
bool spin_until(Ready ready) {
  const Clock::time_point start = Clock::now();
  for (unsigned spins = 1;; ++spins) {
    if (ready()) return true;
    cpu_pause();
    if (spins % 64 == 0 && Clock::now() - start > kSpin) return false;
  }
}

// A thread of the pool runs tasks of the current loop only.
thread_local bool in_task = false;

// Where the loops this thread starts count their helpers' time.
thread_local CpuTally* counting = nullptr;

// The loop being run. A task is claimed by advancing `cursor`, which holds
// the loop's number in its high half and the next task's index in its low
// half, so that a thread still busy with an earlier loop can never take a
// task of this one.
class ThreadPool {
 public:
  void run(size_t count, int threads, TaskRef task) {
    if (in_task || !running.try_lock()) {
      run_alone(count, task);
      return;
    }
    std::lock_guard<std::mutex> release(running, std::adopt_lock);
    start_helpers(threads - 1);
    const uint32_t loop = publish(count, threads, task);
    work(loop, 0);
    wait_until_done(count);
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }

 private:
  static void run_alone(size_t count, TaskRef task) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
  }

  void start_helpers(int wanted) {
    const int most = worker_threads() - 1;
    if (wanted > most) wanted = most;
    while (helpers < wanted) {
      try {
        std::thread(&ThreadPool::help, this, helpers + 1).detach();
      } catch (const std::system_error&) {
        return;  // no more threads: the ones there are do the work
      }
      ++helpers;
    }
  }

  uint32_t publish(size_t count, int threads, TaskRef task) {
    const size_t wanted = std::min<size_t>(count, threads) - 1;
    current = task;
    tally = counting;
    helpers_wanted.store(wanted, std::memory_order_relaxed);
    helpers_joined.store(0, std::memory_order_relaxed);
    done.store(0, std::memory_order_relaxed);
    first_error.store(SIZE_MAX, std::memory_order_relaxed);
    uint32_t loop;
    int wake;
    {
      std::lock_guard<std::mutex> lock(mutex);
      loop = ++loops;
      // The bound first: a thread that still sees the last loop's cursor
      // then finds either that loop's bound or another loop's.
      bound.store(uint64_t(loop) << 32 | count, std::memory_order_release);
      cursor.store(uint64_t(loop) << 32, std::memory_order_release);
      generation.store(loop, std::memory_order_release);
      wake = sleeping;
    }
    // One call wakes every sleeping thread; a few are woken one by one.
    if (wake > 0 && 2 * wanted >= size_t(wake)) {
      woken.notify_all();
    } else {
      for (size_t i = 0; i < wanted && i < size_t(wake); ++i)
        woken.notify_one();
    }
    return loop;
  }

  // A task of loop `loop`, if one is left: its index, and the loop's count.
  bool claim(uint32_t loop, size_t& index, size_t& count) {
    uint64_t c = cursor.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t b = bound.load(std::memory_order_acquire);
      if (uint32_t(c >> 32) != loop || uint32_t(b >> 32) != loop) return false;
      if ((c & 0xffffffffu) >= (b & 0xffffffffu)) return false;
      if (cursor.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel)) {
        index = static_cast<size_t>(c & 0xffffffffu);
        count = static_cast<size_t>(b & 0xffffffffu);
        return true;
      }
    }
  }

  void work(uint32_t loop, int thread) {
    in_task = true;
    size_t i, count;
    while (claim(loop, i, count)) {
      // A task after a failed one cannot change what is thrown.
      if (i < first_error.load(std::memory_order_acquire)) {
        const long long before =
            thread != 0 && tally != nullptr ? thread_nanoseconds() : 0;
        try {
          current(i, thread);
        } catch (...) {
          record_error(i, std::current_exception());
        }
        if (thread != 0 && tally != nullptr)
          tally->add(thread_nanoseconds() - before);
      }
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
      }
    }
    in_task = false;
  }

  void record_error(size_t i, std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (i < first_error.load(std::memory_order_relaxed)) {
      first_error.store(i, std::memory_order_release);
      error = std::move(e);
    }
  }

  void wait_until_done(size_t count) {
    const auto all_done = [&] {
      return done.load(std::memory_order_acquire) == count;
    };
    if (spin_until(all_done)) return;
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, all_done);
  }

  void help(int thread) {
    uint32_t seen = 0;
    for (;;) {
      const auto new_loop = [&] {
        return generation.load(std::memory_order_acquire) != seen;
      };
      if (!spin_until(new_loop)) {
        std::unique_lock<std::mutex> lock(mutex);
        ++sleeping;
        woken.wait(lock, new_loop);
        --sleeping;
      }
      seen = generation.load(std::memory_order_acquire);
      // A loop that asked for fewer threads than are awake takes only those.
      if (helpers_joined.fetch_add(1, std::memory_order_acq_rel) <
          helpers_wanted.load(std::memory_order_acquire))
        work(seen, thread);
    }
  }

  std::mutex running;  // held by the thread whose loop runs
  int helpers = 0;

  // The current loop; written before the loop is published.
  TaskRef current;
  CpuTally* tally = nullptr;
  std::atomic<size_t> helpers_wanted{0}, helpers_joined{0};
  std::atomic<uint64_t> cursor{0}, bound{0};
  std::atomic<size_t> done{0};
  std::atomic<size_t> first_error{SIZE_MAX};
  std::exception_ptr error;

  std::mutex mutex;
  std::condition_variable woken, finished;
  std::atomic<uint32_t> generation{0};
  uint32_t loops = 0;
  int sleeping = 0;
};

// The process's pool. It is never destroyed: its threads sleep until the
// process ends. A child made by fork has none of its parent's threads and
// starts a pool of its own.
ThreadPool* pool = nullptr;
std::once_flag pool_made;

void new_pool_in_child() { pool = new ThreadPool; }

ThreadPool& process_pool() {
  std::call_once(pool_made, [] {
    pool = new ThreadPool;
    pthread_atfork(nullptr, nullptr, new_pool_in_child);
  });
  return *pool;
}

}  // namespace

void run_in_parallel(size_t count, int threads, TaskRef task) {
  if (threads <= 1 || count <= 1 || worker_threads() <= 1) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  // A loop's tasks are counted in 32 bits.
  constexpr size_t kMostTasks = size_t(1) << 31;
  for (size_t first = 0; first < count; first += kMostTasks) {
    const size_t n = std::min(kMostTasks, count - first);
    const auto offset = [&](size_t i, int thread) { task(first + i, thread); };
    process_pool().run(n, threads, TaskRef(offset));
  }
}

CountLoopsInto::CountLoopsInto(CpuTally& tally) : before(counting) {
  counting = &tally;
}

CountLoopsInto::~CountLoopsInto() { counting = before; }

void let_heaps_grow_in_large_steps() { mallopt(M_TOP_PAD, 64 << 20); }

}  // namespace brisvel
