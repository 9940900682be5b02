// A slow, line-by-line data reader built on std::getline and string streams,
// written to follow the reading rules one step at a time: a label token of
// value 1 or -1, an optional qid:<n>, then index:value tokens, each read
// whole by stream extraction. The fast block reader must give exactly what
// it gives, and fail on the same line.
#ifndef BRISVEL_TESTS_SUPPORT_REFERENCE_READER_H
#define BRISVEL_TESTS_SUPPORT_REFERENCE_READER_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

using namespace brisvel;

struct ReferenceData {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  // Empty when the file was read; otherwise the first line of the message
  // the reader prints before it ends the process.
  std::string error;
  size_t bad_line = 0;  // the 1-based line of a format error
};

ReferenceData reference_read_data(const std::string& path);
ReferenceData reference_read_text(const std::string& text);
ReferenceData reference_read_stream(std::istream& in);

#endif
