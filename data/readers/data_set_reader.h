// Reading a large regular file straight into a data set. The bytes are cut
// into a few ranges a thread, at line ends as the parallel reader cuts them
// (parallel_reader.h), and each range is read twice, a window at a time: a
// first pass counts its colons and line ends, which bound its pairs and
// examples, so that the set's pairs go to one arena sized once for the
// whole file (pair_arena.h) and its views and labels to arrays sized once;
// the second pass parses each range into its own place in them. No example
// is allocated on its own and nothing is copied twice; memory holds the set
// and one window a thread.
#ifndef BRISVEL_DATA_READERS_DATA_SET_READER_H
#define BRISVEL_DATA_READERS_DATA_SET_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/readers/example_sinks.h"
#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

// The text a thread reads at a time; a longer line grows its window.
constexpr size_t kDataSetWindowBytes = size_t(64) << 10;

// Reads [start, size) of the regular file open as fd into a new data set,
// appended to `set`, on `threads` threads, each holding window_bytes of the
// text at a time; a byte-order mark is looked for at start. The labels are
// read by their rule, and each example ends with the set's bias feature
// where set.bias is not 0. Throws as the other readers do: the first fault
// in the file is the one told, with its line number counted from start; a
// file that changes between the two passes is reported as changed.
void read_into_data_set(int fd, uint64_t start, uint64_t size,
                        const std::string& path, DataSet& set, LabelRule labels,
                        int threads, size_t window_bytes = kDataSetWindowBytes);

}  // namespace brisvel

#endif
