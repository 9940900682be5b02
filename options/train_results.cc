/*
 * Flattens a TrainResults into a list of named doubles and rebuilds one from such a list. Both
 * directions walk the same visitor, so names and order can't drift apart between them. Entries are
 * matched by name on the way back, which lets a list be partial or reordered.
 */
#include "options/train_results.h"

#include <algorithm>
#include <type_traits>

#include "options/train_params.h"

namespace brisvel {

namespace {

// Hands visit(name, field) every field of r (a TrainResults, const or not),
// in the order of result_fields.
template <class Results, class Visit>
void visit_fields(Results& r, Visit&& visit) {
  // A new result field needs a line here to be carried in either direction; without it, the
  // rebuilt results silently hold the default.
  visit("train_seconds", r.train_seconds);
  visit("eval_seconds", r.eval_seconds);
  visit("obj_value", r.obj_value);
  visit("norm_value", r.norm_value);
  visit("loss_value", r.loss_value);
  visit("zero_one_value", r.zero_one_value);
  visit("test_loss", r.test_loss);
  visit("test_zero_one", r.test_zero_one);
  visit("dual.ran", r.dual.ran);
  visit("dual.dual", r.dual.dual);
  visit("dual.primal", r.dual.primal);
  visit("dual.rounds", r.dual.rounds);
  visit("dual.partitions", r.dual.partitions);
  visit("dual.converged", r.dual.converged);
  visit("dual.newton_iterations", r.dual.newton_iterations);
  visit("dual.scale_spread", r.dual.scale_spread);
  visit("dual.c_norm", r.dual.c_norm);
  visit("passes.ran", r.passes.ran);
  visit("passes.count", r.passes.count);
  visit("passes.by_rule", r.passes.by_rule);
  visit("passes.capped", r.passes.capped);
  visit("passes.estimate", r.passes.estimate);
  visit("passes.divisions", r.passes.divisions);
  visit("passes.scale_spread", r.passes.scale_spread);
  visit("passes.widest", r.passes.widest);
  visit("passes.narrowest", r.passes.narrowest);
  visit("iterations", r.iterations);
}

}  // namespace

ResultFields result_fields(const TrainResults& results, bool clock) {
  ResultFields fields;
  visit_fields(results, [&](const char* name, const auto& field) {
    // Flags become 1 or 0; an integer beyond 2^53 may lose its low bits.
    fields.emplace_back(name, static_cast<double>(field));
  });
  if (!clock)
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const auto& field) {
                                  // These must equal the visitor's names, or the timings stay in
                                  // the list.
                                  return field.first == "train_seconds" ||
                                         field.first == "eval_seconds";
                                }),
                 fields.end());
  return fields;
}

// A name that is absent leaves its field at the default, an unknown name is ignored, and of
// duplicates the last wins, as the search doesn't stop at a match.
TrainResults results_from_fields(const ResultFields& fields) {
  TrainResults results;
  visit_fields(results, [&](const char* name, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    for (const auto& [given, value] : fields)
      if (given == name) {
        // Any value but 0 reads as true. Other types are cast, so 2.7 becomes 2 in an integer
        // field; the value must fit the field's type.
        if constexpr (std::is_same_v<Field, bool>)
          field = value != 0;
        else
          field = static_cast<Field>(value);
      }
  });
  return results;
}

}  // namespace brisvel
