/*
 * Writes a table of measurements while a training runs, keeping its own cost out of the times it
 * reports. The observer calls decide whether a row is due and pass it to queue_row, which takes
 * the clocks and then either scores the vector on the spot or hands a copy to RowScorer. Both ways
 * end in write_row, which measures and prints. training_started must come first, since it sets the
 * clocks' zero points, and while a scorer has rows, out belongs to its thread until finish
 * returns.
 */
#include "training/trace.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <utility>

#include "data/formats/text_number.h"
#include "data/system/threads.h"

namespace brisvel {

namespace {

// Strips trailing zeros and looks at what is left: 500 becomes 5 and passes, 120 becomes 12 and
// fails. Zero fails too.
bool is_one_two_five(long long n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1 || n == 2 || n == 5;
}

}  // namespace

bool TraceSchedule::due(long long done, long long total) const {
  if (done == total) return true;
  return every > 0 ? done % every == 0 : is_one_two_five(done);
}

TraceWriter::TraceWriter(std::ostream& out, const std::string& description,
                         const ScoringSet& train, const ScoringSet* test,
                         double lambda, TraceSchedule schedule, bool with_gap)
    : out(out),
      train(train),
      test(test),
      lambda(lambda),
      schedule(schedule),
      with_gap(with_gap),
      no_test(no_examples) {
  out << "# " << description << "\n"
      << "iteration\ttrain_seconds\tobjective\tsquared_norm\thinge_loss"
         "\ttraining_error";
  if (test != nullptr) out << "\ttest_hinge_loss\ttest_error";
  if (with_gap) out << "\tdual_objective\tduality_gap\twall_seconds";
  out << "\n";
}

// The rows' own thread: a queue of copied vectors, scored in order. The
// rows of a trace come fastest at its start (1, 2, 5, 10, ...), so the
// training waits only once the copies that wait hold kPendingBytes.
class TraceWriter::RowScorer {
 public:
  explicit RowScorer(TraceWriter& writer)
      : writer(writer), thread([this] { score_rows(); }) {
    // This clock lets the training's thread read the processor time of the scoring thread, which
    // stays unjoined, and its clock valid, until the destructor.
    pthread_getcpuclockid(thread.native_handle(), &clock_id);
  }

  // Rows not yet scored are dropped: the training that made them failed.
  ~RowScorer() {
    {
      // A row already being scored is still finished, because the thread looks at stopping only
      // when it next takes the lock. The join must come before the members that the thread uses
      // are destroyed.
      std::lock_guard<std::mutex> lock(mutex);
      rows.clear();
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }

  void add(long long done, double seconds, std::optional<double> dual,
           double wall_seconds, std::unique_ptr<WeightVector> vector) {
    const size_t bytes = sizeof(double) * size_t(vector->dimension);
    std::unique_lock<std::mutex> lock(mutex);
    // An empty queue accepts a vector of any size, or one larger than the limit would wait
    // forever. With 1000000 weights a copy takes 8000000 bytes, so 8 copies may wait and a ninth
    // blocks the training. The row being scored no longer counts.
    changed.wait(lock, [&] {
      return rows.empty() || pending_bytes + bytes <= kPendingBytes;
    });
    rows.push_back(Row{done, seconds, dual, wall_seconds, std::move(vector)});
    pending_bytes += bytes;
    changed.notify_all();
  }

  // Waits until every row is written; rethrows a failure of scoring.
  void finish() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return rows.empty() && !busy; });
    // The exchange clears the error, so it is thrown once and the scorer can serve a later
    // training.
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
  }

  // Processor time of this thread and of the loops it started.
  long long nanoseconds() const {
    timespec t;
    clock_gettime(clock_id, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000 + t.tv_nsec +
           tally.helper_nanoseconds();
  }

 private:
  static constexpr size_t kPendingBytes = size_t(64) << 20;

  struct Row {
    long long done;
    double seconds;
    std::optional<double> dual;  // a round's
    double wall_seconds;
    std::unique_ptr<WeightVector> vector;
  };

  void score_rows() {
    const CountLoopsInto counted(tally);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !rows.empty(); });
      // The wait ends with an empty queue only when stopping is set.
      if (rows.empty()) return;
      Row row = std::move(rows.front());
      rows.pop_front();
      pending_bytes -= sizeof(double) * size_t(row.vector->dimension);
      // Set under the same lock as the pop; otherwise finish could see an empty queue and return
      // while this row is still unwritten.
      busy = true;
      changed.notify_all();
      lock.unlock();
      try {
        // After a failure the remaining rows are taken off unscored, so that add and finish do not
        // wait forever. An exception leaving this thread would end the process, so it is kept for
        // finish.
        if (!error)
          writer.write_row(row.done, row.seconds, *row.vector,
                           row.dual ? &*row.dual : nullptr, row.wall_seconds);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      busy = false;
      changed.notify_all();
    }
  }

  TraceWriter& writer;
  CpuTally tally;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Row> rows;
  size_t pending_bytes = 0;
  bool busy = false, stopping = false;
  std::exception_ptr error;
  // Declared after the mutex, the queue and the flags: members are built in this order, and the
  // thread uses them as soon as it starts.
  std::thread thread;
  clockid_t clock_id;
};

// Defined here because unique_ptr needs the complete RowScorer to delete it.
TraceWriter::~TraceWriter() = default;

