// Cross-validation: its folds, its lambdas, the walk's warm start against
// trainings from zero, and train -cv (its table, its model, its refusals,
// the same bits for any thread count).
#include "training/cross_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/brisvel_error.h"
#include "support/test_util.h"
#include "training/brisvel.h"

using namespace brisvel;

namespace {

// Two classes of n examples over d features, separable but for noise: the
// label is the sign of a fixed direction's product, flipped for one in ten.
std::string generated_text(int n, int d, unsigned seed, int classes = 2) {
  // The standard fixes std::mt19937's sequence, and the draws are taken with % instead of through
  // a library's distributions, so one seed gives one text wherever the test runs.
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int k = 0; k < n; ++k) {
    std::vector<double> x(static_cast<size_t>(d), 0.0);
    double score = 0, second = 0;
    for (int j = 0; j < d; ++j)
      if (rng() % 3 == 0) {
        // A draw of 0 gives -1.0 and one of 1999 gives 0.999. A draw of 1000 gives exactly 0,
        // which adds nothing to either score and is left out of the line below.
        x[j] = (rng() % 2000) / 1000.0 - 1.0;
        score += x[j] * ((j % 5) - 2);
        second += x[j] * ((j % 3) - 1);
      }
    int label = score > 0 ? 1 : -1;
    // The first score parts class 1 from the other two, and the second parts 3 from 2. A first
    // score of exactly 0, as of an example without pairs, falls to 1, or to -1 with two classes.
    if (classes == 3) label = score > 0 ? (second > 0 ? 3 : 2) : 1;
    if (rng() % 10 == 0) label = classes == 3 ? 1 + rng() % 3 : -label;
    out << label;
    for (int j = 0; j < d; ++j)
      if (x[j] != 0) out << " " << j + 1 << ":" << x[j];
    out << "\n";
  }
  return out.str();
}

DataSet generated_set(int n, int d, unsigned seed) {
  DataSet set;
  EXPECT_TRUE(parse_into(generated_text(n, d, seed), set));
  return set;
}

