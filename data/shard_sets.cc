/*
 * Cuts a data file into shards, records them in a manifest, and later checks a shard against its
 * record. write_shard_set finds the line ends in a first pass, chooses the cuts, then copies,
 * parses and hashes the bytes in a second pass; the shards are committed once the last is
 * complete, and the manifest follows. read_manifest parses that text back and recomputes the set's
 * line from the shards' lines. shard_problem hashes a regular file in parallel and still gets the
 * writer's hash, because both cut the bytes at the same multiples of kPieceBytes.
 */
#include "data/shard_sets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>

#include "data/brisvel_error.h"
#include "data/formats/data_parser.h"
#include "data/readers/example_sinks.h"
#include "data/readers/text_file.h"
#include "data/system/atomic_file.h"
#include "data/system/threads.h"
#include "training/checkpoint.h"

namespace brisvel {

namespace {

constexpr char kFirstLine[] = "brisvel-shards 1";
// The bytes read at a time: a multiple of a hash word.
constexpr size_t kChunkBytes = size_t(1) << 22;

// A file opened for reading by its descriptor, closed on every path.
class InputFile {
 public:
  explicit InputFile(const std::string& path) : path(path) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw system_file_error(path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0) throw system_file_error(path, errno);
    if (S_ISDIR(st.st_mode)) throw system_file_error(path, EISDIR);
    size = static_cast<uint64_t>(st.st_size);
    regular = S_ISREG(st.st_mode);
  }
  ~InputFile() { ::close(fd); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to count bytes at offset; 0 only at the end.
  size_t read_at(char* into, size_t count, uint64_t offset) const {
    // pread takes its offset as an argument and leaves the descriptor's position alone, so the
    // worker threads of hash_in_pieces can share one InputFile. A call interrupted by a signal is
    // repeated; a short read is returned as it is, and callers must loop.
    for (;;) {
      const ssize_t got = pread(fd, into, count, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw system_file_error(path, errno);
    }
  }

  std::string path;
  int fd = -1;
  uint64_t size = 0;
  bool regular = false;
};

// Takes every example of a text and keeps its largest index.
class LargestIndexSink : public ExampleSink {
 public:
  void add(const ParsedExample& example) override {
    // An example's dimension is one more than its largest index: dimension 8 gives index 7.
    largest = std::max(largest, example.dimension - 1);
  }
  LabelRule label_rule() const override { return LabelRule::kIntegers; }
  uint32_t largest = 0;
};

std::string shard_file_name(int i, int shards) {
  // The width is that of the largest shard number, shards - 1: 10 shards are named 0 to 9, 11
  // shards 00 to 10. The min below keeps the unsigned subtraction from wrapping when i has more
  // digits than that.
  const size_t width = std::to_string(std::max(shards - 1, 0)).size();
  std::string number = std::to_string(i);
  number.insert(0, width - std::min(width, number.size()), '0');
  return number;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays on, so folder + name is a path again: "a/b" gives "a/", and "b" gives "", the
  // current folder.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "%" as "%%", for a name inside a pattern.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

std::string record_text(const ShardRecord& r) {
  // Shared by the shards' lines and the set's; parse_manifest expects these words in this order,
  // so both must change together.
  return "lines " + std::to_string(r.lines) + " bytes " +
         std::to_string(r.bytes) + " hash " + hex_text(r.hash) + " dimension " +
         std::to_string(r.dimension);
}

}  // namespace

namespace {

constexpr uint64_t kPrime = 1099511628211ull;

uint64_t little_endian_word(const unsigned char* p) {
  uint64_t word = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // memcpy because p may be unaligned; on a little-endian machine the bytes already stand in the
  // order wanted.
  std::memcpy(&word, p, sizeof word);
#else
  // Builds the same value from the highest byte down, so hashes agree between machines of either
  // byte order.
  for (int b = 7; b >= 0; --b) word = word << 8 | p[b];
#endif
  return word;
}

// The bytes of a word equal to "\n", counted without a branch.
uint64_t line_ends_in(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  // A "\n" byte becomes 0 in x. Below, adding 0x7f to a byte's low seven bits sets its high bit
  // unless they are all 0; the sum is at most 0xfe, so nothing carries into the next byte. The
  // total is at most 8 and fits in the top byte.
  const uint64_t x = word ^ (kOnes * '\n');
  // Each byte's high bit set exactly where its byte of x is 0.
  const uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  // A 1 in each such byte, summed into the top byte (a popcount without
  // the instruction, which the build does not assume).
  return ((zero >> 7) * kOnes) >> 56;
}

}  // namespace

uint64_t ShardHasher::piece_hash(const char* data, size_t count,
                                 uint64_t& lines) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  uint64_t l0 = kHashStart, l1 = kHashStart, l2 = kHashStart, l3 = kHashStart,
           ends = 0;
  // A count of 70 makes 2 blocks of 32 bytes and leaves 6 bytes for hash_words.
  const size_t blocks = count / 32;
  for (size_t i = 0; i < blocks; ++i, p += 32) {
    const uint64_t w0 = little_endian_word(p), w1 = little_endian_word(p + 8),
                   w2 = little_endian_word(p + 16),
                   w3 = little_endian_word(p + 24);
    l0 = (l0 ^ w0) * kPrime;
    l1 = (l1 ^ w1) * kPrime;
    l2 = (l2 ^ w2) * kPrime;
    l3 = (l3 ^ w3) * kPrime;
    ends += line_ends_in(w0) + line_ends_in(w1) + line_ends_in(w2) +
            line_ends_in(w3);
  }
  const size_t rest = count % 32;
  // The rest was not seen by line_ends_in, so its line ends are counted byte by byte. The total is
  // added to lines, which the caller must have initialized.
  lines += ends + static_cast<uint64_t>(std::count(p, p + rest, '\n'));
  uint64_t h = kHashStart;
  for (uint64_t lane : {l0, l1, l2, l3}) h = (h ^ lane) * kPrime;
  return hash_words(h, p, rest);
}

uint64_t ShardHasher::combined(const std::vector<uint64_t>& pieces,
                               uint64_t bytes) {
  uint64_t h = kHashStart;
  for (uint64_t piece : pieces) h = (h ^ piece) * kPrime;
  // The byte count goes in last. For an empty file there are no pieces and this step is the whole
  // hash.
  return (h ^ bytes) * kPrime;
}

void ShardHasher::add(const char* data, size_t count) {
  bytes += count;
  while (count > 0) {
    // Pieces end at multiples of kPieceBytes in the stream, however the calls divide it. Two calls
    // of 700000 bytes: the second gives 348576 to complete the first piece of 1048576 and leaves
    // 351424 held.
    const size_t taken = std::min(count, kPieceBytes - piece.size());
    piece.insert(piece.end(), data, data + taken);
    data += taken;
    count -= taken;
    if (piece.size() == kPieceBytes) {
      pieces.push_back(piece_hash(piece.data(), piece.size(), lines));
      piece.clear();
    }
  }
}

uint64_t ShardHasher::hash() const {
  // Works on a copy, so add can go on after a call. A stream that ends exactly on a piece boundary
  // adds no empty piece, which agrees with the rounded-up count in hash_in_pieces.
  std::vector<uint64_t> all = pieces;
  uint64_t ignored = 0;
  if (!piece.empty())
    all.push_back(piece_hash(piece.data(), piece.size(), ignored));
  return combined(all, bytes);
}

uint64_t ShardHasher::line_count() const {
  uint64_t held = 0;
  // The lines of whole pieces were counted by add; the held piece is hashed again just for its
  // count.
  if (!piece.empty()) piece_hash(piece.data(), piece.size(), held);
  return lines + held;
}

ShardRecord set_record(const std::vector<ShardRecord>& shards) {
  ShardRecord set;
  std::vector<uint64_t> hashes;
  for (const ShardRecord& r : shards) {
    set.lines += r.lines;
    set.bytes += r.bytes;
    set.dimension = std::max(set.dimension, r.dimension);
    hashes.push_back(r.hash);
  }
  // Hashing the shards' hashes in order makes the result depend on that order, which the sums and
  // the maximum do not.
  set.hash =
      hash_words(kHashStart, hashes.data(), hashes.size() * sizeof(uint64_t));
  return set;
}

std::string manifest_text(const ShardManifest& m) {
  std::string text = std::string(kFirstLine) + "\n";
  for (const ShardRecord& r : m.shards)
    text += "shard " + r.name + " " + record_text(r) + "\n";
  return text + "set shards " + std::to_string(m.shards.size()) + " " +
         record_text(m.set) + "\n";
}

ShardManifest parse_manifest(const std::string& text, const std::string& path) {
  std::istringstream in(text);
  std::string line;
  uint64_t number = 0;
  // Throws, so the code after a call relies on the checked condition. number is captured by
  // reference and names the line being read; after the loop it is the last line, or 0 for an empty
  // text.
  const auto fail = [&](const std::string& why) {
    throw file_error(path, why, number);
  };
  ShardManifest m;
  bool ended = false;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kFirstLine)
        fail("not a shard set's manifest (its first line is not \"" +
             std::string(kFirstLine) + "\")");
      continue;
    }
    if (ended) fail("a line after the set's");
    std::istringstream words(line);
    std::string kind, name, k1, k2, k3, k4, hash, end;
    ShardRecord r;
    uint64_t count = 0;
    words >> kind;
    if (kind == "shard")
      words >> r.name;
    else if (kind == "set")
      words >> name >> count;
    else
      fail("neither a shard's line nor the set's");
    // A missing or malformed number puts the stream in a failed state, and the check below catches
    // it together with wrong keywords.
    words >> k1 >> r.lines >> k2 >> r.bytes >> k3 >> hash >> k4 >> r.dimension;
    if (!words || (kind == "set" && name != "shards") || k1 != "lines" ||
        k2 != "bytes" || k3 != "hash" || k4 != "dimension" ||
        hash.size() != 16 || (words >> end) ||
        hash.find_first_not_of("0123456789abcdef") != std::string::npos)
      fail("not \"" + kind + (kind == "set" ? " shards <P>" : " <name>") +
           " lines <L> bytes <B> hash <16 hex digits> dimension <D>\"");
    // Cannot throw here: the text was checked to be 16 lowercase hex digits, which fill 64 bits
    // exactly.
    r.hash = std::stoull(hash, nullptr, 16);
    if (kind == "shard") {
      m.shards.push_back(r);
      continue;
    }
    if (count != m.shards.size())
      fail("the set has " + std::to_string(count) + " shards, the lines " +
           std::to_string(m.shards.size()));
    // The set's line is recomputed rather than believed, so an edit to a shard's counts, hash or
    // dimension that the set's line does not match is refused. The shards' names are not part of
    // this.
    const ShardRecord sum = set_record(m.shards);
    if (r.lines != sum.lines || r.bytes != sum.bytes || r.hash != sum.hash ||
        r.dimension != sum.dimension)
      fail("the set's line is not its shards' (a damaged manifest)");
    m.set = r;
    ended = true;
  }
  if (number == 0) fail("an empty file, not a shard set's manifest");
  if (!ended) fail("no line for the whole set (a manifest cut short)");
  return m;
}

