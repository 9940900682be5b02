// A shard set: a data file cut at line ends into shard files, and a manifest
// that records what each one holds, so that a process reading a shard can
// tell it is the one that was written (not cut short, swapped or edited).
// The manifest is a text file:
//
//   brisvel-shards 1
//   shard <name> lines <L> bytes <B> hash <16 hex> dimension <D>   each shard
//   set shards <P> lines <L> bytes <B> hash <16 hex> dimension <D>
//
// a name being the shard file's name in the manifest's folder, a hash
// ShardHasher's of the file's bytes, and a dimension the largest feature index
// (0 for none). The set's hash is hash_words of the shards' hashes in order,
// its counts their sums, its dimension their largest.
#ifndef BRISVEL_DATA_SHARD_SETS_H
#define BRISVEL_DATA_SHARD_SETS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brisvel {

struct ShardRecord {
  std::string name;
  uint64_t lines = 0, bytes = 0, hash = 0;
  uint32_t dimension = 0;
};

struct ShardManifest {
  std::vector<ShardRecord> shards;
  ShardRecord set;  // the whole set's (its name empty)
};

// A shard's hash and its count of line ends. The bytes are cut into pieces
// of kPieceBytes (the last may be shorter), so that pieces hash on several
// threads; a piece's hash reads its bytes as little-endian 8-byte words in
// blocks of four, lane j (from kHashStart) taking word j of each block by
// hash_words' step h = (h xor word) * 1099511628211, so that four products
// run at once; then the step from kHashStart over the four lanes, and
// hash_words over the bytes after the last whole block. The shard's hash
// is the step from kHashStart over its pieces' hashes, then over its count
// of bytes. add streams the bytes in pieces of any size.
class ShardHasher {
 public:
  static constexpr size_t kPieceBytes = size_t(1) << 20;
  void add(const char* data, size_t count);
  uint64_t hash() const;
  uint64_t line_count() const;
  uint64_t bytes = 0;

  // One piece's hash, its line ends added to lines.
  static uint64_t piece_hash(const char* data, size_t count, uint64_t& lines);
  // A shard's hash from its pieces' in order and its count of bytes.
  static uint64_t combined(const std::vector<uint64_t>& pieces, uint64_t bytes);

 private:
  std::vector<char> piece;       // the bytes of a piece not yet whole
  std::vector<uint64_t> pieces;  // the whole pieces' hashes
  uint64_t lines = 0;            // their line ends
};

// The set's record from its shards'.
ShardRecord set_record(const std::vector<ShardRecord>& shards);

// The manifest's text, and the manifest in a file's text; parse throws a
// BrisvelError naming path and the line that is not as above.
std::string manifest_text(const ShardManifest& manifest);
ShardManifest parse_manifest(const std::string& text, const std::string& path);
ShardManifest read_manifest(const std::string& path);

// Where convert -shards puts the shards of data_path: folder (empty: data
// path's own) holds <name>.<i>, i in P digits-of-(P - 1) zero-padded, and
// <name>.manifest, name being data_path's file name.
struct ShardSetNames {
  std::string pattern;   // the shards' pattern, as train_mpi -shards takes it
  std::string manifest;  // the manifest's path
  std::string prefix;    // the shards' paths before ".<i>"
};
ShardSetNames shard_set_names(const std::string& data_path, int shards,
                              const std::string& folder);

// The manifest beside shards named by pattern: the pattern with its
// conversion replaced by "manifest" (a.%02d: a.manifest).
std::string manifest_beside(const std::string& pattern);

// Cuts the data file into `shards` shard files at line ends, balanced by
// bytes with at least one line each, then writes the manifest; each file is
// written whole or not at all, the manifest last. A last line without its
// end is ended in its shard. Throws a BrisvelError for a file that cannot
// be read, a bad line (numbered in the file), or fewer lines than shards.
ShardManifest write_shard_set(const std::string& data_path, int shards,
                              const ShardSetNames& names);

// What is wrong with the shard at path, which the manifest records as
// expected (nullopt: nothing); with no record, a shard must hold a line and
// end in a line end. Throws file_error(path) for a file that cannot be read.
std::optional<std::string> shard_problem(const std::string& path,
                                         const ShardRecord* expected);

}  // namespace brisvel

#endif
