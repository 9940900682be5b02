// A classifier trained from labels of any whole numbers: the classes of the
// training set, the binary problems they make, each trained as run_trainer
// trains one, and the model of them all.
//
// - Two labels make one problem: the larger is +1, the smaller -1 (so a set
//   of 1 and -1 trains as it is, bit for bit). A set of one label, 1 or -1,
//   is taken as the classes -1 and 1.
// - Three or more make one problem a class, the class +1 against the rest,
//   in increasing order of the labels (one against the rest). Each problem
//   starts the generator afresh (srand of the seed, 1 without one), so each
//   makes the draws of a training of its own: the classes' models are those
//   of the Python estimator, and of train on the relabelled file.
// - The class weights: of a problem of two labels, each label's; against
//   the rest, the class's for its examples and 1 for the rest, as the field's
//   tools weigh them.
// - A bias: every example ends with the bias feature (the reader adds it);
//   here it gets the index after every feature of the training and test
//   sets, so that no test feature meets its weight.
// - A model to continue: its weights are the start (the entries beyond the
//   training set's dimension dropped) and its iterations the step's start.
#ifndef BRISVEL_TRAINING_CLASSIFIER_H
#define BRISVEL_TRAINING_CLASSIFIER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/model.h"
#include "options/train_params.h"
#include "training/partitions.h"
#include "training/sampling.h"
#include "training/scoring.h"
#include "training/training.h"

namespace brisvel {

class BlockedSet;

// Where a training's sets live: in this process, or in parts across
// processes (one a process). The labels of each process's part are those
// read until the classifier rewrites them for a problem.
class TrainingData {
 public:
  virtual ~TrainingData() = default;
  virtual ExampleSource& source() = 0;
  virtual const ScoringSet& train_set() = 0;
  virtual const ScoringSet& test_set() = 0;
  // This process's examples of each set (the whole sets in one process).
  virtual DataSet& train_part() = 0;
  virtual DataSet& test_part() = 0;
  // The training set's dimension, and the test set's (0 without one), over
  // every process; the bias feature not counted.
  virtual uint32_t dimension() = 0;
  virtual uint32_t test_dimension() = 0;
  // Over every process: the sorted labels of all, given this process's
  // sorted labels, and the sum of a count.
  virtual std::vector<int> labels_of_all(const std::vector<int>& own) {
    return own;
  }
  virtual uint64_t sum_of_all(uint64_t own) { return own; }
  // The processes, this one's place among them, and every process's values
  // in rank order, one after another, given this one's.
  virtual int processes() { return 1; }
  virtual int rank() { return 0; }
  virtual std::vector<double> values_of_all(const std::vector<double>& own) {
    return own;
  }
  // The place in the training set of this process's first example.
  virtual uint64_t first_example() { return 0; }
  // The own weights of the examples of this process's training part,
  // parallel to its labels (empty: none).
  virtual const std::vector<double>& example_weights() {
    return no_example_weights();
  }
  // The training set as the dual solver holds it across processes; null
  // where this process holds it all (train_part() and example_weights()).
  virtual PartitionedSet* partitioned_set() { return nullptr; }
  // Whether the sets are train_part() and test_part() with
  // example_weights() in this process, and the source and scoring sets no
  // more than views of them: then problems can train at once, each over
  // labels of its own.
  virtual bool held_whole() const { return false; }
  // The training set read a block at a time (train -memory), which only
  // the dual solver trains on; null where the set is held.
  virtual BlockedSet* blocked_set() { return nullptr; }
  // The examples of this process's part of the training set (or of the
  // test set) to which the model gives another label than theirs.
  virtual uint64_t misclassified_of(const Model& model, bool test);
};

// The sorted labels of a sequence, each once.
std::vector<int> distinct_labels(const std::vector<int>& labels);

// The classes of a training set, its problems and their labels and weights.
class ClassifierTraining {
 public:
  // Finds the classes (or takes these, sorted, two or more) and checks the
  // sets' labels against them (a BrisvelError where a set cannot be trained
  // so, or where the bias's square or B^2 / lambda is not finite), and gives
  // every example its bias feature's index. The data's labels stay as read.
  ClassifierTraining(TrainingData& data, const TrainParams& params,
                     const std::vector<int>* classes = nullptr);

