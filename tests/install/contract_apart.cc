// Compiled by the install test twice. Without BRISVEL_WITH_CONTRACT every
// using-declaration must fail: <brisvel/brisvel.h> declares none of the
// contract's global names. With it, the two headers build together.
#include <brisvel/brisvel.h>
#ifdef BRISVEL_WITH_CONTRACT
#include <brisvel/training/brisvel_optimize.h>
#endif

namespace probe {
using ::ExperimentParams;
using ::ExperimentResult;
using ::get_runtime;
using ::IndexValuePair;
using ::Learn;
using ::LearnAndValidate;
using ::LearnReturnLast;
using ::measure_results;
using ::ReadData;
using ::run_experiments;
using ::sgd_iteration;
using ::simple_sparse_vector;
using ::WeightVector;
using ::write_model;
}  // namespace probe

int main() { return 0; }
