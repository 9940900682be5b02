// A run's checkpoints: what one holds, and how a run resumes from one to
// the bits of a run that never stopped. A checkpoint (checkpoint.h) holds
// the run's keys, which a resumed run must match,
//
//   training <the parameters as a model file records them, but -tol and
//             -epochs, which only decide when a training stops>
//   data <16 hex digits>      the training set: every example's place, label
//                             as read, pairs (a sum of one hash an example,
//                             so that it is the same however the set is
//                             held in parts)
//   example_weights <16 hex digits>
//                             the examples' own weights, hashed as the data
//   examples N, dimension D   of the weight vector (the bias's included)
//   start <16 hex digits>     the model continued (0: none)
//   stop <-tol and -epochs>   the rule that stopped the problems done
//   classes <labels>          the classes, in increasing order
//   problems P, problem p     the binary problems, and the one it is in
//   finished_classes p        problems 0 ... p - 1, done, are the first
//   finished_bytes B          B bytes of the classes file beside the
//   finished_hash <16 hex>    checkpoint (classifier.h), hashed by
//                             hash_bytes: a record a problem of its vector
//                             (values, multiplier, squared norm, exactly)
//                             and its results by field name (result_fields:
//                             what train prints, the dual's certificate,
//                             how the passes ended; the test set's values
//                             are measured anew)
//
// then the trainer's own: "solver sgd" or "solver dual", "draws" (the
// values that the problem took from its generator, which a resumed run
// replays from the problem's start: srand(seed), or the unseeded state),
// and its state (draws_training.h, epochs.h, dual_solver.h).
#ifndef BRISVEL_TRAINING_RESUME_H
#define BRISVEL_TRAINING_RESUME_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/WeightVector.h"
#include "data/brisvel_error.h"
#include "data/simple_sparse_vec_hash.h"
#include "options/train_params.h"
#include "training/checkpoint.h"
#include "training/sampling.h"

namespace brisvel {

// What a trainer is told of the run's checkpoints.
struct TrainerCheckpoints {
  // Rounds (the dual solver), passes (SGD in passes) or iterations (SGD's
  // draws) between checkpoints; a trainer also writes one when it ends.
  // 0: none.
  long long every = 0;
  // The run's keys and arrays, which each checkpoint starts with.
  Checkpoint run_keys;
  // Writes a checkpoint, the run's keys then the trainer's, where the run
  // writes (every process calls it).
  std::function<void(const Checkpoint& checkpoint)> write;
  // The trainer's state to continue from, or null: a trainer that finds
  // its own keys in it restores them and replays the draws.
  const Checkpoint* resume = nullptr;
};

// The record of a training that a checkpoint must match.
std::string resumable_record(const TrainParams& params);

// The rule that stops a training, -tol and -epochs as the record would
// hold them (empty: their defaults): a resumed problem may stop under
// another, the problems done stopped under this one.
std::string stopping_record(const TrainParams& params);

// The hash of the examples of a part whose first example is the set's
// `first`, with their labels as read (or the names of the classes that the
// labels stand for, where given); the parts' hashes add up (mod 2^64) to
// the set's.
uint64_t data_hash(const DataSet& part, uint64_t first,
                   const std::vector<int>* names = nullptr);

// The hash of the own weights of a part's examples, the first of which is
// the set's `first` (none: each weighs 1); the parts' hashes add up (mod
// 2^64) to the set's, as the data's do.
uint64_t example_weights_hash(const std::vector<double>& weights,
                              uint64_t first, uint64_t examples);

// The hash of a vector of weights, for the start a run continues.
uint64_t weights_hash(const std::vector<double>& weights);

// Who the run is, as its checkpoints record it.
struct RunIdentity {
  std::string record;
  std::string stop;  // stopping_record
  uint64_t data = 0;
  uint64_t example_weights = 0;
  uint64_t examples = 0;
  uint32_t dimension = 0;
  uint64_t start = 0;
  std::string classes;  // the labels, one blank apart
  size_t problems = 1;
};

// Adds the run's keys of problem p to a trainer's checkpoint.
void add_run_keys(const RunIdentity& run, size_t p, Checkpoint& c);

// Throws a BrisvelError naming the checkpoint and what differs when it is
// another run's; returns the problem it is in.
size_t check_continues(const Checkpoint& c, const RunIdentity& run);

// "the checkpoint continues another training: <what>", of the checkpoint's
// file: the error of a checkpoint that some key shows to be another run's.
BrisvelError another_training(const Checkpoint& c, const std::string& what);

// Takes count values of the generator: the draws a resumed run replays.
void replay_draws(RandomGenerator& generator, uint64_t count);

// A weight vector in a checkpoint, exactly: its values as the array `name`,
// its multiplier and cached squared norm as numbers; and back, into a
// vector of the dimension recorded.
void save_vector(Checkpoint& c, const std::string& name, const WeightVector& v);
void restore_vector(const Checkpoint& c, const std::string& name,
                    WeightVector& v);

// The fields of a trainer's state in its checkpoint, listed once (by the
// state's fields function) for both ways: a writer sets each as listed; a
// reader reads each back in the same order and runs the checks placed
// between them, so that the first field amiss is the one reported.
class CheckpointFields {
 public:
  static CheckpointFields writer(Checkpoint& c) {
    return CheckpointFields(&c, &c);
  }
  static CheckpointFields reader(const Checkpoint& c) {
    return CheckpointFields(nullptr, &c);
  }
  bool reading() const { return out == nullptr; }

  // A key of fixed value: a reader throws another_training("one of the
  // <key> <its value>") where it differs.
  void tag(const std::string& key, const std::string& value);
  template <class T>
  void count(const std::string& key, T& value) {
    if (out != nullptr)
      out->set_count(key, static_cast<uint64_t>(value));
    else
      value = static_cast<T>(in->count(key));
  }
  // 1 or 0; a reader takes anything but 1 as false.
  void flag(const std::string& key, bool& value);
  void number(const std::string& key, double& value);
  // save_vector and restore_vector.
  void vector(const std::string& name, WeightVector& v);
  // An array of exactly count elements when read.
  void doubles(const std::string& name, std::vector<double>& values,
               uint64_t count);
  void bytes(const std::string& name, std::vector<uint8_t>& values,
             uint64_t count);
  // Runs check on the checkpoint read; a writer skips it.
  template <class Check>
  void check(const Check& check) {
    if (out == nullptr) check(*in);
  }

 private:
  CheckpointFields(Checkpoint* out, const Checkpoint* in) : out(out), in(in) {}
  Checkpoint* out;
  const Checkpoint* in;
};

}  // namespace brisvel

#endif
