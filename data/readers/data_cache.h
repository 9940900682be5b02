// A data set's binary cache: its examples written once in a form of our own
// and read back by mapping the file, without parsing. The file (".bsv" by
// convention; it is known by its first bytes, not its name):
//
//   header   magic, version, byte-order mark, the counts (examples, pairs,
//            dimension, label kinds), the sections' offsets, the source
//            (its path, size, modification time, inode, a hash of its head
//            and tail) and a hash of the header itself
//   labels   one int32 an example
//   starts   one uint64 an example and one more: example i holds the pairs
//            starts[i] ... starts[i + 1] - 1
//   pairs    the 12-byte pairs as a data set's arena holds them, in order
//   trailer  the hash of the three sections' bytes, and the magic again
//
// in the byte order of the machine that wrote it, each section at a
// multiple of 64 bytes. A reader checks everything each time (the header,
// the sizes, the content's hash, the starts, every index against the
// dimension) on every thread, so that a truncated or corrupt cache is an
// error and never an example read wrong; the check costs one pass over
// bytes that the page cache holds, much less than parsing their text.
//
// The examples, labels and dimension read from a cache are those read from
// its source, bit for bit. A set read without a bias feature points into
// the mapping (the page cache's pages, shared by every process reading the
// same cache, made huge pages once by the writer where the system can);
// one with a bias feature gets its pairs copied into an arena of its own
// with the bias pair after each example, as the text reader lays them out.
// A cache is replaced by renaming, never written in place, so a mapping
// stays whole while it is read.
#ifndef BRISVEL_DATA_READERS_DATA_CACHE_H
#define BRISVEL_DATA_READERS_DATA_CACHE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "data/readers/data_reader.h"
#include "data/readers/example_sinks.h"
#include "data/simple_sparse_vec_hash.h"

namespace brisvel {

// The name ending of the caches that train -cache makes.
constexpr const char* kCacheExtension = ".bsv";

// The file a cache was made from, as it was when it was read.
struct CacheSource {
  std::string path;  // absolute where it could be made so; "-": a stream
  uint64_t size = 0;
  int64_t mtime_seconds = 0;
  int64_t mtime_nanoseconds = 0;
  uint64_t inode = 0;
  uint64_t head_tail_hash = 0;  // of its first and last kCacheEndBytes

  bool operator==(const CacheSource& other) const;
};

// How much of each end of a source its record hashes.
constexpr uint64_t kCacheEndBytes = uint64_t(1) << 20;

// The record of the regular file open as fd at path, as it is now; the
// record of a stream (not a regular file) holds its path alone.
CacheSource source_record(int fd, const std::string& path);

// Writes the examples of set (read without a bias feature) as a cache at
// path, whole or not at all (atomic_file.h).
void write_data_cache(const DataSet& set, const CacheSource& source,
                      const std::string& path);

// When the rest of the open file is a cache, reads it into sink (on
// options.threads threads) and returns true; else reads nothing and
// returns false. A regular file is mapped; a stream is read into memory.
// A cache that fails its checks throws file_error(path, why); a sink that
// takes the labels 1 and -1 alone throws format_error for a cache that
// holds others, naming the first example.
bool read_if_data_cache(std::FILE* file, const std::string& path,
                        ExampleSink& sink, const ReadOptions& options);

// Whether the regular file open as fd starts as a cache does.
bool starts_as_data_cache(int fd);

// Where a checked cache's sections lie in its file, for a reader of a part
// of it at a time (cache_blocks.h).
struct CacheLayout {
  uint64_t examples = 0, pairs = 0;
  uint32_t dimension = 0;
  uint64_t labels_offset = 0, starts_offset = 0, pairs_offset = 0;
};

// Checks the whole cache open as fd as a read of it does, a window of the
// file mapped at a time so that memory holds one window, and returns where
// its sections are. Throws file_error(path, why) where a check fails.
CacheLayout check_data_cache(int fd, const std::string& path, int threads);

// The source recorded in the cache at path, when its header is whole and
// checks; nothing for any other file.
bool read_cache_source(const std::string& path, CacheSource& source);

// convert -cache: reads the data file at source_path ("-": standard input)
// and writes its cache at cache_path.
void make_data_cache(const std::string& source_path,
                     const std::string& cache_path);

// train -cache: the path of a cache of the data file at source_path in the
// folder dir (made when missing), made on the first call and made again
// whenever the source's record differs from the one it holds or the cache
// fails its checks; a source that is a cache already is its own. Writers at
// once each put a whole cache in place, so a reader meets one or the other.
// remake makes it again in any case (for a cache that failed its checks).
std::string fresh_data_cache(const std::string& source_path,
                             const std::string& dir, bool remake = false);

// The data set of a data file read through its cache in dir (as
// fresh_data_cache keeps it), every example ending with the bias feature
// where bias is not 0; the labels any whole numbers, as train's.
DataSet read_through_cache(const std::string& source_path,
                           const std::string& dir, double bias);

}  // namespace brisvel

#endif