ShardManifest read_manifest(const std::string& path) {
  return parse_manifest(read_whole_file(path), path);
}

ShardSetNames shard_set_names(const std::string& data_path, int shards,
                              const std::string& folder) {
  // For data/train.txt, 12 shards and no folder, the result is pattern data/train.txt.%02d,
  // manifest data/train.txt.manifest and prefix data/train.txt. Only the pattern has its "%"
  // doubled; the other two are used as paths directly.
  std::string base = folder.empty() ? folder_of(data_path) : folder;
  if (!base.empty() && base.back() != '/') base += '/';
  const std::string name = file_name_of(data_path);
  // Taken from shard_file_name, so the pattern's numbers have the same padding as the files that
  // write_shard_set creates.
  const size_t width = shard_file_name(0, shards).size();
  const std::string conversion =
      width == 1 ? "%d" : "%0" + std::to_string(width) + "d";
  return {escaped(base + name) + "." + conversion, base + name + ".manifest",
          base + name};
}

std::string manifest_beside(const std::string& pattern) {
  // The conversion is the one "%" not doubled; shard_pattern_problem has
  // already made sure there is exactly one.
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // The loop below stops on the "d" and the for loop steps past it, so text after the conversion
    // is kept: "a%%b.%02d" gives "a%b.manifest".
    out += "manifest";
    while (i < pattern.size() && pattern[i] != 'd') ++i;
  }
  return out;
}

