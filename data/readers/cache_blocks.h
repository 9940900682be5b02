// A binary cache (data_cache.h) read a block at a time, for a training by
// blocks: the blocks are ranges of the cache's examples, cut by the rule
// that cuts a text file (block_source.h) on the examples' sizes, so that a
// cache and its source give the same blocks, and read from the file
// without parsing.
#ifndef BRISVEL_DATA_READERS_CACHE_BLOCKS_H
#define BRISVEL_DATA_READERS_CACHE_BLOCKS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/readers/block_source.h"
#include "data/readers/data_cache.h"

namespace brisvel {

class CacheBlockSource : public BlockSource {
 public:
  // Opens the cache at path, checks it whole (once: the file is not read
  // again in place, as a cache is replaced by renaming) and cuts it into
  // blocks of block_bytes_of(its examples) bytes each at most, an example
  // costing what its line costs the text source. Throws file_error where
  // it cannot be read or fails a check.
  CacheBlockSource(const std::string& path,
                   const std::function<uint64_t(uint64_t)>& block_bytes_of,
                   bool bias);
  ~CacheBlockSource() override;
  CacheBlockSource(const CacheBlockSource&) = delete;
  CacheBlockSource& operator=(const CacheBlockSource&) = delete;

  size_t blocks() const override { return first.size() - 1; }
  // Block b's pairs are mapped a window at a time, copied and unmapped, so
  // that memory holds the block as the text source's parse holds it; the
  // next block's bytes are asked of the system meanwhile.
  DataSet read(size_t b, double bias) const override;
  std::string path() const override { return file; }

 private:
  std::string file;
  int fd = -1;
  CacheLayout layout;
  std::vector<uint64_t> first;  // block b: examples [first[b], first[b + 1])
};

// Whether the file at path starts as a cache does (a file that cannot be
// opened does not).
bool is_data_cache(const std::string& path);

}  // namespace brisvel

#endif