TEST(CrossValidationFolds, StratifiedByLabelInOrder) {
  struct Case {
    std::vector<int> labels;
    int folds;
    std::vector<uint32_t> expected;
  };
  // Each label counts its own examples from 0 in the order read, and example k of a label goes to
  // fold k mod folds. In the third case the label 9 stands at places 3, 5 and 8, which get the
  // folds 0, 1 and 2.
  const std::vector<Case> cases = {
      {{1, 1, 1, -1, -1, -1}, 2, {0, 1, 0, 0, 1, 0}},
      {{1, -1, 1, -1, 1, -1}, 3, {0, 0, 1, 1, 2, 2}},
      {{5, 7, 5, 9, 7, 9, 5, 7, 9}, 3, {0, 0, 1, 0, 1, 1, 2, 2, 2}},
      {{-1, -1, 1, 1, -1, 1, -1, 1}, 4, {0, 1, 0, 1, 2, 2, 3, 3}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fold_of_examples(c.labels, c.folds), c.expected);
}

TEST(CrossValidationFolds, RefusesTooFewFoldsOrExamples) {
  EXPECT_THROW(fold_of_examples({1, -1, 1, -1}, 1), BrisvelError);
  EXPECT_THROW(fold_of_examples({1, -1, 1, -1}, 0), BrisvelError);
  try {
    // The lone -1 can be in one fold only: the other two would have no -1 to test on, and the fold
    // that holds it would train without one.
    fold_of_examples({1, -1, 1, 1, 1}, 3);
    FAIL() << "a label of 1 example in 3 folds";
  } catch (const BrisvelError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot cross-validate in 3 folds: the label -1 has 1 example");
  }
}

TEST(CrossValidationLambdas, ReadsListsAndAuto) {
  EXPECT_TRUE(read_lambda_list("auto").empty());
  EXPECT_EQ(read_lambda_list("0.5"), std::vector<double>({0.5}));
  EXPECT_EQ(read_lambda_list("1e-4,1e-2,1e-3,1e-2"),
            std::vector<double>({1e-2, 1e-3, 1e-4}));
  for (const char* bad : {"", ",", "1e-3,", ",1e-3", "0", "-1e-3", "1e-3,x",
                          "nan", "inf", "1e-3;1e-4", "auto,1e-3"})
    EXPECT_THROW(read_lambda_list(bad), BrisvelError) << bad;
}

TEST(CrossValidationLambdas, PathEndsAtCOf100OrThreeDecadesInLog) {
  const std::vector<double> path = lambda_path(2.0, 2e-5, 6);
  ASSERT_EQ(path.size(), 6u);
  EXPECT_EQ(path.front(), 2.0);
  EXPECT_EQ(path.back(), 2e-5);
  for (size_t k = 1; k < path.size(); ++k)
    EXPECT_NEAR(std::log(path[k - 1] / path[k]), std::log(10.0), 1e-12);
  // C = 1 / (lambda n) = 100, unless that leaves less than three decades.
  EXPECT_EQ(smallest_path_lambda(4.0, 22696), 1 / (100.0 * 22696));
  // Three decades below 1e-5 is 1e-8, while 1 / (100 * 22696) is about 4.4e-7, so the smaller 1e-8
  // wins. In the line before, 4.4e-7 is already far below 4e-3 and stands.
  EXPECT_EQ(smallest_path_lambda(1e-5, 22696), 1e-5 * 1e-3);
}

// From the largest useful lambda up the optimum is w = g / lambda, every
// dual variable at its bound, whose objective 1 - |g|^2 / (2 lambda) is the
// dual's there: (1 - P*) lambda = |g|^2 / 2. Below it the optimum is
// another, and the same dual point is below P*.
TEST(CrossValidationLambdas, LargestUsefulLambdaEndsTheClosedForm) {
  DataSet set = generated_set(400, 30, 3);
  TrainParams params;
  params.dual.tol = 1e-10;
  params.dual.rounds = 100000;
  const double largest = largest_useful_lambda(set, {}, params);
  // Returns (1 - P) * lambda for a training at factor times the largest useful lambda. Where the
  // closed form holds, lambda cancels and the result is |g|^2 / 2 whatever the factor.
  const auto half_g2 = [&](double factor) {
    TrainParams at = params;
    at.lambda = largest * factor;
    TrainResults results;
    fit(set, at, &results);
    return (1 - results.obj_value) * at.lambda;
  };
  const double above = half_g2(3);
  EXPECT_NEAR(half_g2(1.0001), above, 1e-8 * above);
  // Below the largest useful lambda P* exceeds the closed form, so the product falls. The margin
  // of 1e-4 is ten thousand times the tolerance of the line before, which keeps solver error from
  // passing for the drop.
  EXPECT_LT(half_g2(0.8), above * (1 - 1e-4));
}

TEST(CrossValidationLambdas, RefusesADataSetOfNoDirection) {
  DataSet set;
  // Both examples have the same features and opposite labels, so their label-weighted sum is 1 - 1
  // = 0. Then w = g / lambda is 0 for any lambda, and there is no largest one to name.
  ASSERT_TRUE(parse_into("1 1:1\n-1 1:1\n", set));
  EXPECT_THROW(largest_useful_lambda(set, {}, TrainParams()), BrisvelError);
}

// The walk warm-started reaches the solutions from zero (each certified
// within -tol of its optimum) in fewer rounds.
TEST(CrossValidationPath, WarmStartSameSolutionsFewerRounds) {
  DataSet set = generated_set(1500, 60, 5);
  TrainParams params;
  CvSettings settings;
  settings.folds = 3;
  const double largest = largest_useful_lambda(set, {}, params);
  // Three lambdas to a decade: k = 3 gives a tenth of the largest and k = 9 a thousandth.
  for (int k = 0; k < 10; ++k)
    settings.lambdas.push_back(largest * std::pow(10.0, -k / 3.0));
  const CvRun warm = cross_validate(set, {}, params, settings);
  settings.warm = false;
  const CvRun cold = cross_validate(set, {}, params, settings);
  ASSERT_EQ(warm.rows.size(), 10u);
  long long warm_rounds = 0, cold_rounds = 0;
  for (size_t l = 0; l < warm.rows.size(); ++l) {
    const CvRow& w = warm.rows[l];
    const CvRow& c = cold.rows[l];
    EXPECT_EQ(w.lambda, c.lambda);
    // A training that ran out of rounds has no certificate, and the bound on the objectives below
    // would not hold for it.
    ASSERT_TRUE(w.converged && c.converged) << l;
    EXPECT_NEAR(w.mean_objective, c.mean_objective,
                params.dual.tol * 2 * c.mean_objective)
        << l;
    EXPECT_NEAR(w.mean_accuracy, c.mean_accuracy, 0.01) << l;
    warm_rounds += w.rounds;
    cold_rounds += c.rounds;
  }
  // The first lambda has no earlier solution to start from, so the saving is asked of the sum of
  // the rounds and not of each row.
  EXPECT_LT(warm_rounds, cold_rounds);
  settings.lambdas.clear();
  settings.path = 4;
  EXPECT_EQ(cross_validate(set, {}, params, settings).rows.front().lambda,
            largest);
}

// A fold's training is the training of its examples alone, with the draws
// of a process of its own (srand(1)'s), though the folds run at once.
TEST(CrossValidationPath, AFoldTrainsAsItsOwnSetWould) {
  // The text is kept because one line of it is one example, so fold[i] can sort the lines just as
  // it sorts the set's examples.
  const std::string text = generated_text(500, 15, 19);
  DataSet set;
  ASSERT_TRUE(parse_into(text, set));
  const std::vector<uint32_t> fold = fold_of_examples(set.labels, 2);
  std::string lines[2];
  std::istringstream in(text);
  std::string line;
  for (size_t i = 0; std::getline(in, line); ++i)
    lines[fold[i] == 0 ? 1 : 0] += line + "\n";  // fold f trains on the other
  TrainParams params;
  params.dual.partitions = 3;
  double sum = 0;
  for (const std::string& training : lines) {
    DataSet own;
    ASSERT_TRUE(parse_into(training, own));
    TrainParams at = params;
    at.lambda = 1e-3;
    TrainResults results;
    fit(own, at, &results);
    sum += results.obj_value;
  }
  CvSettings settings;
  settings.folds = 2;
  settings.lambdas = {1e-3};
  const CvRun run = cross_validate(set, {}, params, settings);
  // Compared with no tolerance: the folds' objectives must agree in their bits. The sum starts at
  // 0 and adds two terms, so the order of the folds cannot change it.
  EXPECT_EQ(run.rows[0].mean_objective, (0 + sum) / 2);
}

TEST(CrossValidationPath, BestIsTheHighestMeanAccuracyTiesToTheLarger) {
  DataSet set = generated_set(600, 20, 7);
  TrainParams params;
  CvSettings settings;
  settings.folds = 4;
  const CvRun run = cross_validate(set, {}, params, settings);
  ASSERT_EQ(run.rows.size(), 16u);
  for (size_t l = 0; l < run.rows.size(); ++l) {
    // Rows before the best have larger lambdas and must be strictly worse; those after it may tie.
    // With mean accuracies 0.8, 0.9, 0.9 the best is row 1.
    if (l < run.best)
      EXPECT_LT(run.rows[l].mean_accuracy, run.rows[run.best].mean_accuracy);
    else
      EXPECT_LE(run.rows[l].mean_accuracy, run.rows[run.best].mean_accuracy);
  }
  // The labels stay as read.
  DataSet again = generated_set(600, 20, 7);
  EXPECT_EQ(set.labels, again.labels);
}

// train -cv: the table, the best lambda, then the training at it, whose
// model is train's at that lambda.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CrossValidationTool, TableBestLambdaAndTheModelAtIt) {
  const std::string data = write_temp_file(generated_text(700, 25, 11, 3));
  const std::string model = temp_dir() + "/cv.model";
  const ToolRun cv = run_tool("train", {"-cv", "3", "-bias", "1", "-lambda",
                                        "1e-2,1e-3,1e-4", data, model});
  ASSERT_EQ(cv.status, 0) << cv.err;
  const std::vector<std::string> lines = lines_of(cv.out);
  // The header, three rows and the best lambda make five lines; what follows belongs to the final
  // training. The ASSERT keeps lines[4] and those before it in range.
  ASSERT_GT(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "lambda\tmean_accuracy\tstd_accuracy\tmean_test_hinge_loss\t"
            "max_relative_gap\trounds\tseconds\tconverged");
  EXPECT_EQ(lines[1].substr(0, 5), "0.01\t");
  EXPECT_EQ(lines[3].substr(0, 6), "1e-04\t");
  ASSERT_EQ(lines[4].substr(0, 14), "best lambda = ");
  // "best lambda = " has 14 characters. The printed number goes back in as -lambda, so it has to
  // keep enough digits to train the same model.
  const std::string best = lines[4].substr(14);
  const std::string at_best = temp_dir() + "/at_best.model";
  const ToolRun one =
      run_tool("train", {"-bias", "1", "-lambda", best, data, at_best});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(read_file(model), read_file(at_best));
  std::string rest;
  for (size_t i = 5; i < lines.size(); ++i) rest += lines[i] + "\n";
  EXPECT_EQ(without_seconds(rest), without_seconds(one.out));
  // -v is -cv's second name.
  const ToolRun v = run_tool("train", {"-v", "3", "-bias", "1", "-lambda",
                                       "1e-2,1e-3,1e-4", data, model});
  ASSERT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(without_seconds(v.out), without_seconds(cv.out));
}

