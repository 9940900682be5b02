/*
 * Ties a saved checkpoint to the one training that may go on from it. A run's parameters, data and
 * start are reduced to short texts and hashes, which are written into the checkpoint and later
 * compared one by one, so a mismatch ends in an error that says what differs. The training's own
 * state then passes through CheckpointFields, whose calls write when out is set and otherwise read
 * from in, so one list of fields serves both directions and the two cannot drift apart.
 */
#include "training/resume.h"

#include <algorithm>
#include <cmath>

#include "data/brisvel_error.h"
#include "options/param_table.h"
#include "training/partitions.h"

namespace brisvel {

std::string resumable_record(const TrainParams& params) {
  // -tol and -epochs only decide when a training stops: a run may go on
  // further, or stop sooner, than the one it resumes.
  std::string text;
  // The pairs keep the order of training_text. check_continues compares whole records as strings,
  // so the order counts as well as the values.
  for (const auto& [key, value] : training_values(training_text(params)))
    if (key != "tol" && key != "epochs")
      text += (text.empty() ? "" : " ") + key + "=" + value;
  return text;
}

// The two keys resumable_record leaves out, in the same form. The text is empty when training_text
// names neither, which shown_rule reports as the defaults.
std::string stopping_record(const TrainParams& params) {
  std::string text;
  for (const auto& [key, value] : training_values(training_text(params)))
    if (key == "tol" || key == "epochs")
      text += (text.empty() ? "" : " ") + key + "=" + value;
  return text;
}

// The examples' hashes are added modulo 2^64, so a set can be hashed in parts: with first = 0 for
// examples 0 to 99 and first = 100 for the next hundred, the two results add up to the hash of the
// whole. Each hash covers the example's overall index, so swapping two different examples changes
// the sum. With names, a stored label is a position in that list, and one outside it makes at()
// throw.
uint64_t data_hash(const DataSet& part, uint64_t first,
                   const std::vector<int>* names) {
  uint64_t sum = 0;
  for (size_t i = 0; i < part.labels.size(); ++i) {
    const int label = names != nullptr
                          ? names->at(static_cast<size_t>(part.labels[i]))
                          : part.labels[i];
    uint64_t h = hash_words(kHashStart, &label, sizeof label);
    const uint64_t index = first + i;
    h = hash_words(h, &index, sizeof index);
    for (const IndexValuePair& pair : part.examples[i]) {
      // Index and value are hashed as separate locals, because hashing the whole pair would take
      // in its padding bytes, whose content is not defined.
      const uint32_t j = pair.index;
      const double v = pair.value;
      h = hash_words(h, &j, sizeof j);
      h = hash_words(h, &v, sizeof v);
    }
    // Mixed, so that a sum of the examples' hashes is no sum of their
    // words.
    sum += mix64(h);
  }
  return sum;
}

// No weights count as a weight of 1 for each example, so leaving them out and giving all ones
// yield the same hash. The weights are indexed within the part, while the hash takes the overall
// index first + i, so parts add up as in data_hash.
uint64_t example_weights_hash(const std::vector<double>& weights,
                              uint64_t first, uint64_t examples) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < examples; ++i) {
    const double weight = weights.empty() ? 1.0 : weights[i];
    const uint64_t index = first + i;
    uint64_t h = hash_words(kHashStart, &index, sizeof index);
    h = hash_words(h, &weight, sizeof weight);
    sum += mix64(h);
  }
  return sum;
}

uint64_t weights_hash(const std::vector<double>& weights) {
  return hash_words(kHashStart, weights.data(),
                    weights.size() * sizeof(double));
}

// check_continues reads these keys back by name, so a change to one here needs the same change
// there. p is the problem in progress, and those below it are done.
void add_run_keys(const RunIdentity& run, size_t p, Checkpoint& c) {
  c.set("training", run.record);
  c.set("data", hex_text(run.data));
  c.set("example_weights", hex_text(run.example_weights));
  c.set_count("examples", run.examples);
  c.set_count("dimension", run.dimension);
  c.set("start", hex_text(run.start));
  c.set("stop", run.stop);
  c.set("classes", run.classes);
  c.set_count("problems", run.problems);
  c.set_count("problem", p);
}

// Returned rather than thrown, so that the throw stands at the caller, where the end of the path
// is visible.
BrisvelError another_training(const Checkpoint& c, const std::string& what) {
  return file_error(c.path,
                    "the checkpoint continues another training: " + what);
}

namespace {

// The first parameter whose values differ, as "-lambda 0.01, not 0.02".
std::string first_difference(const std::string& theirs,
                             const std::string& ours) {
  const auto a = training_values(theirs), b = training_values(ours);
  // A parameter left out is at its default, which its words may say.
  const auto value_of = [](const auto& values, const std::string& key) {
    for (const auto& [k, v] : values)
      if (k == key) return v;
    for (const ParamRow& param : train_param_table())
      if (key == param.key && param.default_word != nullptr)
        return std::string(param.default_word);
    return std::string("its default");
  };
  // Both lists are walked, since a key present in only one of them would be missed by walking the
  // other. The side without it then shows its default.
  for (const auto& list : {a, b})
    for (const auto& [key, value] : list) {
      const std::string x = value_of(a, key), y = value_of(b, key);
      if (x != y)
        return param_name(key, ParamFront::kShell) + " " + x + ", not " + y;
    }
  // Reached when the records differ as text but no value does, for example when one spells out a
  // default that the other leaves out.
  return "its parameters " + theirs + ", not " + ours;
}

// A stopping record as options ("-tol 0.01 -epochs 5"), or the defaults.
std::string shown_rule(const std::string& stop) {
  std::string text;
  for (const auto& [key, value] : training_values(stop))
    text += (text.empty() ? "" : " ") + param_name(key, ParamFront::kShell) +
            " " + value;
  return text.empty() ? "the default -tol and -epochs" : text;
}

}  // namespace