namespace {

// The line ends' offsets (each one past its "\n"), the file's size standing
// for a last line without one.
std::vector<uint64_t> line_ends(const InputFile& file) {
  std::vector<uint64_t> ends;
  std::vector<char> buffer(kChunkBytes);
  uint64_t at = 0;
  for (;;) {
    const size_t got = file.read_at(buffer.data(), buffer.size(), at);
    if (got == 0) break;
    for (const char* p = buffer.data(); p < buffer.data() + got; ++p)
      if (*p == '\n') ends.push_back(at + (p - buffer.data()) + 1);
    at += got;
  }
  // "ab\ncd" gives 3 and 5, "ab\n" gives 3 alone, and an empty file gives nothing.
  if (at > (ends.empty() ? 0 : ends.back())) ends.push_back(at);
  return ends;
}

// Each shard's end, as a count of lines: the first line end at or past its
// share of the bytes, leaving every shard at least one line.
std::vector<size_t> cuts(const std::vector<uint64_t>& ends, int shards) {
  // Shard i holds the lines from lines_before[i] up to, but not including, lines_before[i + 1].
  std::vector<size_t> lines_before(static_cast<size_t>(shards) + 1, 0);
  const uint64_t size = ends.empty() ? 0 : ends.back();
  const size_t n = ends.size();
  for (int i = 1; i <= shards; ++i) {
    // The product is formed in long double because size * i could overflow 64 bits.
    const uint64_t share =
        static_cast<uint64_t>(static_cast<long double>(size) * i / shards);
    // The + 1 turns the index of a line end into a count of lines. With ends 10, 20, 30, 100 and 2
    // shards, the share is 50 and k is 4; the bounds below lower it to 3, so that the second shard
    // keeps a line.
    size_t k = static_cast<size_t>(
        std::lower_bound(ends.begin(), ends.end(), share) - ends.begin() + 1);
    k = std::max(k, lines_before[i - 1] + 1);
    // Leaves one line for each shard still to come. This needs n >= shards, or the subtraction
    // wraps; write_shard_set checks it before calling.
    k = std::min(k, n - static_cast<size_t>(shards - i));
    // The last shard takes all that remains, whatever the rounding of its share.
    lines_before[static_cast<size_t>(i)] = i == shards ? n : k;
  }
  return lines_before;
}

}  // namespace

