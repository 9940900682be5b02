// A data set read a block at a time, for a training whose set does not fit
// in memory: a source of blocks (each its examples in the set's order,
// parsed on demand), the cut of a text file into blocks that fit a memory
// budget, and a pass over the blocks in order that reads the next block on
// a thread of its own while the caller works on the current one.
#ifndef BRISVEL_DATA_READERS_BLOCK_SOURCE_H
#define BRISVEL_DATA_READERS_BLOCK_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

// The blocks of a set, in the set's order: block b's examples follow block
// b - 1's. Reading a block twice gives the same examples; a source may be
// read from one thread at a time.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  virtual size_t blocks() const = 0;
  // Block b's examples into a new set (its labels as read, each example
  // ending with the bias feature at kUnplacedBias where bias is not 0).
  virtual DataSet read(size_t b, double bias) const = 0;
  // The source's name in messages.
  virtual std::string path() const = 0;
};

// What a parsed block holds beyond its pairs, an example: its view and its
// label as read, and what a block's training keeps of it while it is
// current (its label, bound, weight, variable, curvature, flag, places in
// the lists and hinge argument).
constexpr uint64_t kBlockBytesPerExample =
    sizeof(ExampleView) + sizeof(int) + 6 * sizeof(double) + 2 * 4 + 1;

// A regular file in the data format, cut at line ends into blocks whose
// parsed form (sizeof(IndexValuePair) a pair, the bias's included, and
// kBlockBytesPerExample a line) stays within block_bytes; a line larger
// than that is a block of its own. The cut depends on the file and
// block_bytes alone. Throws file_error where the file cannot be read or is
// not a regular file, and where it changes after it was cut.
class TextBlockSource : public BlockSource {
 public:
  TextBlockSource(const std::string& path, uint64_t block_bytes, bool bias);
  ~TextBlockSource() override;
  TextBlockSource(const TextBlockSource&) = delete;
  TextBlockSource& operator=(const TextBlockSource&) = delete;

  size_t blocks() const override { return cuts.size(); }
  DataSet read(size_t b, double bias) const override;
  std::string path() const override { return file; }

  // The lines of the file (the last counted where it lacks its "\n").
  static uint64_t count_lines(const std::string& path);

 private:
  struct Cut {
    uint64_t begin = 0, end = 0;  // bytes
    uint64_t lines_before = 0;
  };
  void check_unchanged() const;

  std::string file;
  int fd = -1;
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  std::vector<Cut> cuts;
};

// The blocks of a source in order, block b + 1 read on a thread of its own
// while the caller works on block b: at most two blocks are held at once.
// A fault of a block's read is thrown by next() when the pass reaches it.
class BlockPass {
 public:
  BlockPass(const BlockSource& source, double bias);
  ~BlockPass();
  BlockPass(const BlockPass&) = delete;
  BlockPass& operator=(const BlockPass&) = delete;
  // Whether blocks remain, and the next one (the previous is released
  // first, then the read of the one after it starts).
  bool more() const { return next_block < source.blocks(); }
  DataSet& next();

 private:
  void start_read();

  const BlockSource& source;
  const double bias;
  size_t next_block = 0;
  DataSet current;
  std::future<DataSet> reading;
};

}  // namespace brisvel

#endif
