// A slow, line-by-line data reader built on std::getline and string streams,
// written to follow the reading rules one step at a time. The fast block
// reader must give exactly what it gives.
#ifndef BRISVEL_TESTS_SUPPORT_REFERENCE_READER_H
#define BRISVEL_TESTS_SUPPORT_REFERENCE_READER_H

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

struct ReferenceData {
  std::vector<simple_sparse_vector> examples;
  std::vector<int> labels;
  uint32_t dimension = 0;
  // Empty when the file was read; otherwise the message the reader prints
  // before it ends the process.
  std::string error;
};

ReferenceData reference_read_data(const std::string& path);
ReferenceData reference_read_text(const std::string& text);
ReferenceData reference_read_stream(std::istream& in);

#endif