  bool binary() const { return labels.size() == 2 && !one_against_rest; }
  size_t problems() const { return binary() ? 1 : labels.size(); }
  // The label that is +1 in problem p.
  int positive(size_t p) const { return binary() ? labels[1] : labels[p]; }
  // Problem p's parameters: its class weights, and where it starts.
  TrainParams problem_params(size_t p) const;
  // Gives both sets problem p's labels, +1 and -1.
  void label_for(size_t p);
  // Gives them back the labels read.
  void restore_labels();
  // Problem p's labels of both sets, into these (the sets keep theirs).
  void problem_labels(size_t p, std::vector<int>& train,
                      std::vector<int>& test) const;

  TrainingData& data;
  const TrainParams params;
  std::vector<int> labels;  // the model's: see Model::labels
  bool one_against_rest = false;
  uint32_t features = 0;   // the training set's dimension
  uint32_t dimension = 0;  // the weight vector's: the bias feature's too
  uint32_t bias_index = 0;

 private:
  bool relabels = false;
  std::vector<int> train_read, test_read;
};

// What the classifier's training gives.
struct ClassifierRun {
  Model model;
  std::vector<TrainResults> results;  // one a problem
  // With one problem a class: the examples of each set (over every
  // process) to which the model gives another label than theirs.
  uint64_t training_errors = 0, test_errors = 0;
  uint64_t training_examples = 0, test_examples = 0;
};

struct ClassifierOptions {
  // A model to continue, of the training's classes and bias.
  const Model* start = nullptr;
  // Whether this process writes the run's checkpoints (params'
  // checkpoint_path), and how: writes the bytes whole to the path (null:
  // through an AtomicFile). Every process of a job takes part in a
  // checkpoint; one writes it.
  bool writes_checkpoints = true;
  std::function<void(const std::string& path, const std::string& bytes)>
      write_checkpoint;
  // How the checkpoint's classes file ("<checkpoint>.classes") grows: the
  // bytes written at offset, the file ending after them, synced (null:
  // write_at).
  std::function<void(const std::string& path, uint64_t offset,
                     const std::string& bytes)>
      append_checkpoint;
  // Whether the first problem too starts the generator afresh (else it goes
  // on from where it is, unless the parameters seed it).
  bool reseed_first = false;
  // The observer of problem p's training, or null.
  std::function<TrainObserver*(size_t p)> observer_of;
  // What the classes are called where the training's labels stand for
  // them (the Python estimator's positions of its classes): the labels that
  // the checkpoints record. Null: the labels themselves.
  const std::vector<int>* class_names = nullptr;
  // The dual solver: the variables that each problem starts from (one
  // vector a problem, of the set's order; instead of the start's margins),
  // and where each problem's are kept when it ends; null: none.
  const std::vector<std::vector<double>>* start_variables = nullptr;
  std::vector<std::vector<double>>* variables = nullptr;
  // The most problems that train at once, each on one thread (1: one
  // after another, each on every thread; 0: as train_classifier chooses).
  size_t problems_at_once = 0;
  // The draws and how they start afresh (null: rand() and srand): a caller
  // that runs trainings on several threads at once gives each its own.
  RandomGenerator* generator = nullptr;
  std::function<void(unsigned int seed)> seed_generator;
};

// Why the model cannot be continued by a training of these classes and
// bias, if it cannot.
std::optional<std::string> start_problem(const Model& start,
                                         const ClassifierTraining& training);

// Where a checkpoint's classes done are kept, beside it (an output of the
// run like the checkpoint; read on resume).
std::string checkpoint_classes_path(const std::string& checkpoint);

// Trains every problem, with the solver of the parameters, and makes
// the model: its labels, one function a problem (with its bias weight), the
// data's dimension and what it was trained with (the dual solver's
// partitions as it chose them), the iterations counted on from the start's
// (a round of the dual solver counting one a step, n). With checkpoints
// (params' checkpoint_path), every problem's trainer writes the run's whole
// state (resume.h) every so often and when it ends; with a checkpoint to
// resume (params' resume_path), the run goes on from it, the problems done
// as they were. A problem whose examples all weigh 0 (their class's weight
// times their own) is refused before any problem trains.
// Problems of one against the rest that are small for the threads train
// several at once, each on one thread with a generator of its own that
// makes the draws of srand(seed) and rand() (or, problem 0 not reseeded,
// on rand() itself), and each to the bits it has alone: not with
// the SGD family (whose steps draw from rand() itself), checkpoints, a
// resume, sets across processes, or one thread; at most as
// many as half the process's memory holds the state of. Their results come
// in problem order, and rand() is left as the last problem leaves it.
ClassifierRun train_classifier(ClassifierTraining& training,
                               const ClassifierOptions& options);

// The examples of this process's part to which the model gives another
// label than theirs.
uint64_t misclassified(const Model& model, const DataSet& set);

}  // namespace brisvel

#endif