TEST(CrossValidationTool, SameBitsForOneAndFifteenThreads) {
  const std::string data = write_temp_file(generated_text(3000, 80, 13));
  std::string outs[2], models[2];
  const char* threads[2] = {"1", "15"};
  for (int t = 0; t < 2; ++t) {
    const std::string model = temp_dir() + "/threads" + threads[t] + ".model";
    // OMP_NUM_THREADS has to be in the environment before the tool's OpenMP runtime starts, so the
    // run goes through a shell that sets it for that one command.
    const ToolRun run =
        run_shell(std::string("OMP_NUM_THREADS=") + threads[t] + " " +
                  shell_quote(tool_path("train")) + " -cv 5 -path 8 " +
                  shell_quote(data) + " " + shell_quote(model));
    ASSERT_EQ(run.status, 0) << run.err;
    outs[t] = without_seconds(run.out);
    models[t] = read_file(model);
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(models[0], models[1]);
}

TEST(CrossValidationTool, Refusals) {
  const std::string data = write_temp_file(generated_text(60, 5, 17));
  const std::string params = write_temp_file("0.001 100 1 0 0 0 0 0\n");
  const std::string m = temp_dir() + "/refused.model";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is a piece to find in the error output. The data has 60 examples: 61 passes as a
  // number for -cv, and it is the split into folds that is refused.
  const std::vector<Case> cases = {
      {{"-cv", "1", data, m}, "-cv needs a whole number from 2 to"},
      {{"-cv", "2", "-lambda", "1e-3,,1e-4", data, m},
       "-lambda needs with -cv a number above 0"},
      {{"-cv", "2", "-lambda", "auto", "-resume", "x", data, m},
       "exclude each other"},
      {{"-cv", "2", "-experiments", params, data}, "-cv and -experiments"},
      {{"-cv", "2", "-init", data, data, m}, "-cv trains from zero"},
      {{"-cv", "2", "-checkpoint", m + ".ck", data, m}, "no -checkpoint"},
      {{"-cv", "2", "-v", "2", data, m}, "-cv and -v are one option"},
      {{"-path", "4", data, m}, "-path goes with -cv"},
      {{"-cv", "2", "-solver", "sgd", data, m}, "-cv"},
      {{"-cv", "61", data, m}, "Cannot cross-validate in 61 folds"},
      {{"-lambda", "auto", data, m}, "-lambda needs a number above 0"},
  };
  for (const Case& c : cases) {
    const ToolRun run = run_tool("train", c.args);
    EXPECT_NE(run.status, 0) << c.args[0];
    EXPECT_NE(run.err.find(c.message), std::string::npos)
        << c.message << " in " << run.err;
    // The cases share one path, so a model left by an earlier case would fail here too; a refusal
    // may not leave even an empty file.
    EXPECT_FALSE(file_exists(m));
  }
}

}  // namespace
