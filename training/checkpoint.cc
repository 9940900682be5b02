/*
 * Turns a checkpoint held in memory into one string of bytes and back again, and throws when the
 * bytes do not fit the form. The setters fill maps and order lists; text() walks the lists and
 * ends with a hash of what it wrote. read() checks the first line and passes the bytes to parse(),
 * which moves a Parser's cursor through them until the checksum line. The typed getters convert on
 * demand, so a badly formed number is noticed when it is asked for. The functions at the end work
 * on files by path and do not use the class.
 */
#include "training/checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/brisvel_error.h"
#include "data/formats/text_number.h"
#include "data/readers/text_file.h"

namespace brisvel {

namespace {

const char kFirstLine[] = "brisvel-checkpoint 1";
const char kByteOrder[] = "byte_order";

// Looks at the byte of a 16-bit 1 that lies first in memory: 1 on a little-endian machine, 0 on a
// big-endian one. Arrays are stored as raw memory, so a file must say which it was.
bool little_endian() {
  const uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Takes digits alone, since strtoull would also accept signs and leading spaces. The largest
// uint64_t, 18446744073709551615, has 20 digits; a greater number of that length, as
// 99999999999999999999, is caught by errno. On failure value keeps what it had.
bool read_decimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

struct ArrayRead {
  std::string name;
  size_t size = 0;
  uint64_t count = 0;
  std::string data;
};

// Reads the file's lines and arrays in order; the first problem throws.
class Parser {
 public:
  // Keeps references, so both strings must outlive the parser.
  Parser(const std::string& bytes, const std::string& path)
      : bytes(bytes), path(path) {}

  [[noreturn]] void fail(const std::string& problem) const {
    throw file_error(path, "not a checkpoint of this program: " + problem);
  }

  // The next line without its newline; at the end of the bytes, fails.
  std::string line() {
    const size_t nl = bytes.find('\n', at);
    if (nl == std::string::npos) fail("the file ends in the middle");
    std::string text = bytes.substr(at, nl - at);
    at = nl + 1;
    return text;
  }

  std::string take(uint64_t count) {
    // The cursor never passes the end, so the subtraction cannot wrap, while at + count could for
    // a huge count.
    if (count > bytes.size() - at) fail("the file ends in the middle");
    std::string data = bytes.substr(at, count);
    at += count;
    return data;
  }

  // An array: the rest of its line after "array " (<name> <size>
  // <count>), then its bytes and their newline.
  ArrayRead array(const std::string& rest) {
    // For "w 8 100" the blanks are at 1 and 3, giving name "w", size 8 and count 100. A further
    // blank lands in the count's text, which read_decimal refuses.
    const size_t second = rest.find(' ');
    const size_t third =
        second == std::string::npos ? second : rest.find(' ', second + 1);
    uint64_t size = 0, count = 0;
    if (third == std::string::npos ||
        !read_decimal(rest.substr(second + 1, third - second - 1), size) ||
        !read_decimal(rest.substr(third + 1), count) || size == 0 || size > 8)
      fail("an array line that is not \"array <name> <size> <count>\"");
    // Divides instead of multiplying, so that size * count below cannot overflow: with 20 bytes
    // left and size 8, 20 / 8 = 2 and a count of 3 is refused. Size is known not to be 0 here.
    if (count > (bytes.size() - at) / size) fail("the file ends in the middle");
    ArrayRead read;
    read.name = rest.substr(0, second);
    read.size = static_cast<size_t>(size);
    read.count = count;
    read.data = take(size * count);
    // Raw data may itself contain newlines, so the counted length alone decides where it ends.
    if (take(1) != "\n") fail("an array that does not end its line");
    return read;
  }

  const std::string& bytes;
  const std::string& path;
  size_t at = 0;
};

}  // namespace

// Fills from the last digit backwards and keeps leading zeros: 255 gives 00000000000000ff. The
// fixed width lets hashes be compared as text.
std::string hex_text(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

uint64_t hash_words(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  constexpr uint64_t kPrime = 1099511628211ull;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word = 0;
    // Builds the word by shifts from the highest byte down, so the hash does not depend on the
    // machine's byte order.
    for (int b = 7; b >= 0; --b) word = word << 8 | p[i + b];
    h = (h ^ word) * kPrime;
  }
  if (i < bytes) {
    uint64_t word = 0;
    // The test comes before the decrement: for 11 bytes, i is 8 and b runs 10, 9, 8.
    for (size_t b = bytes; b-- > i;) word = word << 8 | p[b];
    h = (h ^ word) * kPrime;
  }
  return h;
}

void Checkpoint::set(const std::string& key, const std::string& value) {
  // Setting a key again replaces its value but keeps its place. For parse() to read it back, a key
  // needs to be free of blanks and newlines, a value free of newlines, and the key none of
  // "array", "checksum" and "byte_order".
  if (values.find(key) == values.end()) keys.push_back(key);
  values[key] = value;
}

void Checkpoint::set_number(const std::string& key, double value) {
  set(key, exact_text(value));
}

void Checkpoint::set_count(const std::string& key, uint64_t value) {
  set(key, std::to_string(value));
}

void Checkpoint::set_doubles(const std::string& name,
                             const std::vector<double>& v) {
  set_doubles(name, v.data(), v.size());
}

void Checkpoint::set_doubles(const std::string& name, const double* v,
                             uint64_t count) {
  static_assert(std::numeric_limits<double>::is_iec559,
                "doubles are stored as IEEE 754 binary64");
  if (arrays.find(name) == arrays.end()) array_names.push_back(name);
  Array& a = arrays[name];
  a.size = sizeof(double);
  a.count = count;
  // Copies the memory as it is, so data holds size * count bytes, which doubles() relies on.
  a.data.assign(reinterpret_cast<const char*>(v), count * sizeof(double));
}

void Checkpoint::set_bytes(const std::string& name,
                           const std::vector<uint8_t>& v) {
  if (arrays.find(name) == arrays.end()) array_names.push_back(name);
  Array& a = arrays[name];
  a.size = 1;
  a.count = v.size();
  a.data.assign(reinterpret_cast<const char*>(v.data()), v.size());
}

std::string Checkpoint::text() const {
  std::string out = std::string(kFirstLine) + "\n" + kByteOrder + " " +
                    (little_endian() ? "little" : "big") + "\n";
  for (const std::string& key : keys) out += key + " " + values.at(key) + "\n";
  for (const std::string& name : array_names) {
    const Array& a = arrays.at(name);
    out += "array " + name + " " + std::to_string(a.size) + " " +
           std::to_string(a.count) + "\n";
    out += a.data;
    out += "\n";
  }
  // The right side is evaluated before the append, so the hash covers what precedes the checksum
  // line and not the line itself.
  out += "checksum " +
         hex_text(hash_words(kHashStart, out.data(), out.size())) + "\n";
  return out;
}

Checkpoint Checkpoint::parse(const std::string& bytes,
                             const std::string& path) {
  Parser p(bytes, path);
  Checkpoint c;
  c.path = path;
  // sizeof counts the terminating zero, which here stands for the newline: 20 characters and 1.
  if (bytes.compare(0, sizeof kFirstLine, std::string(kFirstLine) + "\n") != 0)
    p.fail("its first line is not \"" + std::string(kFirstLine) + "\"");
  p.line();
  for (;;) {
    // Where this line begins is where the hashed bytes end, if it proves to be the checksum line.
    const size_t line_start = p.at;
    const std::string line = p.line();
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0)
      p.fail("a line without a key and a value");
    const std::string key = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1);
    // The loop's one normal exit; a file without this line runs out of bytes and line() fails.
    if (key == "checksum") {
      if (p.at != bytes.size()) p.fail("bytes after the checksum");
      if (rest != hex_text(hash_words(kHashStart, bytes.data(), line_start)))
        p.fail("its checksum does not match its contents (a damaged file)");
      break;
    }
    if (key == "array") {
      ArrayRead read = p.array(rest);
      Array a;
      a.size = read.size;
      a.count = read.count;
      a.data = std::move(read.data);
      // emplace leaves an existing entry alone and reports false, which is how a duplicate shows.
      if (!c.arrays.emplace(read.name, std::move(a)).second)
        p.fail("the array " + read.name + " twice");
      c.array_names.push_back(read.name);
      continue;
    }
    if (!c.values.emplace(key, rest).second)
      p.fail("the key " + key + " twice");
    // The byte order stays out of keys because text() writes that line itself; listed, it would
    // appear twice.
    if (key != kByteOrder) c.keys.push_back(key);
  }
  if (c.value(kByteOrder) != (little_endian() ? "little" : "big"))
    throw file_error(path,
                     "the checkpoint was written on a machine of another "
                     "byte order");
  return c;
}