ShardManifest write_shard_set(const std::string& data_path, int shards,
                              const ShardSetNames& names) {
  const InputFile input(data_path);
  const std::vector<uint64_t> ends = line_ends(input);
  if (ends.size() < static_cast<size_t>(shards))
    throw BrisvelError(ErrorKind::kUsage,
                       data_path + " has " + std::to_string(ends.size()) +
                           (ends.size() == 1 ? " line" : " lines") +
                           ", fewer than the " + std::to_string(shards) +
                           " shards asked for (a shard holds a line at least)",
                       data_path);
  const std::vector<size_t> lines_before = cuts(ends, shards);
  ShardManifest manifest;
  // Every shard is parked until the last is complete, so that a bad line
  // late in the file leaves no shard of a set that was not written.
  std::vector<std::unique_ptr<AtomicFile>> written;
  LargestIndexSink sink;
  // One parser serves the whole file, so parser.lines runs on across shards and errors give the
  // line's number in the data file, not in the shard.
  DataParser parser(sink);
  std::vector<char> buffer(kChunkBytes);
  for (int i = 0; i < shards; ++i) {
    // ends[k - 1] is the offset just after the first k lines, so one shard's end is the next one's
    // start.
    const uint64_t start = lines_before[i] == 0 ? 0 : ends[lines_before[i] - 1];
    const uint64_t end = ends[lines_before[i + 1] - 1];
    const std::string shard_path =
        names.prefix + "." + shard_file_name(i, shards);
    written.push_back(std::make_unique<AtomicFile>(shard_path));
    AtomicFile& out = *written.back();
    ShardHasher hasher;
    sink.largest = 0;
    size_t held = 0;
    bool first = i == 0;
    // The front of buffer holds the start of a line whose end has not been read yet, held bytes
    // long. A round reads after it, copies just the new bytes to the shard and the hasher, parses
    // the whole lines, and moves the unparsed rest to the front.
    for (uint64_t at = start; at < end;) {
      const size_t wanted = static_cast<size_t>(
          std::min<uint64_t>(buffer.size() - held, end - at));
      const size_t got = input.read_at(buffer.data() + held, wanted, at);
      // at is still below end, an offset seen in the first pass, so a read of 0 bytes means that
      // the file has shrunk since.
      if (got == 0)
        throw file_error(data_path, "the file changed while it was read");
      at += got;
      out.stream().write(buffer.data() + held, static_cast<long>(got));
      hasher.add(buffer.data() + held, got);
      const char* begin = buffer.data();
      const char* stop = buffer.data() + held + got;
      // A byte-order mark is looked for at the start of the file alone. It is skipped for the
      // parser, but its bytes have already gone to the first shard and its hash.
      if (first) {
        const char* problem = nullptr;
        begin = skip_byte_order_mark(begin, stop, problem);
        if (problem != nullptr) throw format_error(data_path, 1, problem);
        first = false;
      }
      const ParseStop parsed = parser.parse_lines(begin, stop);
      if (parsed.problem)
        throw format_error(data_path, parser.lines + 1, *parsed.problem);
      held = static_cast<size_t>(stop - parsed.rest);
      // memmove, because the rest may overlap the place it moves to.
      std::memmove(buffer.data(), parsed.rest, held);
      // A line longer than the buffer fills it. Without the growth the next round would ask for 0
      // bytes and take the answer for a changed file.
      if (held == buffer.size()) buffer.resize(buffer.size() * 2);
    }
    // Shards before the last stop at a line end, so this concerns the last one. The added "\n"
    // goes to the hasher as well, so that the record describes the file as written: a 5-byte
    // "ab\ncd" gives 6 bytes in all.
    if (held > 0) {
      // The file's last line, without its end: parsed as such, then ended.
      if (std::optional<std::string> problem =
              parser.parse_last_line(buffer.data(), buffer.data() + held))
        throw format_error(data_path, parser.lines + 1, *problem);
      out.stream().put('\n');
      hasher.add("\n", 1);
    }
    out.park();
    ShardRecord r;
    // The name without its folder, so a manifest stays true when it and its shards move together.
    r.name = file_name_of(shard_path);
    r.lines = hasher.line_count();
    r.bytes = hasher.bytes;
    r.hash = hasher.hash();
    r.dimension = sink.largest;
    manifest.shards.push_back(r);
  }
  // Bytes appended after the first pass lie past the last cut and would be left out silently; the
  // size shows them.
  if (input.regular) {
    struct stat st;
    if (fstat(input.fd, &st) != 0 ||
        static_cast<uint64_t>(st.st_size) != input.size)
      throw file_error(data_path, "the file changed while it was read");
  }
  // Nothing is committed until every shard has been parsed. The manifest comes after the shards,
  // so a failed commit leaves no new manifest for them.
  for (const std::unique_ptr<AtomicFile>& file : written) file->commit();
  manifest.set = set_record(manifest.shards);
  write_file_atomically(
      names.manifest, [&](std::ostream& os) { os << manifest_text(manifest); });
  return manifest;
}

