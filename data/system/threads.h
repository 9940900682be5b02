// How many threads the parallel parts of the system use, the pool of threads
// that runs them, and the loops over every coordinate of a weight vector.
// The count is read as OpenMP programs read it (OMP_NUM_THREADS when it is
// set, as in the field's other multi-core tools, else every core the
// process may run on), once a process; with 1 thread every part runs its
// sequential code. The results
// never depend on the count: parallel parts compute terms on their own and
// combine them in order.
#ifndef BRISVEL_DATA_SYSTEM_THREADS_H
#define BRISVEL_DATA_SYSTEM_THREADS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace brisvel {

int worker_threads();

// The count for a value of OMP_NUM_THREADS (null: unset), as OpenMP's
// runtimes read it: the first number of a comma-separated list, from 1 to
// kMostThreads; cores for anything else.
constexpr int kMostThreads = 1024;
int thread_count(const char* omp_num_threads, int cores);

// The processor time of the calling thread, in nanoseconds.
long long thread_nanoseconds();

// The threads for work that costs `work` units, when a thread is worth
// waking for every `per_thread` of them: 1 for small work, at most
// worker_threads().
int threads_for(uint64_t work, uint64_t per_thread);

// One task of a parallel loop: called with the task's index and the index
// of the thread that runs it, below worker_threads() (for scratch space of
// one thread: no two tasks run on the same thread at once).
class TaskRef {
 public:
  TaskRef() = default;
  template <class F>
  TaskRef(F& f)  // NOLINT: a reference to any callable
      : object(const_cast<std::remove_const_t<F>*>(&f)),
        call_object([](void* o, size_t i, int thread) {
          (*static_cast<F*>(o))(i, thread);
        }) {}
  void operator()(size_t index, int thread) const {
    call_object(object, index, thread);
  }

 private:
  void* object = nullptr;
  void (*call_object)(void*, size_t, int) = nullptr;
};

// Runs task(i, thread) for every i in [0, count) on at most `threads`
// threads, the calling thread one of them, and returns when all are done.
// Threads take the next task as they come free, so one that is late (woken
// slowly, or preempted on a busy machine) delays only its own tasks, and
// the call never waits for a thread that took none. If tasks throw, the
// exception of the lowest index is rethrown here once every task before it
// has run (later ones may not run). A loop started inside a task, or while
// another thread runs one, runs on the calling thread alone.
//
// The threads are the process's pool, started when first needed. A thread
// that finds no work spins for about a tenth of a millisecond, so that loops
// that follow each other closely find it awake, and then sleeps until the
// next loop: no thread spins while the program's serial parts run.
void run_in_parallel(size_t count, int threads, TaskRef task);

// The processor time that the pool's threads spend on the loops that one
// thread starts while a CpuTally of its own is in force (in nanoseconds;
// the tasks that the starting thread runs itself are its own time).
class CpuTally {
 public:
  long long helper_nanoseconds() const {
    return nanoseconds.load(std::memory_order_relaxed);
  }
  void add(long long ns) {
    nanoseconds.fetch_add(ns, std::memory_order_relaxed);
  }

 private:
  std::atomic<long long> nanoseconds{0};
};

// Counts the loops that this thread starts into tally while it lives.
class CountLoopsInto {
 public:
  explicit CountLoopsInto(CpuTally& tally);
  ~CountLoopsInto();
  CountLoopsInto(const CountLoopsInto&) = delete;
  CountLoopsInto& operator=(const CountLoopsInto&) = delete;

 private:
  CpuTally* before;
};

template <class Task>
void parallel_for(size_t count, int threads, Task&& task) {
  if (threads <= 1 || count <= 1) {
    for (size_t i = 0; i < count; ++i) task(i, 0);
    return;
  }
  run_in_parallel(count, threads, TaskRef(task));
}

// Asks the C library's allocator to grow its heaps 64 MiB at a time. By
// default a thread's heap grows 128 KiB at a time, and each growth takes the
// kernel's lock on the address space, so threads that read examples in
// parallel queue on it. Process-wide, so the edges call it once: the tools,
// the Python module, the benchmarks. Memory that is reserved so is not
// resident until it is used.
void let_heaps_grow_in_large_steps();

// Each thread of a coordinate loop gets at least this many coordinates:
// such a loop may run once an iteration, and waking a thread costs more
// than a loop over fewer coordinates in the vector units.
constexpr uint32_t kCoordinatesPerThread = uint32_t(1) << 17;

// The threads of a loop over n coordinates.
inline int coordinate_threads(uint32_t n) {
  return threads_for(n, kCoordinatesPerThread);
}

// body(begin, end) for consecutive blocks of [0, n), on several threads
// when n is large. Each coordinate's work must be independent of the
// others', so that vector instructions and threads give the bits of the
// plain loop; sums over coordinates stay serial.
template <class Body>
void for_coordinates(uint32_t n, Body body) {
  const int threads = coordinate_threads(n);
  if (threads == 1) {
    body(uint32_t(0), n);
    return;
  }
  // A few blocks a thread, so that a late thread leaves its share to the
  // others.
  const uint64_t blocks = uint64_t(threads) * 4;
  parallel_for(blocks, threads, [&](size_t b, int) {
    const uint64_t begin = uint64_t(n) * b / blocks;
    const uint64_t end = uint64_t(n) * (b + 1) / blocks;
    body(static_cast<uint32_t>(begin), static_cast<uint32_t>(end));
  });
}

}  // namespace brisvel

#endif
