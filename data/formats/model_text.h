// Writing the model text format: "index:value " for each entry, then "\n",
// each value as the stream writes a double by default.
#ifndef BRISVEL_DATA_FORMATS_MODEL_TEXT_H
#define BRISVEL_DATA_FORMATS_MODEL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <vector>

namespace brisvel {

// One entry, "index:value ", the value in the stream's format.
void print_model_entry(std::ostream& os, uint32_t index, double value);

// Writes the entries of the model text format to a stream, formatted into a
// buffer of its own rather than number by number through the stream; a
// stream whose formatting was changed gets its own characters instead.
class ModelTextWriter {
 public:
  explicit ModelTextWriter(std::ostream& os);
  ModelTextWriter(const ModelTextWriter&) = delete;
  ModelTextWriter& operator=(const ModelTextWriter&) = delete;

  void entry(uint32_t index, double value);
  // Ends the line: "\n", and a flush.
  void finish();

 private:
  void drain();

  std::ostream& os;
  const bool formats_here;
  std::vector<char> buffer;
  size_t held = 0;
};

}  // namespace brisvel

#endif
