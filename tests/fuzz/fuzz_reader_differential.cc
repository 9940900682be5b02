// Any bytes as a data file, read by the block reader with a block of a few
// bytes (so that every line crosses refills and the buffer grows) and by the
// line-by-line reference reader: both must give the same examples, labels,
// dimension and verdict.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/readers/compressed_input.h"
#include "data/readers/data_reader.h"
#include "support/reference_reader.h"

using namespace brisvel;

namespace {

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_examples(const std::vector<ExampleView>& a,
                   const std::vector<simple_sparse_vector>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].size != b[k].pairs.size()) return false;
    for (size_t i = 0; i < a[k].size; ++i)
      if (a[k].pairs[i].index != b[k].pairs[i].index ||
          !same_bits(a[k].pairs[i].value, b[k].pairs[i].value))
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t block_bytes = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Bytes that open as a compressed stream or a binary cache are read as
  // that, not as text: the reference reader knows text alone.
  if (compression_of(reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != Compression::kNone ||
      text.compare(0, 4,
                   "\x89"
                   "BSV") == 0)
    return 0;
  const ReferenceData reference = reference_read_text(text);

  DataSet fast;
  std::string error;
  std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (file == nullptr) return 0;  // fmemopen refuses an empty buffer
  try {
    DataSetSink sink(fast);
    ReadOptions options;
    options.block_bytes = block_bytes;
    read_data(file, "data", sink, options);
  } catch (const BrisvelError& e) {
    error = e.what();
  }
  std::fclose(file);

  if (error != reference.error) abort();
  if (!error.empty()) return 0;
  if (fast.labels != reference.labels ||
      fast.dimension != reference.dimension ||
      !same_examples(fast.examples, reference.examples))
    abort();
  return 0;
}