namespace {

struct ShardHash {
  uint64_t hash = 0, lines = 0, bytes = 0;
};

ShardHash hash_stream(const InputFile& file) {
  ShardHasher hasher;
  std::vector<char> buffer(kChunkBytes);
  for (uint64_t at = 0;;) {
    const size_t got = file.read_at(buffer.data(), buffer.size(), at);
    if (got == 0) break;
    hasher.add(buffer.data(), got);
    at += got;
  }
  return {hasher.hash(), hasher.line_count(), hasher.bytes};
}

// A regular file's pieces, read and hashed on the worker threads, so that
// the check takes a small share of the time of reading the shard.
ShardHash hash_in_pieces(const InputFile& file) {
  constexpr size_t kPiece = ShardHasher::kPieceBytes;
  // Rounded up: a file of 2.5 pieces has 3, the last half full. The cuts must be those of
  // ShardHasher::add, or the hash would not match the manifest's.
  const size_t count = static_cast<size_t>((file.size + kPiece - 1) / kPiece);
  std::vector<uint64_t> hashes(count), lines(count, 0), got(count, 0);
  std::vector<std::vector<char>> buffers(static_cast<size_t>(worker_threads()));
  const auto task = [&](size_t i, int thread) {
    // Tasks need no lock: each writes slot i of the result vectors and the buffer of its own
    // thread, which is reused from piece to piece.
    std::vector<char>& buffer = buffers[static_cast<size_t>(thread)];
    buffer.resize(kPiece);
    const uint64_t start = uint64_t(i) * kPiece;
    const size_t wanted =
        static_cast<size_t>(std::min<uint64_t>(kPiece, file.size - start));
    size_t held = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the piece is full or
    // the file ends early.
    while (held < wanted) {
      const size_t n =
          file.read_at(buffer.data() + held, wanted - held, start + held);
      if (n == 0) break;
      held += n;
    }
    got[i] = held;
    hashes[i] = ShardHasher::piece_hash(buffer.data(), held, lines[i]);
  };
  run_in_parallel(count, threads_for(file.size, 4 * kPiece), task);
  ShardHash found;
  for (size_t i = 0; i < count; ++i) {
    found.bytes += got[i];
    found.lines += lines[i];
  }
  // A file that shrank while it was hashed: its bytes tell it.
  found.hash = ShardHasher::combined(hashes, found.bytes);
  return found;
}

}  // namespace

