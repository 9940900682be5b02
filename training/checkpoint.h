// A checkpoint: the whole state of a training, from which it continues to
// the same bits as a training that never stopped. The file is text lines
// and raw arrays:
//
//   brisvel-checkpoint 1
//   byte_order little
//   <key> <value>                  any number of them, one a line
//   array <name> <size> <count>    then count elements of size bytes, raw,
//   <bytes>                        and a newline
//   checksum <16 hex digits>
//
// The checksum covers every byte before its line (see hash_words). Numbers
// are written as the shortest text that reads back to the same double.
// What a training's checkpoint holds (its parameters, data, the problem it
// is at, and the trainer's own keys and arrays) is resume.h's; the draws
// made are a count, and a resumed run replays them from the generator's
// start.
#ifndef BRISVEL_TRAINING_CHECKPOINT_H
#define BRISVEL_TRAINING_CHECKPOINT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brisvel {

// h, then for each 8-byte word of data (the last padded with zeros, as a
// little-endian number): h = (h xor word) * 1099511628211.
uint64_t hash_words(uint64_t h, const void* data, size_t bytes);
constexpr uint64_t kHashStart = 14695981039346656037ull;

// h, then for each byte: h = (h xor byte) * 1099511628211. Unlike
// hash_words, a file hashed in pieces has the hash of its whole.
uint64_t hash_bytes(uint64_t h, const void* data, size_t bytes);

// A number as 16 hex digits, as the checksum line and the run's hashes are
// written.
std::string hex_text(uint64_t value);

class Checkpoint {
 public:
  void set(const std::string& key, const std::string& value);
  void set_number(const std::string& key, double value);
  void set_count(const std::string& key, uint64_t value);
  void set_doubles(const std::string& name, const std::vector<double>& values);
  void set_doubles(const std::string& name, const double* values,
                   uint64_t count);
  void set_bytes(const std::string& name, const std::vector<uint8_t>& values);
  bool has(const std::string& key) const { return values.count(key) != 0; }

  // The file's bytes.
  std::string text() const;
  // The checkpoint in a file's bytes; throws a BrisvelError naming path and
  // what is wrong when they are not one whole checkpoint.
  static Checkpoint parse(const std::string& bytes, const std::string& path);
  static Checkpoint read(const std::string& path);

  // A key's value, or an array with exactly count elements; throws a
  // BrisvelError when it is missing or not of that form.
  const std::string& value(const std::string& key) const;
  double number(const std::string& key) const;
  uint64_t count(const std::string& key) const;
  std::vector<double> doubles(const std::string& name, uint64_t count) const;
  std::vector<uint8_t> bytes(const std::string& name, uint64_t count) const;

  std::string path;  // the file read, for messages

 private:
  struct Array {
    size_t size = 0;
    uint64_t count = 0;
    std::string data;
  };
  const Array& array(const std::string& name, size_t size,
                     uint64_t count) const;

  std::vector<std::string> keys;  // in the order set
  std::map<std::string, std::string> values;
  std::vector<std::string> array_names;
  std::map<std::string, Array> arrays;
};

// Writes bytes into path at offset, the file ending after them, and syncs
// it: a file that grows by appends, whatever an earlier crash left past
// offset overwritten. Throws a BrisvelError naming path on any failure.
void write_at(const std::string& path, uint64_t offset,
              const std::string& bytes);

// The first count bytes of path; throws a BrisvelError naming path when it
// cannot be read or holds fewer.
std::string read_prefix(const std::string& path, uint64_t count,
                        const std::string& shorter);

}  // namespace brisvel

#endif
