#include "training/trace.h"

#include <ostream>

#include "data/text_number.h"
#include "data/threads.h"

namespace brisvel {

namespace {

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
                         double lambda, TraceSchedule schedule)
    : out(out),
      train(train),
      test(test),
      lambda(lambda),
      schedule(schedule),
      no_test(no_examples) {
  out << "# " << description << "\n"
      << "iteration\ttrain_seconds\tobjective\tsquared_norm\thinge_loss"
         "\ttraining_error";
  if (test != nullptr) out << "\ttest_hinge_loss\ttest_error";
  out << "\n";
}

void TraceWriter::training_started() {
  start = std::clock();
  spent_tracing = 0;
}

bool TraceWriter::wants_vector(long long done, long long total) const {
  return schedule.due(done, total);
}

void TraceWriter::after_iteration(long long done, long long total,
                                  const WeightVector& current, double scale) {
  if (!schedule.due(done, total)) return;
  const std::clock_t before = std::clock();
  const double seconds =
      static_cast<double>(before - start - spent_tracing) / CLOCKS_PER_SEC;
  const ScoringSet& test_set = test != nullptr ? *test : no_test;
  TrainResults r;
  if (scale == 1) {
    r = measure(current, train, test_set, lambda, 0);
  } else {
    // The running average: its vector is a sum to be scaled to a mean.
    WeightVector mean(current.dimension);
    mean.assign(current);
    mean.scale(scale);
    r = measure(mean, train, test_set, lambda, 0);
  }
  out << done << '\t' << exact_text(seconds) << '\t' << exact_text(r.obj_value)
      << '\t' << exact_text(r.norm_value) << '\t' << exact_text(r.loss_value)
      << '\t' << exact_text(r.zero_one_value);
  if (test != nullptr)
    out << '\t' << exact_text(r.test_loss) << '\t'
        << exact_text(r.test_zero_one);
  out << "\n";
  spent_tracing += std::clock() - before;
}

}  // namespace brisvel