// Returns the problem to resume at. Parameters and sizes are compared before the hashes, because
// they can say what differs while a hash only says that something does. The stopping rule comes
// last since it matters only once a problem is done: at p = 0 another -tol or -epochs is accepted.
size_t check_continues(const Checkpoint& c, const RunIdentity& run) {
  if (c.value("training") != run.record)
    throw another_training(c,
                           first_difference(c.value("training"), run.record));
  if (c.count("examples") != run.examples ||
      c.count("dimension") != run.dimension)
    throw another_training(c, c.value("examples") + " examples of dimension " +
                                  c.value("dimension") + ", not " +
                                  std::to_string(run.examples) + " of " +
                                  std::to_string(run.dimension));
  if (c.value("classes") != run.classes)
    throw another_training(
        c, "its classes " + c.value("classes") + ", not " + run.classes);
  if (c.count("problems") != run.problems)
    throw another_training(c, "its classes make " + c.value("problems") +
                                  " problems, these " +
                                  std::to_string(run.problems));
  if (c.value("data") != hex_text(run.data))
    throw another_training(c,
                           "its training set holds other examples or labels");
  if (c.value("example_weights") != hex_text(run.example_weights))
    throw another_training(c, "its examples' own weights differ");
  // A start hash of 0 stands for a training that continued no model.
  const bool started = c.value("start") != hex_text(0);
  if (c.value("start") != hex_text(run.start))
    throw another_training(
        c, !started ? "it continued no model, this one continues one (-init)"
           : run.start == 0 ? "it continued a model (-init)"
                            : "it continued another model (-init)");
  // Problems count from 0, so with 3 of them a checkpoint may name 0, 1 or 2.
  const uint64_t p = c.count("problem");
  if (p >= run.problems)
    throw file_error(c.path, "the checkpoint's problem " + c.value("problem") +
                                 " is beyond its " + c.value("problems"));
  // The classes done keep their results, not the rounds or passes that
  // would tell where another rule stops them: that run is not this one.
  if (p > 0 && c.value("stop") != run.stop)
    throw another_training(
        c, "its classes done stopped by " + shown_rule(c.value("stop")) +
               ", not " + shown_rule(run.stop) +
               ", which may stop them elsewhere; resume with their -tol and "
               "-epochs, or train from the start");
  return static_cast<size_t>(p);
}

// The multiplier and the values are stored apart, not multiplied out, so a resumed run goes on
// from the same split and not from a rounded product.
void save_vector(Checkpoint& c, const std::string& name,
                 const WeightVector& v) {
  c.set_number(name + "_multiplier", v.multiplier);
  c.set_number(name + "_squared_norm", v.squared_norm);
  c.set_doubles(name, v.values, v.dimension);
}

// v must already have its dimension, which sets how many values are read and copied into its
// existing storage. A value that is not finite throws before v is changed.
void restore_vector(const Checkpoint& c, const std::string& name,
                    WeightVector& v) {
  const std::vector<double> values = c.doubles(name, v.dimension);
  for (double x : values)
    if (!std::isfinite(x))
      throw file_error(c.path,
                       "the checkpoint's " + name + " is not all finite");
  std::copy(values.begin(), values.end(), v.values);
  v.multiplier = c.number(name + "_multiplier");
  v.squared_norm = c.number(name + "_squared_norm");
}

// On reading, this only checks: a differing value throws, and nothing is handed back to the
// caller.
void CheckpointFields::tag(const std::string& key, const std::string& value) {
  if (out != nullptr)
    out->set(key, value);
  else if (in->value(key) != value)
    throw another_training(*in, "one of the " + key + " " + in->value(key));
}

// Stored as 1 or 0; on reading, a count other than 1 gives false.
void CheckpointFields::flag(const std::string& key, bool& value) {
  if (out != nullptr)
    out->set_count(key, value ? 1 : 0);
  else
    value = in->count(key) == 1;
}

void CheckpointFields::number(const std::string& key, double& value) {
  if (out != nullptr)
    out->set_number(key, value);
  else
    value = in->number(key);
}

void CheckpointFields::vector(const std::string& name, WeightVector& v) {
  if (out != nullptr)
    save_vector(*out, name, v);
  else
    restore_vector(*in, name, v);
}

// count is used only on reading, as the length to ask for. Writing takes the vector's own length,
// so the two must agree for a checkpoint to be read back.
void CheckpointFields::doubles(const std::string& name,
                               std::vector<double>& values, uint64_t count) {
  if (out != nullptr)
    out->set_doubles(name, values);
  else
    values = in->doubles(name, count);
}

void CheckpointFields::bytes(const std::string& name,
                             std::vector<uint8_t>& values, uint64_t count) {
  if (out != nullptr)
    out->set_bytes(name, values);
  else
    values = in->bytes(name, count);
}

// The values are dropped; only the generator's advance matters. It must stand where it stood
// before the first of these draws, or the draws that follow will differ from those of an unbroken
// run.
void replay_draws(RandomGenerator& generator, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) generator.next();
}

}  // namespace brisvel
