// The contract's entry points as adapters over the core: each maps its long
// parameter list onto the core's structs, runs the core through or_exit (so
// that a BrisvelError ends the process with its message and status 1, as the
// contract says) and hands the results back through its references.
#include "training/brisvel_optimize.h"

#include <algorithm>
#include <iostream>

#include "data/exit_on_error.h"
#include "data/formats/model_file.h"
#include "data/readers/data_reader.h"
#include "data/system/runtime.h"
#include "training/experiments.h"
#include "training/training.h"

using namespace brisvel;

namespace {

// The values go by position, and six of them are doubles, so two swapped arguments would still
// compile. Every caller below must list them in this order.
void copy_results(const TrainResults& r, long& train_seconds,
                  long& eval_seconds, double& obj_value, double& norm_value,
                  double& loss_value, double& zero_one_value, double& test_loss,
                  double& test_zero_one) {
  train_seconds = r.train_seconds;
  eval_seconds = r.eval_seconds;
  obj_value = r.obj_value;
  norm_value = r.norm_value;
  loss_value = r.loss_value;
  zero_one_value = r.zero_one_value;
  test_loss = r.test_loss;
  test_zero_one = r.test_zero_one;
}

// A whole training on in-memory sets from rand(), written by write_model.
TrainResults train_in_memory(
    const std::vector<simple_sparse_vector>& train_examples,
    const std::vector<int>& train_labels, uint32_t dimension,
    const std::vector<simple_sparse_vector>& test_examples,
    const std::vector<int>& test_labels, const TrainParams& params,
    const std::string& model_path) {
  InMemorySource source(train_examples, train_labels);
  // Nothing is seeded here, so a second training in the same process goes on from where the first
  // left the rand() sequence.
  CRandGenerator generator;
  // The whole training runs inside or_exit, with the model written from the callback. A
  // BrisvelError therefore ends the process before copy_results has touched any of the caller's
  // references.
  return or_exit([&] {
    return run_training(
        source, InMemoryScoringSet(train_examples, train_labels),
        InMemoryScoringSet(test_examples, test_labels), dimension, params,
        generator, nullptr,
        [&](const WeightVector& w) { write_model(w, model_path); });
  });
}

}  // namespace

long get_runtime() { return cpu_seconds(); }

void ReadData(const std::string& data_path,
              std::vector<simple_sparse_vector>& examples,
              std::vector<int>& labels, uint32_t& dimension,
              long& read_seconds) {
  // Only dimension is reset, while the vectors keep what they hold. A caller that reads two files
  // into the same vectors must keep the larger dimension itself: 100 followed by 40 leaves 40.
  dimension = 0;
  const long start = cpu_seconds();
  or_exit([&] {
    VectorSink sink(examples, labels, dimension);
    read_data_file(data_path, sink);
  });
  // Both readings are truncated before they are subtracted, so a span from 1.9 to 2.1 seconds
  // counts as 1 and one from 2.1 to 2.9 as 0.
  read_seconds = cpu_seconds() - start;
}

// Makes one step from objects built afresh on each call. What carries over from step to step is w,
// the state of rand() and the counter t, which the caller must advance.
void sgd_iteration(WeightVector& w,
                   const std::vector<simple_sparse_vector>& train_examples,
                   const std::vector<int>& train_labels, long long t,
                   double lambda, int batch_size, int eta_rule,
                   double eta_const, int proj_rule, double proj_const,
                   bool allow_fold) {
  // The 1 fills the iteration count, as this call makes a single step; the position in the run
  // comes from t, passed to sgd_step directly.
  TrainParams params = contract_params(lambda, 1, batch_size, eta_rule,
                                       eta_const, proj_rule, proj_const);
  params.fold_sqrt_steps = allow_fold;
  // Must come before the draws: with no examples, the remainder that picks an index would divide
  // by zero.
  or_exit([&] { check_trainable(train_labels.size(), params); });
  InMemorySource source(train_examples, train_labels);
  CRandGenerator generator;
  // The max keeps a negative batch_size from turning into a huge unsigned length.
  std::vector<uint32_t> draws(std::max(batch_size, 0));
  // All indices are drawn before an example is fetched, one per place in the batch. Draws are
  // independent, so an index can come up twice, and its example then counts twice in the step.
  draw_indices(generator, static_cast<uint32_t>(train_labels.size()),
               draws.data(), draws.size());
  ExampleBlock block;
  source.fetch(draws.data(), draws.size(), block);
  StepScratch scratch;
  sgd_step(w, block, 0, t, params, scratch);
}