std::clock_t TraceWriter::spent_tracing() const {
  if (scorer == nullptr) return spent_synchronously;
  // Nanoseconds become clock ticks: with 1000000 ticks a second the divisor is 1000.
  return static_cast<std::clock_t>(
      (scorer->nanoseconds() - scorer_before + queued_nanoseconds) /
      (1000000000 / CLOCKS_PER_SEC));
}

void TraceWriter::training_started() {
  // The scorer is made once and kept for later trainings; it needs every set in use to allow
  // scoring from another thread.
  if (scorer == nullptr && train.scores_on_any_thread() &&
      (test == nullptr || test->scores_on_any_thread()))
    scorer = std::make_unique<RowScorer>(*this);
  start = std::clock();
  spent_synchronously = 0;
  queued_nanoseconds = 0;
  // The scorer's time so far belongs to earlier trainings.
  if (scorer != nullptr) scorer_before = scorer->nanoseconds();
  wall_start = std::chrono::steady_clock::now();
  wall_tracing = {};
}

void TraceWriter::after_round(long long done, long long total,
                              const WeightVector& current, double dual) {
  // Without an interval every round gets a row; the 1-2-5 schedule is not applied to rounds.
  if (schedule.every > 0 && !schedule.due(done, total)) return;
  queue_row(done, current, 1.0, &dual);
}

bool TraceWriter::wants_vector(long long done, long long total) const {
  return schedule.due(done, total);
}

void TraceWriter::after_iteration(long long done, long long total,
                                  const WeightVector& current, double scale) {
  if (schedule.due(done, total)) queue_row(done, current, scale);
}

void TraceWriter::after_pass(long long epoch, long long done,
                             const WeightVector& current) {
  // No total is known here, so the last pass is not forced: an interval of 3 over 10 passes gives
  // rows at 3, 6 and 9.
  if (schedule.every == 0 || epoch % schedule.every == 0)
    queue_row(done, current, 1.0);
}

void TraceWriter::passes_finished(const PassOutcome& outcome) {
  // After the last row.
  if (scorer != nullptr) scorer->finish();
  out << "# epochs " << exact_text(outcome.count) << "\t"
      << (outcome.by_rule  ? "stopped by the tolerance"
          : outcome.capped ? "stopped by the cap, still improving"
                           : "ran its length")
      << "\tstep divisions " << outcome.divisions << "\n";
}

void TraceWriter::queue_row(long long done, const WeightVector& current,
                            double scale, const double* dual) {
  const long long queue_start = scorer != nullptr ? thread_nanoseconds() : 0;
  const auto wall_before = std::chrono::steady_clock::now();
  const std::chrono::duration<double> wall =
      wall_before - wall_start - wall_tracing;
  const std::clock_t before = std::clock();
  const double seconds =
      static_cast<double>(before - start - spent_tracing()) / CLOCKS_PER_SEC;
  // The running average is a sum to be scaled to a mean.
  std::unique_ptr<WeightVector> copy;
  // A queued row outlives this call while the training goes on changing current, and scaling must
  // not touch the trainer's vector. Only an unscaled row scored on the spot can do without a copy.
  if (scale != 1 || scorer != nullptr) {
    copy = std::make_unique<WeightVector>(current.dimension);
    copy->assign(current);
    if (scale != 1) copy->scale(scale);
  }
  // The dual is kept by value, since the pointer from after_round refers to a parameter that is
  // gone when the row is scored.
  const std::optional<double> round_dual =
      dual != nullptr ? std::optional<double>(*dual) : std::nullopt;
  if (scorer != nullptr) {
    scorer->add(done, seconds, round_dual, wall.count(), std::move(copy));
    // The copy is the trace's too: this thread's time on it is left out.
    queued_nanoseconds += thread_nanoseconds() - queue_start;
  } else {
    write_row(done, seconds, copy != nullptr ? *copy : current, dual,
              wall.count());
    spent_synchronously += std::clock() - before;
  }
  // Includes any wait for room in the queue, which costs wall time but hardly any processor time.
  wall_tracing += std::chrono::steady_clock::now() - wall_before;
}

void TraceWriter::training_finished() {
  if (scorer != nullptr) scorer->finish();
}

void TraceWriter::write_row(long long done, double seconds,
                            const WeightVector& vector, const double* dual,
                            double wall_seconds) {
  const ScoringSet& test_set = test != nullptr ? *test : no_test;
  const TrainResults r = measure(vector, train, test_set, lambda, 0, weights);
  out << done << '\t' << exact_text(seconds) << '\t' << exact_text(r.obj_value)
      << '\t' << exact_text(r.norm_value) << '\t' << exact_text(r.loss_value)
      << '\t' << exact_text(r.zero_one_value);
  if (test != nullptr)
    out << '\t' << exact_text(r.test_loss) << '\t'
        << exact_text(r.test_zero_one);
  // The gap is the objective less the dual: 0.50 and 0.48 give 0.02. These cells follow dual while
  // their headings follow with_gap, so the two must go together.
  if (dual != nullptr)
    out << '\t' << exact_text(*dual) << '\t' << exact_text(r.obj_value - *dual)
        << '\t' << exact_text(wall_seconds);
  out << "\n";
}

}  // namespace brisvel
