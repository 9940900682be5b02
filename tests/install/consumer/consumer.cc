// Trains on the two examples of the worked example and checks the result,
// through the contract's header alone.
#include <vector>

#include <brisvel/training/brisvel_optimize.h>

int main() {
  std::vector<simple_sparse_vector> x(2);
  x[0].pairs = {{0, 1.0}};
  x[1].pairs = {{1, 1.0}};
  const std::vector<int> y = {1, -1};
  long train_seconds, eval_seconds;
  double obj, norm, loss, zero_one, test_loss, test_zero_one;
  LearnReturnLast(x, y, 2, x, y, 1.0, 10, 1, "noModelFile", train_seconds,
                  eval_seconds, obj, norm, loss, zero_one, test_loss,
                  test_zero_one, 0, 1.0, 0, 1.0);
  return obj > 0 && obj <= 1 && zero_one == 0 ? 0 : 1;
}