// The first line is read and checked before the rest, so that a file of
// another kind (a device of endless zeros, a huge sparse file) is refused
// after a few bytes instead of read whole.
Checkpoint Checkpoint::read(const std::string& path) {
  const OpenFile file = open_for_reading(path);
  std::string bytes(sizeof kFirstLine, '\0');
  errno = 0;
  // A file shorter than the first line gives fewer bytes, and the string shrinks to them, so the
  // comparison below fails.
  bytes.resize(std::fread(&bytes[0], 1, bytes.size(), file.get()));
  if (std::ferror(file.get())) throw system_file_error(path, errno);
  if (bytes != std::string(kFirstLine) + "\n")
    Parser(bytes, path)
        .fail("its first line is not \"" + std::string(kFirstLine) + "\"");
  // The stream already stands past the first line, so those bytes are put back in front.
  return parse(bytes + read_whole_stream(file.get(), path), path);
}

const std::string& Checkpoint::value(const std::string& key) const {
  const auto found = values.find(key);
  if (found == values.end())
    throw file_error(path, "the checkpoint has no " + key);
  return found->second;
}

double Checkpoint::number(const std::string& key) const {
  double v = 0;
  if (!finite_token(value(key), v))
    throw file_error(path, "the checkpoint's " + key + " is not a number");
  return v;
}

