// What a training reports (TrainResults, with how the dual solver's and the
// passes' trainings ended), and its fields by name: the one list of them
// that a checkpoint's record of the problems done and the Python binding's
// results both read and write, so that a field added to the struct is kept
// and handed on everywhere.
#ifndef BRISVEL_OPTIONS_TRAIN_RESULTS_H
#define BRISVEL_OPTIONS_TRAIN_RESULTS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brisvel {

// How a training in passes ended.
struct PassOutcome {
  bool ran = false;      // whether the training ran in passes
  double count = 0;      // the passes made: iterations k / n
  bool by_rule = false;  // the stopping rule ended it
  // The rule was on, but the cap ended the run while the estimate still
  // improved by tol or more.
  bool capped = false;
  double estimate = 0;  // the last pass's estimated objective (with a rule)
  int divisions = 0;    // the stalls that divided the step
  // With a rule, on its sample: the largest |value| of the coordinate whose
  // largest is largest (widest) over that of the coordinate whose largest
  // is smallest (narrowest), among the coordinates with a value other than
  // 0; 1 on binary features. Far above 1, one step size cannot fit them all.
  double scale_spread = 0;
  uint32_t widest = 0, narrowest = 0;
};

// How a training of the dual solver (or of Newton's) ended: its certificate.
struct DualOutcome {
  bool ran = false;        // whether the dual solver trained
  double dual = 0;         // D(alpha) at the end
  double primal = 0;       // P(w), summed as the objective is measured
  long long rounds = 0;    // the rounds made (a resumed run's included)
  int partitions = 0;      // K
  bool converged = false;  // (P - D) / P fell below tol
  // Newton's iterations where it trained (alone or after the dual's
  // rounds), its dual point the certificate's; 0 for the dual alone.
  long long newton_iterations = 0;
  // Where Newton's took over, what made the dual slow (auto_solver.h):
  // the features' scale spread and C times the mean squared norm.
  double scale_spread = 0, c_norm = 0;
  // The blocks of a training by blocks (train -memory); 0: in memory.
  int blocks = 0;
  double gap() const { return primal - dual; }
  double relative_gap() const { return (primal - dual) / primal; }
};

// What a training measures on the vector it returns.
struct TrainResults {
  long train_seconds = 0;     // CPU seconds from the start to the measurement
  long eval_seconds = 0;      // CPU seconds of the training-set pass
  double obj_value = 0;       // lambda / 2 |w|^2 + mean hinge loss
  double norm_value = 0;      // the cached squared norm
  double loss_value = 0;      // mean hinge loss on the training set
  double zero_one_value = 0;  // training error (a margin of 0 is an error)
  double test_loss = 0;       // mean hinge loss on the test set; 0 without
  double test_zero_one = 0;   // test error; 0 without a test set
  DualOutcome dual;           // of the dual solver
  PassOutcome passes;         // a training in passes: how it ended
  long long iterations = 0;   // the iterations this training ran
};

// Every field of TrainResults as a double, in a fixed order, named as its
// member is ("obj_value", "dual.rounds", "passes.count", ...): a switch is
// 0 or 1, and every count is a whole number that a double holds exactly.
// Without the clock, the CPU seconds are left out: what remains is the
// run's alone, the same in every run of it (a checkpoint keeps that).
using ResultFields = std::vector<std::pair<std::string, double>>;
ResultFields result_fields(const TrainResults& results, bool clock = true);
// The results of these fields, found by name; a field not among them keeps
// its default, and a name of no field is ignored.
TrainResults results_from_fields(const ResultFields& fields);

}  // namespace brisvel

#endif