std::optional<std::string> shard_problem(const std::string& path,
                                         const ShardRecord* expected) {
  const InputFile file(path);
  if (expected == nullptr) {
    if (!file.regular) return std::nullopt;  // a pipe is read as it comes
    if (file.size == 0) return "the shard is empty (a shard holds a line)";
    char last = 0;
    // One byte is enough to find a shard cut in the middle of a line; without a record, a cut at a
    // line end goes unnoticed.
    if (file.read_at(&last, 1, file.size - 1) != 1 || last != '\n')
      return "the shard does not end in a line end (a shard cut short?)";
    return std::nullopt;
  }
  const auto differs = [&](const char* what, const std::string& found,
                           const std::string& recorded) {
    return "the shard has " + found + " " + what + ", its manifest records " +
           recorded + " (a shard changed, cut short or of another set)";
  };
  // Comparing sizes first settles a shard of the wrong length without reading it.
  if (file.regular && file.size != expected->bytes)
    return differs("bytes", std::to_string(file.size),
                   std::to_string(expected->bytes));
  ShardHash found = file.regular ? hash_in_pieces(file) : hash_stream(file);
  // Checked again on the bytes actually hashed, since the file may have shrunk after its size was
  // taken. Counts come before the hash because they say more about what differs.
  if (found.bytes != expected->bytes)
    return differs("bytes", std::to_string(found.bytes),
                   std::to_string(expected->bytes));
  if (found.lines != expected->lines)
    return differs("lines", std::to_string(found.lines),
                   std::to_string(expected->lines));
  if (found.hash != expected->hash)
    return "the shard's hash is " + hex_text(found.hash) +
           ", its manifest records " + hex_text(expected->hash) +
           " (a shard changed or of another set)";
  return std::nullopt;
}

}  // namespace brisvel
