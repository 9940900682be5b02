// A run's checkpoints in the library: every trainer of the SGD family and
// the dual solver, resumed from checkpoints written at several points (in
// the first problem or a later one of a classifier of three classes, with a
// bias and weights, from a model continued), ends with the model and
// results of a run that never stopped, to the bit; a checkpoint of another
// run is refused, saying what differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "support/test_util.h"
#include "training/classifier.h"
#include "training/resume.h"

namespace {

// The training set in this process, with the examples' own weights.
class Data : public TrainingData {
 public:
  Data(const std::string& text, std::vector<double> weights, double bias)
      : own(std::move(weights)),
        examples(read(text, bias).examples, set.labels, own),
        train_scores(set.examples, set.labels, own),
        test_scores(none) {}
  ExampleSource& source() override { return examples; }
  const ScoringSet& train_set() override { return train_scores; }
  const ScoringSet& test_set() override { return test_scores; }
  DataSet& train_part() override { return set; }
  DataSet& test_part() override { return none; }
  uint32_t dimension() override { return set.dimension; }
  uint32_t test_dimension() override { return 0; }
  const std::vector<double>& example_weights() override { return own; }

  // Labels of any whole number, and the bias feature where there is one.
  const DataSet& read(const std::string& text, double bias) {
    std::FILE* file =
        fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    DataSetSink sink(set, LabelRule::kIntegers, bias);
    read_data(file, "text", sink);
    std::fclose(file);
    return set;
  }

  DataSet set, none;
  const std::vector<double> own;
  InMemorySource examples;
  InMemoryScoringSet train_scores, test_scores;
};

// Labels of the classes given, features in increasing order.
std::string generated(int lines, const std::vector<int>& classes,
                      unsigned seed) {
  std::mt19937 rng(seed);
  std::ostringstream text;
  for (int i = 0; i < lines; ++i) {
    const int label = classes[rng() % classes.size()];
    text << label;
    uint32_t index = 1 + rng() % 4;
    for (int k = 0; k < 6; ++k) {
      text << " " << index << ":"
           << (static_cast<int>(rng() % 2001) - 1000) / 500.0 +
                  (index % 5 == static_cast<uint32_t>(label) % 5 ? 1 : 0);
      index += 1 + rng() % 7;
    }
    text << "\n";
  }
  return text.str();
}

struct Run {
  std::string model;
  std::vector<TrainResults> results;
  std::vector<std::string> checkpoints;  // each one written, in order
};

// A whole run as train runs it, from the generator's unseeded start.
Run run(const std::string& text, const TrainParams& params,
        const std::vector<double>& weights = {}, const Model* start = nullptr) {
  srand(1);
  Data data(text, weights, params.bias);
  ClassifierTraining training(data, params);
  ClassifierOptions options;
  options.start = start;
  Run r;
  options.write_checkpoint = [&](const std::string&, const std::string& b) {
    r.checkpoints.push_back(b);
  };
  ClassifierRun trained = train_classifier(training, options);
  std::ostringstream model;
  print_model(model, trained.model, ModelFormat::kHeader);
  r.model = model.str();
  r.results = trained.results;
  return r;
}

// Every field by name but the CPU seconds, bit for bit.
bool same_results(const std::vector<TrainResults>& a,
                  const std::vector<TrainResults>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const ResultFields x = result_fields(a[i], false),
                       y = result_fields(b[i], false);
    for (size_t f = 0; f < x.size(); ++f)
      if (std::memcmp(&x[f].second, &y[f].second, sizeof(double)) != 0) {
        ADD_FAILURE() << "problem " << i << ": " << x[f].first << " "
                      << x[f].second << ", not " << y[f].second;
        return false;
      }
  }
  return true;
}

// Resumes each of the run's checkpoints but a few, and expects the bits of
// the run.
void expect_resumes(const std::string& text, TrainParams params,
                    const std::vector<double>& weights = {},
                    const Model* start = nullptr) {
  params.checkpoint_path = "checkpoint";
  const Run whole = run(text, params, weights, start);
  ASSERT_GE(whole.checkpoints.size(), 4u);
  const size_t last = whole.checkpoints.size() - 1;
  for (const size_t at : {size_t(0), size_t(1), last / 2, last - 1, last}) {
    SCOPED_TRACE("resumed from checkpoint " + std::to_string(at + 1) + " of " +
                 std::to_string(last + 1));
    TrainParams resumed = params;
    resumed.resume_path = write_temp_file(whole.checkpoints[at]);
    const Run r = run(text, resumed, weights, start);
    EXPECT_EQ(r.model, whole.model);
    EXPECT_TRUE(same_results(r.results, whole.results));
    ASSERT_FALSE(r.checkpoints.empty());
    EXPECT_EQ(r.checkpoints.back(), whole.checkpoints.back());
  }
}

TEST(Resume, EveryTrainerEndsWithTheBitsOfARunNeverStopped) {
  const std::string text = generated(400, {-1, 1}, 1);
  TrainParams last = contract_params(0.01, 3000, 1, 0, 0, 0, 0);
  last.checkpoint_every = 250;
  TrainParams average = last;
  average.trainer = TrainerKind::kAverage;
  average.num_avg = 1700;
  average.batch_size = 3;
  TrainParams validated = last;
  use_validating_trainer(validated, 60, 2);
  validated.step_rule = StepRule::kInverseSqrtT;
  validated.eta_const = 0.5;
  TrainParams dual;
  dual.solver = Solver::kDual;
  dual.lambda = 0.001;
  dual.dual.partitions = 3;
  dual.checkpoint_every = 2;
  // In passes: batches that span two passes, the mean, the rule (a stall
  // that divides the step, then the stop); and the last iterate.
  TrainParams passes;
  passes.solver = Solver::kSgd;
  passes.lambda = 0.01;
  passes.batch_size = 3;
  passes.passes.tol = 0.002;
  TrainParams passes_last = passes;
  passes_last.batch_size = 1;
  passes_last.passes.average = false;
  passes_last.passes.tol = 0;
  passes_last.passes.count = 6.5;
  for (const TrainParams* params :
       {&last, &average, &validated, &dual, &passes, &passes_last}) {
    SCOPED_TRACE(describe_training(*params));
    expect_resumes(text, *params);
  }
}

