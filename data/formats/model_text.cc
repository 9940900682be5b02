/*
 * Writes index:value entries, through a buffer of its own where the stream writes default numbers,
 * else through the stream's operators. finish() comes last, as it writes out the entries still
 * held.
 */
#include "data/formats/model_text.h"

#include <ostream>

#include "data/formats/text_number.h"

namespace brisvel {

namespace {

// The buffer is written out when less than one entry's room is left.
constexpr size_t kModelTextBuffer = size_t(1) << 16;
// Two numbers, the colon and the blank.
constexpr size_t kEntryRoom = 2 * kNumberTextBytes + 2;

}  // namespace

void print_model_entry(std::ostream& os, uint32_t index, double value) {
  os << index << ":" << value << " ";
}

ModelTextWriter::ModelTextWriter(std::ostream& os)
    : os(os), formats_here(writes_default_numbers(os)) {
  if (formats_here) buffer.resize(kModelTextBuffer);
}

void ModelTextWriter::entry(uint32_t index, double value) {
  if (!formats_here) {
    print_model_entry(os, index, value);
    return;
  }
  // The calls below are given no end of the buffer, so a whole entry's room must be there first.
  if (buffer.size() - held < kEntryRoom) drain();
  char* p = buffer.data() + held;
  p = write_decimal(p, index);
  *p++ = ':';
  p = write_general(p, value);
  *p++ = ' ';
  held = static_cast<size_t>(p - buffer.data());
}

void ModelTextWriter::drain() {
  os.write(buffer.data(), static_cast<std::streamsize>(held));
  held = 0;
}

void ModelTextWriter::finish() {
  // The newline bypasses the buffer, so held entries must go first.
  if (formats_here) drain();
  os << "\n" << std::flush;
}

}  // namespace brisvel
