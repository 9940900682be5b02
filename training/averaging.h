// The averaging trainer's running sum of iterates, a = a + (1 / D) w after
// each averaged iteration, added a block of iterations at a time.
//
// Each coordinate of a takes the same operations in the same order as when
// the whole vector is added after every iteration, a_i + (w_i * m_t) * (1/D)
// for t in order (the stored value w_i and the multiplier m_t after
// iteration t), so the bits are the same. What changes is the order among
// coordinates: an iteration changes only the coordinates of its margin
// violators, so the iterations of a block are recorded (the multipliers and
// the violators' updates), and the block is then replayed coordinate chunk
// by coordinate chunk, from a copy of the values at the block's start, each
// chunk in the caches through all of the block's iterations, the chunks on
// every thread. An iteration that rewrote all values (a fold, a scale by 0)
// ends the block and is added at once.
#ifndef BRISVEL_TRAINING_AVERAGING_H
#define BRISVEL_TRAINING_AVERAGING_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/WeightVector.h"
#include "training/step.h"

namespace brisvel {

class RunningAverage {
 public:
  // The sum a (multiplier 1, as a vector that is only ever added to keeps)
  // and the weight 1/D of each iterate.
  RunningAverage(WeightVector& sum, double weight);

  // Adds weight * w after a step that did to w what `step` tells. The
  // violators' pairs must stay where they are until the next
  // bring_up_to_date.
  void add(const WeightVector& w, const StepScratch& step);

  // Brings the sum up to date with every iterate added so far (its values;
  // its squared norm stays the caller's to recompute).
  void bring_up_to_date();

  WeightVector& sum;
  const double weight;

 private:
  // One recorded update: at iteration `iteration` of the block, values[index]
  // += term / add_multiplier of that iteration.
  struct Update {
    uint32_t iteration;
    uint32_t index;
    double term;
  };

  void add_at_once(const WeightVector& w);
  void replay();
  void sort_updates(size_t slice, size_t slices);
  void replay_chunk(size_t chunk, size_t slices, size_t chunks);

  // The stored values at the start of the block; valid when `start_known`.
  std::vector<double> start;
  bool start_known = false;
  // The block: per iteration the multiplier after it, the multiplier of its
  // updates and where its violators start; the violators and their weights.
  std::vector<double> multipliers, add_multipliers;
  std::vector<size_t> first_violator;
  std::vector<ExampleView> violators;
  std::vector<double> weights;
  size_t recorded_pairs = 0;
  // The updates of each slice of the block's iterations, by chunk of
  // coordinates: updates[slice * chunks + chunk], in iteration order (the
  // lists beyond the block's slices are kept for later blocks).
  std::vector<std::vector<Update>> updates;
};

}  // namespace brisvel

#endif
