// train_mpi -cv against train -cv: the table (but its seconds), the best
// lambda, the final training's lines and the model, on 1 to 3 processes,
// with classes and a bias.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mpi/mpi_launch.h"
#include "support/test_util.h"

using namespace brisvel;

namespace {

// Three classes over 30 features, labelled by two fixed directions.
std::string generated_data(int lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::ostringstream out;
  for (int i = 0; i < lines; ++i) {
    std::ostringstream pairs;
    double score = 0, second = 0;
    for (int j = 1; j <= 30; ++j)
      if (rng() % 3 == 0) {
        const double v = (static_cast<int>(rng() % 2001) - 1000) / 500.0;
        score += v * (j % 5 - 2);
        second += v * (j % 3 - 1);
        pairs << " " << j << ":" << v;
      }
    int label = score > 0 ? (second > 0 ? 3 : 2) : 1;
    if (rng() % 10 == 0) label = 1 + rng() % 3;
    out << label << pairs.str() << "\n";
  }
  return out.str();
}

TEST(CrossValidationMpi, TheSameAsOneProcess) {
  const std::string data = write_temp_file(generated_data(900, 5));
  const std::vector<std::string> options = {"-cv", "3",     "-path",
                                            "5",   "-bias", "1"};
  const std::string model = missing_temp_path();
  std::vector<std::string> args = options;
  args.push_back(data);
  args.push_back(model);
  const ToolRun one = run_tool("train", args);
  ASSERT_EQ(one.status, 0) << one.err;
  for (int processes = 1; processes <= 3; ++processes) {
    SCOPED_TRACE(std::to_string(processes) + " processes");
    const std::string many = missing_temp_path();
    args.back() = many;
    const ToolRun run = run_mpi(processes, "train_mpi", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(without_seconds(run.out), without_seconds(one.out));
    EXPECT_EQ(read_file(many), read_file(model));
  }
}

}  // namespace
