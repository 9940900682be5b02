/*
 * Measures where a training's time goes by wrapping its data. TimedTrainingData hands out a source
 * and two sets that forward to the wrapped ones and add their time to one shared PhaseTimes, which
 * print_times writes as a line. The first fetch opens the iterations and the next accumulate
 * closes them.
 */
#include "tools/phase_times.h"

#include <chrono>
#include <cstdio>
#include <ostream>

double wall_seconds() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TimedTrainingData::Source : public ExampleSource {
 public:
  Source(ExampleSource& inner, PhaseTimes& times)
      : inner(inner), times(times) {}
  uint64_t size() const override { return inner.size(); }
  size_t block_draws() const override { return inner.block_draws(); }
  void fetch(const uint32_t* indices, size_t count,
             ExampleBlock& block) override {
    const double start = wall_seconds();
    // Later fetches must not move the start, or the iterations would shrink to the time since the
    // last fetch.
    if (!times.iterating) {
      times.iterating = true;
      times.iterations_start = start;
    }
    inner.fetch(indices, count, block);
    times.exchanges += wall_seconds() - start;
  }
  ExampleSource& inner;
  PhaseTimes& times;
};

class TimedTrainingData::Set : public ScoringSet {
 public:
  Set(const ScoringSet& inner, PhaseTimes& times)
      : inner(inner), times(times) {}
  uint64_t example_count() const override { return inner.example_count(); }
  uint64_t label_count() const override { return inner.label_count(); }
  void accumulate(const WeightVector& w, OrderedSum& sum) const override {
    const double start = wall_seconds();
    // Closing at start keeps the measuring itself out of the iterations; iterating then stays
    // false until the next fetch.
    if (times.iterating) {
      times.iterations += start - times.iterations_start;
      times.iterating = false;
    }
    inner.accumulate(w, sum);
    times.measurement += wall_seconds() - start;
  }
  double mean_squared_norm() const override {
    const double start = wall_seconds();
    const double norm = inner.mean_squared_norm();
    times.measurement += wall_seconds() - start;
    return norm;
  }
  const ScoringSet& inner;
  PhaseTimes& times;
};

// The wrappers refer to objects owned by the member data, which is declared first and so outlives
// them; times must outlive them too.
TimedTrainingData::TimedTrainingData(std::unique_ptr<TrainingData> data,
                                     PhaseTimes& times)
    : data(std::move(data)),
      timed_source(std::make_unique<Source>(this->data->source(), times)),
      timed_train(std::make_unique<Set>(this->data->train_set(), times)),
      timed_test(std::make_unique<Set>(this->data->test_set(), times)) {}

// Source and Set are complete only in this file, and unique_ptr needs that to delete them.
TimedTrainingData::~TimedTrainingData() = default;

ExampleSource& TimedTrainingData::source() { return *timed_source; }
const ScoringSet& TimedTrainingData::train_set() { return *timed_train; }
const ScoringSet& TimedTrainingData::test_set() { return *timed_test; }

void print_times(std::ostream& os, const PhaseTimes& t) {
  char line[160];
  std::snprintf(line, sizeof line,
                "phase seconds: reading %.3f iterations %.3f exchanges %.3f "
                "measurement %.3f\n",
                t.reading, t.iterations, t.exchanges, t.measurement);
  os << line << std::flush;
}
