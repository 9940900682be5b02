// The rounds of cross-validation's walk along a lambda path against the
// same trainings from zero, and of its two warm starts (the previous
// lambda's dual variables kept, or scaled by the ratio of the bounds).
//
//   cv_path_rounds <data-file> <folds> <lambda,lambda,...|auto>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/brisvel_error.h"
#include "training/brisvel.h"
#include "training/cross_validation.h"

int main(int argc, char** argv) {
  using namespace brisvel;
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: cv_path_rounds <data-file> <folds> <lambdas>\n");
    return 1;
  }
  try {
    DataSet set = read_data_set(argv[1]);
    CvSettings settings;
    settings.folds = std::atoi(argv[2]);
    settings.lambdas = read_lambda_list(argv[3]);
    const TrainParams params;
    const struct {
      const char* name;
      bool warm;
      PathStart start;
    } walks[] = {{"kept", true, PathStart::kKept},
                 {"scaled", true, PathStart::kScaled},
                 {"zero", false, PathStart::kKept}};
    std::printf(
        "walk\trounds\tunconverged\tbest_lambda\tbest_accuracy\tby lambda\n");
    for (const auto& walk : walks) {
      settings.warm = walk.warm;
      settings.start = walk.start;
      const CvRun run = cross_validate(set, {}, params, settings);
      long long rounds = 0;
      int unconverged = 0;
      for (const CvRow& row : run.rows) {
        rounds += row.rounds;
        unconverged += row.converged ? 0 : 1;
      }
      std::printf("%s\t%lld\t%d\t%.17g\t%.17g\t", walk.name, rounds,
                  unconverged, run.rows[run.best].lambda,
                  run.rows[run.best].mean_accuracy);
      for (const CvRow& row : run.rows) std::printf(" %lld", row.rounds);
      std::printf("\n");
    }
  } catch (const BrisvelError& e) {
    std::fprintf(stderr, "cv_path_rounds: %s\n", e.what());
    return 1;
  }
  return 0;
}