uint64_t Checkpoint::count(const std::string& key) const {
  uint64_t v = 0;
  if (!read_decimal(value(key), v))
    throw file_error(path,
                     "the checkpoint's " + key + " is not a whole number");
  return v;
}

const Checkpoint::Array& Checkpoint::array(const std::string& name, size_t size,
                                           uint64_t count) const {
  const auto found = arrays.find(name);
  if (found == arrays.end())
    throw file_error(path, "the checkpoint has no array " + name);
  // Both must match, not just the product: 8 elements of 1 byte are not 1 of 8.
  if (found->second.size != size || found->second.count != count)
    throw file_error(path,
                     "the checkpoint's array " + name + " holds " +
                         std::to_string(found->second.count) + " elements of " +
                         std::to_string(found->second.size) + " bytes, not " +
                         std::to_string(count) + " of " + std::to_string(size));
  return found->second;
}

std::vector<double> Checkpoint::doubles(const std::string& name,
                                        uint64_t count) const {
  const Array& a = array(name, sizeof(double), count);
  std::vector<double> v(count);
  // An empty vector's data() may be null, which memcpy must not be given.
  if (count > 0) std::memcpy(v.data(), a.data.data(), a.data.size());
  return v;
}

std::vector<uint8_t> Checkpoint::bytes(const std::string& name,
                                       uint64_t count) const {
  const Array& a = array(name, 1, count);
  return std::vector<uint8_t>(a.data.begin(), a.data.end());
}

// Passing the last result back as h continues the hash: keep_class adds a record at a time, and
// resume_classes hashes the same bytes in one call.
uint64_t hash_bytes(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void write_at(const std::string& path, uint64_t offset,
              const std::string& bytes) {
  // Opened without O_TRUNC, so the bytes before offset survive.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw system_file_error(path, errno);
  const char* data = bytes.data();
  size_t left = bytes.size();
  off_t at = static_cast<off_t>(offset);
  int error = 0;
  while (left > 0 && error == 0) {
    const ssize_t wrote = ::pwrite(fd, data, left, at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in; going round again might never end.
      error = wrote < 0 ? errno : EIO;
      break;
    }
    data += wrote;
    left -= static_cast<size_t>(wrote);
    at += wrote;
  }
  // By now at is offset plus the bytes written: 40 bytes at 100 cut a file of 200 to 140. This
  // comes before fsync so that the new length is synced too.
  if (error == 0 && ::ftruncate(fd, at) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // Closes after a failure as well, so the descriptor is not leaked, and keeps the first error.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) throw system_file_error(path, error);
}

std::string read_prefix(const std::string& path, uint64_t count,
                        const std::string& shorter) {
  const OpenFile file = open_for_reading(path);
  std::string bytes;
  char buffer[1 << 16];
  // Grows with what is really read, so a large count on a short file reserves nothing ahead. A
  // count of 70000 takes 65536 bytes, then asks for 4464.
  while (bytes.size() < count) {
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(sizeof buffer, count - bytes.size()));
    errno = 0;
    const size_t got = std::fread(buffer, 1, want, file.get());
    if (std::ferror(file.get())) throw system_file_error(path, errno);
    if (got == 0) throw file_error(path, shorter);
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace brisvel