// Three classes, a bias, class and example weights, a model continued:
// a checkpoint in any problem resumes the run.
TEST(Resume, ClassesBiasWeightsAndAStartResumeToo) {
  const std::string text = generated(300, {2, 5, 9}, 2);
  std::vector<double> weights;
  for (int i = 0; i < 300; ++i) weights.push_back(0.5 + (i % 4) * 0.5);
  for (Solver solver : {Solver::kSgd, Solver::kDual}) {
    SCOPED_TRACE(solver_name(solver));
    TrainParams params;
    use_draws(params, 2000);
    params.solver = solver;
    params.lambda = 0.003;
    params.bias = 1;
    params.label_weights = {{5, 2.5}};
    params.dual.partitions = 2;
    params.checkpoint_every = solver == Solver::kDual ? 3 : 400;
    expect_resumes(text, params, weights);
    TrainParams first = params;
    first.num_iters = 500;
    first.dual.rounds = 4;
    Data data(text, weights, first.bias);
    srand(1);
    ClassifierTraining training(data, first);
    const Model start = train_classifier(training, ClassifierOptions()).model;
    expect_resumes(text, params, weights, &start);
  }
}

// Three classes in passes: each class done comes back with how its passes
// ended.
TEST(Resume, ClassesInPassesResumeWithTheirPasses) {
  TrainParams params;
  params.solver = Solver::kSgd;
  params.lambda = 0.003;
  params.passes.tol = 0.002;
  expect_resumes(generated(300, {2, 5, 9}, 4), params);
}

// A checkpoint of a later class whose classes done keep no results by name
// (as an older version wrote them) is refused, not resumed to other
// results.
TEST(Resume, ACheckpointWithoutTheResultsByNameIsRefused) {
  const std::string text = generated(200, {2, 5, 9}, 5);
  TrainParams params;
  params.solver = Solver::kSgd;
  params.checkpoint_path = "checkpoint";
  std::string later;
  for (const std::string& c : run(text, params).checkpoints)
    if (c.find("\nproblem 2\n") != std::string::npos) later = c;
  ASSERT_FALSE(later.empty());
  std::string older;
  std::istringstream lines(later.substr(0, later.rfind("checksum ")));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("finished.", 0) != 0) older += line + "\n";
  older += "checksum " +
           hex_text(hash_words(kHashStart, older.data(), older.size())) + "\n";
  TrainParams resumed = params;
  resumed.resume_path = write_temp_file(older);
  try {
    run(text, resumed);
    ADD_FAILURE() << "resumed";
  } catch (const BrisvelError& e) {
    EXPECT_NE(full_message(e).find("as an older version did"),
              std::string::npos)
        << full_message(e);
  }
}

std::string refusal(const std::string& text, const TrainParams& params,
                    const std::string& checkpoint,
                    const Model* start = nullptr) {
  TrainParams p = params;
  p.resume_path = write_temp_file(checkpoint);
  try {
    run(text, p, {}, start);
  } catch (const BrisvelError& e) {
    return full_message(e).substr(full_message(e).find('\n') + 1);
  }
  return "";
}

TEST(Resume, ACheckpointOfAnotherRunIsRefused) {
  const std::string text = generated(200, {-1, 1}, 3);
  TrainParams params;
  params.lambda = 0.001;
  params.checkpoint_path = "checkpoint";
  params.checkpoint_every = 2;
  const std::string good = run(text, params).checkpoints.front();
  EXPECT_EQ(refusal(text, params, good), "");

  TrainParams other_lambda = params, seeded = params, sgd = params,
              no_shrinking = params;
  other_lambda.lambda = 0.002;
  seeded.seeded = true;
  seeded.seed = 4;
  sgd.solver = Solver::kSgd;
  no_shrinking.dual.shrinking = false;
  std::string relabelled = text;
  relabelled[0] = relabelled[0] == '-' ? ' ' : '-';
  const std::string more_classes = generated(200, {-1, 1, 3}, 3);
  Data data(text, {}, 0);
  ClassifierTraining training(data, params);
  const Model start = train_classifier(training, ClassifierOptions()).model;
  const std::string continues = "the checkpoint continues another training: ";
  const struct {
    const std::string& text;
    const TrainParams& params;
    const Model* start;
    std::string told;
  } cases[] = {
      {text, other_lambda, nullptr, continues + "-lambda 0.001, not 0.002"},
      {text, seeded, nullptr, continues + "-seed unseeded, not 4"},
      {text, sgd, nullptr, continues + "-solver dual, not sgd"},
      {text, no_shrinking, nullptr, continues + "-shrinking 1, not 0"},
      {relabelled, params, nullptr,
       continues + "its training set holds other examples or labels"},
      {more_classes, params, nullptr,
       continues + "its classes -1 1, not -1 1 3"},
      {text, params, &start,
       continues + "it continued no model, this one continues one (-init)"},
  };
  for (const auto& c : cases) {
    const std::string told = refusal(c.text, c.params, good, c.start);
    EXPECT_NE(told.find(c.told), std::string::npos) << c.told << " -> " << told;
  }
}

}  // namespace