// Only scores w, without training or writing a model. start_seconds should be a get_runtime
// reading taken before the training, since the training time is counted from it; a reading taken
// afterwards would leave the training out.
void measure_results(const WeightVector& w,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     long start_seconds, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one) {
  copy_results(measure(w, InMemoryScoringSet(train_examples, train_labels),
                       InMemoryScoringSet(test_examples, test_labels), lambda,
                       start_seconds),
               train_seconds, eval_seconds, obj_value, norm_value, loss_value,
               zero_one_value, test_loss, test_zero_one);
}

void write_model(const WeightVector& w, const std::string& model_path) {
  // Tested before anything is opened, so no file is created or overwritten. The match is exact:
  // another spelling, such as one in small letters, is taken as a path.
  if (model_path == "noModelFile") return;
  or_exit([&] { save_model(w, model_path); });
}

void LearnReturnLast(const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels, double lambda,
                     int num_iters, int batch_size,
                     const std::string& model_path, long& train_seconds,
                     long& eval_seconds, double& obj_value, double& norm_value,
                     double& loss_value, double& zero_one_value,
                     double& test_loss, double& test_zero_one, int eta_rule,
                     double eta_const, int proj_rule, double proj_const) {
  // Leaves the choice of trainer as contract_params sets it, unlike the two functions below, which
  // change it before they train.
  const TrainParams params =
      contract_params(lambda, num_iters, batch_size, eta_rule, eta_const,
                      proj_rule, proj_const);
  copy_results(train_in_memory(train_examples, train_labels, dimension,
                               test_examples, test_labels, params, model_path),
               train_seconds, eval_seconds, obj_value, norm_value, loss_value,
               zero_one_value, test_loss, test_zero_one);
}

void Learn(const std::vector<simple_sparse_vector>& train_examples,
           const std::vector<int>& train_labels, uint32_t dimension,
           const std::vector<simple_sparse_vector>& test_examples,
           const std::vector<int>& test_labels, double lambda, int num_iters,
           int batch_size, int num_avg, const std::string& model_path,
           long& train_seconds, long& eval_seconds, double& obj_value,
           double& norm_value, double& loss_value, double& zero_one_value,
           double& test_loss, double& test_zero_one, int eta_rule,
           double eta_const, int proj_rule, double proj_const) {
  TrainParams params = contract_params(lambda, num_iters, batch_size, eta_rule,
                                       eta_const, proj_rule, proj_const);
  // Set after contract_params, which takes neither value. num_avg is passed on as given, with
  // values of 0 or below left to the trainer.
  params.trainer = TrainerKind::kAverage;
  params.num_avg = num_avg;
  copy_results(train_in_memory(train_examples, train_labels, dimension,
                               test_examples, test_labels, params, model_path),
               train_seconds, eval_seconds, obj_value, norm_value, loss_value,
               zero_one_value, test_loss, test_zero_one);
}

void LearnAndValidate(const std::vector<simple_sparse_vector>& train_examples,
                      const std::vector<int>& train_labels, uint32_t dimension,
                      const std::vector<simple_sparse_vector>& test_examples,
                      const std::vector<int>& test_labels, double lambda,
                      int num_iters, int batch_size, int num_valid,
                      const std::string& model_path, long& train_seconds,
                      long& eval_seconds, double& obj_value, double& norm_value,
                      double& loss_value, double& zero_one_value,
                      double& test_loss, double& test_zero_one, int eta_rule,
                      double eta_const, int proj_rule, double proj_const) {
  TrainParams params = contract_params(lambda, num_iters, batch_size, eta_rule,
                                       eta_const, proj_rule, proj_const);
  // Switches the trainer on parameters that are already filled in, so it has to follow
  // contract_params. It is given proj_rule again beside num_valid, so a change to how the rule is
  // passed must be made in both calls.
  use_validating_trainer(params, num_valid, proj_rule);
  copy_results(train_in_memory(train_examples, train_labels, dimension,
                               test_examples, test_labels, params, model_path),
               train_seconds, eval_seconds, obj_value, norm_value, loss_value,
               zero_one_value, test_loss, test_zero_one);
}

void run_experiments(const std::string& params_path,
                     const std::vector<simple_sparse_vector>& train_examples,
                     const std::vector<int>& train_labels, uint32_t dimension,
                     const std::vector<simple_sparse_vector>& test_examples,
                     const std::vector<int>& test_labels) {
  // One source and one generator serve every line of the parameter file, so a line's draws follow
  // on from those of the lines before it. Reordering or removing a line therefore changes the
  // results of the lines after it, even where their own numbers stay the same.
  InMemorySource source(train_examples, train_labels);
  CRandGenerator generator;
  // The first stream takes the rows and the second the header, so redirecting standard output
  // captures the rows alone.
  StreamTable table(std::cout, std::cerr);
  or_exit([&] {
    run_experiment_file(params_path, source,
                        InMemoryScoringSet(train_examples, train_labels),
                        InMemoryScoringSet(test_examples, test_labels),
                        dimension, generator, BatchSettings(), {&table});
  });
}
