// A run's checkpoints in the library: every trainer of the SGD family and
// the dual solver, resumed from checkpoints written at several points (in
// the first problem or a later one of a classifier of three classes, with a
// bias and weights, from a model continued), ends with the model and
// results of a run that never stopped, to the bit; a checkpoint of another
// run is refused, saying what differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/model_file.h"
#include "data/formats/text_number.h"
#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "data/system/runtime.h"
#include "support/test_util.h"
#include "support/text_training_data.h"
#include "training/classifier.h"
#include "training/resume.h"

namespace {

struct Run {
  std::string model;
  std::vector<TrainResults> results;
  std::vector<std::string> checkpoints;  // each one written, in order
  std::string classes;                   // the checkpoint's classes file
};

// A checkpoint's "finished_hash", which names the classes file it counts.
std::string classes_hash(const std::string& checkpoint) {
  const std::string key = "\nfinished_hash ";
  const size_t at = checkpoint.find(key);
  return at == std::string::npos ? "" : checkpoint.substr(at + key.size(), 16);
}

// The classes files the runs wrote, as each checkpoint counted them, by
// its finished_hash: what a resume from it (edited or not) reads beside it.
std::map<std::string, std::string>& classes_files() {
  static std::map<std::string, std::string> files;
  return files;
}

// A checkpoint in a file of its own, its classes file beside it.
std::string resume_file(const std::string& checkpoint) {
  const std::string path = write_temp_file(checkpoint);
  const auto found = classes_files().find(classes_hash(checkpoint));
  if (found != classes_files().end() && !found->second.empty())
    std::ofstream(path + ".classes", std::ios::binary) << found->second;
  return path;
}

// A whole run as train runs it, from the generator's unseeded start.
Run run(const std::string& text, const TrainParams& params,
        const std::vector<double>& weights = {}, const Model* start = nullptr,
        const std::string& test = "") {
  srand(1);
  TextTrainingData data(text, weights, params.bias, test);
  ClassifierTraining training(data, params);
  ClassifierOptions options;
  options.start = start;
  Run r;
  options.write_checkpoint = [&](const std::string& path,
                                 const std::string& b) {
    if (path.size() > 8 && path.compare(path.size() - 8, 8, ".classes") == 0) {
      r.classes = b;
      return;
    }
    r.checkpoints.push_back(b);
    classes_files()[classes_hash(b)] = r.classes;
  };
  options.append_checkpoint = [&](const std::string&, uint64_t offset,
                                  const std::string& b) {
    r.classes.resize(offset);
    r.classes += b;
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
    resumed.resume_path = resume_file(whole.checkpoints[at]);
    const Run r = run(text, resumed, weights, start);
    EXPECT_EQ(r.model, whole.model);
    EXPECT_TRUE(same_results(r.results, whole.results));
    ASSERT_FALSE(r.checkpoints.empty());
    EXPECT_EQ(r.checkpoints.back(), whole.checkpoints.back());
  }
}

TEST(Resume, EveryTrainerEndsWithTheBitsOfARunNeverStopped) {
  const std::string text = generated_classes(400, {-1, 1}, 1);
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
  const std::string text = generated_classes(300, {2, 5, 9}, 2);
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
    TextTrainingData data(text, weights, first.bias);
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
  expect_resumes(generated_classes(300, {2, 5, 9}, 4), params);
}

// A checkpoint of a later class whose classes done keep no results by name
// (as an older version wrote them) is refused, not resumed to other
// results.
TEST(Resume, ACheckpointWithoutTheResultsByNameIsRefused) {
  const std::string text = generated_classes(200, {2, 5, 9}, 5);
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
    if (line.rfind("finished_", 0) != 0) older += line + "\n";
  older += "checksum " +
           hex_text(hash_words(kHashStart, older.data(), older.size())) + "\n";
  TrainParams resumed = params;
  resumed.resume_path = resume_file(older);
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
  p.resume_path = resume_file(checkpoint);
  try {
    run(text, p, {}, start);
  } catch (const BrisvelError& e) {
    return full_message(e).substr(full_message(e).find('\n') + 1);
  }
  return "";
}

TEST(Resume, ACheckpointOfAnotherRunIsRefused) {
  const std::string text = generated_classes(200, {-1, 1}, 3);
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
  const std::string more_classes = generated_classes(200, {-1, 1, 3}, 3);
  TextTrainingData data(text, {}, 0);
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

// The checkpoint with the value of key (its first line "key ...") set to
// value, or element i of its array name set to x, its checksum made anew:
// an edit that the checksum cannot catch.
std::string resealed(std::string c) {
  c = c.substr(0, c.rfind("checksum "));
  return c + "checksum " +
         hex_text(hash_words(kHashStart, c.data(), c.size())) + "\n";
}

std::string edited(const std::string& c, const std::string& key,
                   const std::string& value) {
  const size_t at = c.find("\n" + key + " ");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos) return c;
  const size_t from = at + key.size() + 2, end = c.find('\n', from);
  return resealed(c.substr(0, from) + value + c.substr(end));
}

std::string edited_element(const std::string& c, const std::string& name,
                           size_t i, double x) {
  const size_t at = c.find("\narray " + name + " 8 ");
  EXPECT_NE(at, std::string::npos) << name;
  if (at == std::string::npos) return c;
  std::string out = c;
  std::memcpy(&out[out.find('\n', at + 1) + 1 + i * 8], &x, sizeof x);
  return resealed(out);
}

std::string element_scaled(const std::string& c, const std::string& name,
                           size_t i, double factor) {
  const size_t at = c.find("\narray " + name + " 8 ");
  double x = 0;
  std::memcpy(&x, &c[c.find('\n', at + 1) + 1 + i * 8], sizeof x);
  return edited_element(c, name, i, x * factor);
}

std::string key_value(const std::string& c, const std::string& key) {
  const size_t from = c.find("\n" + key + " ") + key.size() + 2;
  return c.substr(from, c.find('\n', from) - from);
}

// A checkpoint whose first class done has value i set to x in its classes
// file, the record's checksum and the checkpoint's hash of the file
// recomputed to match.
std::string edited_first_class(const std::string& c, size_t i, double x) {
  const std::string classes = classes_files().at(classes_hash(c));
  const size_t body = classes.find('\n') + 1;
  const size_t size = std::stoull(classes.substr(6, body - 7));
  const std::string record =
      classes.substr(0, body) +
      edited_element(classes.substr(body, size), "values", i, x);
  const std::string changed = record + classes.substr(body + size);
  const uint64_t hash = hash_bytes(kHashStart, changed.data(), changed.size());
  classes_files()[hex_text(hash)] = changed;
  return edited(c, "finished_hash", hex_text(hash));
}

// Edits that keep the checksum whole but not the state: each is refused
// with one line naming what is wrong, before any work.
TEST(Resume, AnEditedCheckpointIsRefusedSayingWhatIsWrong) {
  const std::string text = generated_classes(300, {2, 5, 9}, 6);
  TrainParams dual;
  dual.lambda = 0.001;
  dual.dual.partitions = 3;
  dual.checkpoint_path = "checkpoint";
  dual.checkpoint_every = 2;
  const auto d = run(text, dual);
  // Round 2 measures P; the first checkpoint of a later class, its
  // classes done.
  const std::string& measured = d.checkpoints.front();
  ASSERT_EQ(key_value(measured, "measured"), "1");
  std::string later;
  for (const std::string& c : d.checkpoints)
    if (later.empty() && c.find("\nproblem 1\n") != std::string::npos)
      later = c;
  ASSERT_FALSE(later.empty());
  const std::string unmeasured = edited(measured, "measured", "0");
  TrainParams passes;
  passes.solver = Solver::kSgd;
  passes.lambda = 0.003;
  passes.batch_size = 2;
  passes.passes.tol = 0.002;
  passes.checkpoint_path = "checkpoint";
  passes.checkpoint_every = 1;
  const std::string p = run(text, passes).checkpoints.at(2);
  TrainParams draws = contract_params(0.01, 3000, 1, 0, 0, 0, 0);
  draws.checkpoint_path = "checkpoint";
  draws.checkpoint_every = 250;
  const std::string s = run(text, draws).checkpoints.at(1);
  TrainParams average = draws;
  average.trainer = TrainerKind::kAverage;
  average.num_avg = 1700;
  const std::string a = run(text, average).checkpoints.at(9);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const TrainParams& params;
    std::string checkpoint;
    std::string told;
  } cases[] = {
      {dual, element_scaled(measured, "alpha_sums", 1, 1000),
       "alpha_sums are not the sums of its dual variables"},
      {dual, element_scaled(measured, "weights", 3, 1.01),
       "weights are not those of its dual variables"},
      {dual, edited_element(measured, "weights", 0, nan),
       "weights are not all finite"},
      {dual, edited(measured, "primal", key_value(measured, "dual")),
       "primal " + key_value(measured, "dual") + " is not P of its weights"},
      {dual, edited(measured, "dual", "0.25"), "dual 0.25 is not D"},
      {dual,
       edited(unmeasured, "primal",
              exact_text(std::stod(key_value(measured, "dual")) * 0.9)),
       "is negative: its primal"},
      {dual, edited(measured, "draws", "1000000000000"),
       "draws 1000000000000 are not its 2 rounds of 3 partitions"},
      {dual, edited(measured, "draws", "18446744073709551615"),
       "draws 18446744073709551615 are not"},
      {dual, edited(measured, "round", "9223372036854775808"),
       "round 9223372036854775808 is beyond"},
      {dual, edited_first_class(later, 10, nan),
       "finished weights are not all finite"},
      {passes, edited(p, "shuffles", "100000000000"),
       "shuffles 100000000000 and next_entry"},
      {passes, edited(p, "pass", "9223372036854775807"),
       "pass 9223372036854775807 is not where"},
      {passes, edited(p, "done", "18446744073709551615"),
       "done 18446744073709551615 is beyond"},
      {passes, edited(p, "divisions", "7"), "divisions 7 are more than"},
      {passes, edited_element(p, "iterate", 2, nan),
       "iterate is not all finite"},
      {draws, edited_element(s, "iterate", 0, nan),
       "iterate is not all finite"},
      {average, edited(a, "averaged", "9223372036854775808"),
       "averaged 9223372036854775808 is more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    const std::string told = refusal(text, c.params, c.checkpoint);
    EXPECT_NE(told.find("the checkpoint's"), std::string::npos) << told;
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_EQ(told.find('\n'), std::string::npos) << told;
  }
}

// The example weights are the run's: a checkpoint of other weights, or of
// none, is refused saying so; weights of 1 are no weights.
TEST(Resume, ACheckpointOfOtherExampleWeightsIsRefused) {
  const std::string text = generated_classes(200, {2, 5, 9}, 7);
  std::vector<double> w, w2, w3, ones(200, 1.0);
  for (int i = 0; i < 200; ++i) {
    w.push_back(0.5 + (i % 3) * 0.5);
    w2.push_back(1 + (i % 5) * 0.25);
    w3.push_back(1.5 * w2.back());
  }
  for (Solver solver : {Solver::kDual, Solver::kSgd}) {
    SCOPED_TRACE(solver_name(solver));
    TrainParams params;
    params.solver = solver;
    params.lambda = 0.003;
    params.checkpoint_path = "checkpoint";
    params.checkpoint_every = solver == Solver::kDual ? 2 : 1;
    const auto weighted = run(text, params, w2);
    const auto plain = run(text, params);
    const struct {
      const std::string& checkpoint;
      const std::vector<double>& weights;
      bool refused;
    } cases[] = {
        {weighted.checkpoints.front(), w, true},
        {weighted.checkpoints.front(), w3, true},
        {weighted.checkpoints.front(), {}, true},
        {plain.checkpoints.front(), w2, true},
        {plain.checkpoints.front(), ones, false},
        {weighted.checkpoints.front(), w2, false},
    };
    for (const auto& c : cases) {
      TrainParams resumed = params;
      resumed.resume_path = resume_file(c.checkpoint);
      std::string told;
      try {
        run(text, resumed, c.weights);
      } catch (const BrisvelError& e) {
        told = full_message(e);
      }
      EXPECT_EQ(
          told.find("its examples' own weights differ") != std::string::npos,
          c.refused)
          << told;
      if (!c.refused) {
        EXPECT_EQ(told, "");
      }
    }
  }
}

// A file of another kind is refused on its first bytes, not read whole.
TEST(Resume, AFileOfEndlessZerosIsRefusedOnItsFirstLine) {
  try {
    Checkpoint::read("/dev/zero");
    ADD_FAILURE() << "read";
  } catch (const BrisvelError& e) {
    EXPECT_NE(full_message(e).find("its first line is not"), std::string::npos)
        << full_message(e);
  }
}

// A model to continue whose count leaves no room for the training's own
// is refused naming it, not written back as a negative count.
TEST(Resume, AStartOfTooManyIterationsIsRefused) {
  const std::string text = generated_classes(200, {-1, 1}, 8);
  for (Solver solver : {Solver::kDual, Solver::kSgd}) {
    TrainParams params;
    params.solver = solver;
    params.lambda = 0.01;
    TextTrainingData data(text, {}, 0);
    srand(1);
    ClassifierTraining training(data, params);
    Model start = train_classifier(training, ClassifierOptions()).model;
    start.iterations = 9223372036854775807LL;
    std::string told;
    try {
      run(text, params, {}, &start);
    } catch (const BrisvelError& e) {
      told = full_message(e);
    }
    EXPECT_NE(told.find("records 9223372036854775807 iterations"),
              std::string::npos)
        << told;
  }
}

// A resumed run of classes is the run its options describe: the classes
// done print the test set's values though the checkpoint was written
// without one; a rule that may stop them elsewhere (-epochs, -tol) is
// refused once a class is done, taken in the first.
TEST(Resume, ClassesDoneAreThoseOfTheOptionsGiven) {
  const std::string text = generated_classes(300, {2, 5, 9}, 9);
  const std::string test = generated_classes(100, {2, 5, 9}, 10);
  for (Solver solver : {Solver::kDual, Solver::kSgd}) {
    SCOPED_TRACE(solver_name(solver));
    TrainParams params;
    params.solver = solver;
    params.lambda = 0.003;
    params.bias = 1;
    params.checkpoint_path = "checkpoint";
    params.checkpoint_every = solver == Solver::kDual ? 2 : 1;
    const auto tested = run(text, params, {}, nullptr, test);
    const auto untested = run(text, params);
    ASSERT_GT(tested.results.at(0).test_zero_one, 0);
    std::string first, later;
    for (const std::string& c : untested.checkpoints) {
      if (first.empty() && c.find("\nproblem 0\n") != std::string::npos)
        first = c;
      if (c.find("\nproblem 2\n") != std::string::npos) later = c;
    }
    ASSERT_FALSE(later.empty());
    for (const std::string* c : {&first, &later}) {
      TrainParams resumed = params;
      resumed.resume_path = resume_file(*c);
      const auto r = run(text, resumed, {}, nullptr, test);
      EXPECT_EQ(r.model, tested.model);
      EXPECT_TRUE(same_results(r.results, tested.results));
    }
    TrainParams longer = params, tighter = params;
    longer.dual.rounds = 2000;
    longer.passes.count = 30;
    tighter.dual.tol = 1e-5;
    tighter.passes.tol = 1e-5;
    for (const TrainParams* other : {&longer, &tighter}) {
      EXPECT_EQ(refusal(text, *other, first), "");
      const std::string told = refusal(text, *other, later);
      EXPECT_NE(told.find("its classes done stopped by the default -tol and "
                          "-epochs, not -"),
                std::string::npos)
          << told;
    }
  }
}

// Checkpoints that the process cannot hold are refused before the work,
// not after all but the last classes have trained.
TEST(Resume, CheckpointsBeyondTheMemoryAreRefusedFirst) {
  const uint64_t dimension = 100000000;
  const int classes =
      static_cast<int>(brisvel::memory_limit() / (dimension * 8)) + 2;
  std::ostringstream text;
  for (int c = 0; c < classes; ++c) text << c << " 1:1 " << dimension << ":1\n";
  TrainParams params;
  params.checkpoint_path = "checkpoint";
  std::string told;
  try {
    run(text.str(), params);
  } catch (const BrisvelError& e) {
    told = full_message(e);
  }
  EXPECT_NE(told.find("the checkpoints of " + std::to_string(classes) +
                      " classes of 100000001 weights keep "),
            std::string::npos)
      << told;
}

// A checkpoint holds the problem it is in and counts the classes done in
// its classes file, where each is appended once: what a checkpoint writes
// does not grow with the classes done.
TEST(Resume, CheckpointWritesDoNotGrowWithTheClassesDone) {
  for (int classes : {3, 30}) {
    SCOPED_TRACE(std::to_string(classes) + " classes");
    std::vector<int> labels;
    for (int c = 0; c < classes; ++c) labels.push_back(c);
    TrainParams params;
    params.lambda = 0.003;
    params.checkpoint_path = "checkpoint";
    params.checkpoint_every = 2;
    srand(1);
    TextTrainingData data(generated_classes(300, labels, 11), {}, 0, "");
    ClassifierTraining training(data, params);
    ClassifierOptions options;
    std::vector<size_t> sizes, appended;
    options.write_checkpoint = [&](const std::string&, const std::string& b) {
      sizes.push_back(b.size());
    };
    options.append_checkpoint = [&](const std::string&, uint64_t,
                                    const std::string& b) {
      appended.push_back(b.size());
    };
    train_classifier(training, options);
    ASSERT_EQ(appended.size(), size_t(classes - 1));
    // Of the same vectors and dual variables: a few digits more of the
    // problem's index, the rounds and the counts of the classes done.
    for (size_t size : sizes) EXPECT_LE(size, sizes.front() + 64);
    for (size_t size : appended) EXPECT_LE(size, appended.front() + 64);
  }
}

// The classes file is read up to what the checkpoint counts: one cut
// short or changed is refused naming it; bytes past it, left by a crash
// between an append and the next checkpoint, are not read.
TEST(Resume, AClassesFileCutShortOrChangedIsRefused) {
  const std::string text = generated_classes(300, {2, 5, 9}, 12);
  TrainParams params;
  params.lambda = 0.003;
  params.checkpoint_path = "checkpoint";
  params.checkpoint_every = 2;
  const auto whole = run(text, params);
  std::string later;
  for (const std::string& c : whole.checkpoints)
    if (c.find("\nproblem 2\n") != std::string::npos) later = c;
  ASSERT_FALSE(later.empty());
  const std::string classes = classes_files().at(classes_hash(later));
  std::string flipped = classes;
  flipped[classes.size() / 2] ^= 1;
  const struct {
    std::string classes;
    std::string told;  // empty: resumed to the run's bits
  } cases[] = {
      {classes.substr(0, classes.size() - 1),
       "are shorter than the checkpoint"},
      {"", "are shorter than the checkpoint"},
      {flipped, "differ from what the checkpoint records"},
      {classes + "class 12\nbrisvel-che", ""},
      {classes + classes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    TrainParams resumed = params;
    resumed.resume_path = write_temp_file(later);
    std::ofstream(resumed.resume_path + ".classes", std::ios::binary)
        << c.classes;
    std::string told;
    try {
      const auto r = run(text, resumed);
      EXPECT_EQ(r.model, whole.model);
      EXPECT_TRUE(same_results(r.results, whole.results));
      EXPECT_EQ(r.checkpoints.back(), whole.checkpoints.back());
    } catch (const BrisvelError& e) {
      told = full_message(e);
    }
    if (c.told.empty()) {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_NE(told.find(resumed.resume_path + ".classes"), std::string::npos)
          << told;
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
      EXPECT_EQ(told.find('\n', told.find('\n') + 1), std::string::npos)
          << told;
    }
  }
}

}  // namespace
