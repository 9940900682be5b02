#include "data/readers/compressed_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "data/brisvel_error.h"
#include "data/formats/data_parser.h"
#include "data/readers/text_file.h"
#include "data/system/threads.h"

#ifdef BRISVEL_WITH_ZLIB
#include <zlib.h>
#endif
#ifdef BRISVEL_WITH_BZIP2
#include <bzlib.h>
#endif
#ifdef BRISVEL_WITH_LZMA
#include <lzma.h>
#endif
#ifdef BRISVEL_WITH_ZSTD
#include <zstd.h>
#endif

namespace brisvel {

namespace {

bool starts_with(const unsigned char* bytes, size_t size, const char* magic,
                 size_t n) {
  return size >= n && std::memcmp(bytes, magic, n) == 0;
}

}  // namespace

Compression compression_of(const unsigned char* b, size_t size) {
  if (starts_with(b, size, "\x1f\x8b", 2)) return Compression::kGzip;
  if (starts_with(b, size, "BZh", 3) && size >= 4 && b[3] >= '1' && b[3] <= '9')
    return Compression::kBzip2;
  if (starts_with(b, size,
                  "\xfd"
                  "7zXZ\0",
                  6))
    return Compression::kXz;
  if (starts_with(b, size, "\x28\xb5\x2f\xfd", 4)) return Compression::kZstd;
  // A zstd skippable frame (metadata before the data frames).
  if (size >= 4 && (b[0] & 0xf0) == 0x50 &&
      std::memcmp(b + 1, "\x2a\x4d\x18", 3) == 0)
    return Compression::kZstd;
  return Compression::kNone;
}

const char* compression_name(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return "gzip";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kXz:
      return "xz";
    case Compression::kZstd:
      return "zstd";
    case Compression::kNone:
      break;
  }
  return "plain";
}

const char* compression_suffix(Compression format) {
  switch (format) {
    case Compression::kGzip:
      return ".gz";
    case Compression::kBzip2:
      return ".bz2";
    case Compression::kXz:
      return ".xz";
    case Compression::kZstd:
      return ".zst";
    case Compression::kNone:
      break;
  }
  return "";
}

bool compression_built(Compression format) {
  switch (format) {
#ifdef BRISVEL_WITH_ZLIB
    case Compression::kGzip:
      return true;
#endif
#ifdef BRISVEL_WITH_BZIP2
    case Compression::kBzip2:
      return true;
#endif
#ifdef BRISVEL_WITH_LZMA
    case Compression::kXz:
      return true;
#endif
#ifdef BRISVEL_WITH_ZSTD
    case Compression::kZstd:
      return true;
#endif
    case Compression::kNone:
      return true;
    default:
      return false;
  }
}

namespace {

// What a format's library found wrong, before the file's name is added.
struct DecodeFault {
  std::string message;
};

// Growing text without the zero fill of a vector: the decompressor writes
// every byte.
class Text {
 public:
  Text() = default;
  Text(Text&& other) noexcept { swap(other); }
  Text& operator=(Text&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Text() { std::free(bytes); }

  char* data() const { return bytes; }
  size_t size() const { return used; }
  // Room for at least n more bytes after the text.
  char* room(size_t n) {
    if (capacity - used < n) {
      const size_t grown = std::max(used + n, capacity + capacity / 2);
      char* moved = static_cast<char*>(std::realloc(bytes, grown));
      if (moved == nullptr) throw std::bad_alloc();
      bytes = moved;
      capacity = grown;
    }
    return bytes + used;
  }
  void clear() { used = 0; }
  void grow_to(const char* end) { used = static_cast<size_t>(end - bytes); }
  void append(const char* p, size_t n) {
    if (n == 0) return;
    std::memcpy(room(n), p, n);
    used += n;
  }

 private:
  void swap(Text& other) {
    std::swap(bytes, other.bytes);
    std::swap(used, other.used);
    std::swap(capacity, other.capacity);
  }
  char* bytes = nullptr;
  size_t used = 0, capacity = 0;
};

// One format's decompressor, a member at a time (a gzip member, a bzip2
// stream, a zstd frame; xz's concatenated streams are one).
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decompresses from [in, in_end) into [out, out_end), moving both; `last`:
  // no input follows in_end. True when the member ended.
  virtual bool decode(const uint8_t*& in, const uint8_t* in_end, char*& out,
                      char* out_end, bool last) = 0;
  // Ready for the next member.
  virtual void restart() = 0;
};

#if defined(BRISVEL_WITH_ZLIB) || defined(BRISVEL_WITH_BZIP2)
unsigned int clamp_uint(size_t n) {
  return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX));
}
#endif

#ifdef BRISVEL_WITH_ZLIB
class GzipDecoder : public Decoder {
 public:
  GzipDecoder() {
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipDecoder() override { inflateEnd(&z); }
  bool decode(const uint8_t*& in, const uint8_t* in_end, char*& out,
              char* out_end, bool) override {
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = clamp_uint(static_cast<size_t>(in_end - in));
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = clamp_uint(static_cast<size_t>(out_end - out));
    const int status = inflate(&z, Z_NO_FLUSH);
    in = z.next_in;
    out = reinterpret_cast<char*>(z.next_out);
    if (status == Z_STREAM_END) return true;
    if (status == Z_OK || status == Z_BUF_ERROR) return false;
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    throw DecodeFault{z.msg != nullptr ? z.msg : zError(status)};
  }
  void restart() override { inflateReset(&z); }

 private:
  z_stream z{};
};
#endif

#ifdef BRISVEL_WITH_BZIP2
class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { start(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s); }
  bool decode(const uint8_t*& in, const uint8_t* in_end, char*& out,
              char* out_end, bool) override {
    s.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
    s.avail_in = clamp_uint(static_cast<size_t>(in_end - in));
    s.next_out = out;
    s.avail_out = clamp_uint(static_cast<size_t>(out_end - out));
    const int status = BZ2_bzDecompress(&s);
    in = reinterpret_cast<const uint8_t*>(s.next_in);
    out = s.next_out;
    if (status == BZ_STREAM_END) return true;
    if (status == BZ_OK) return false;
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    throw DecodeFault{status == BZ_DATA_ERROR_MAGIC
                          ? "not bzip2 data"
                          : "data integrity error (the data are corrupt)"};
  }
  void restart() override {
    BZ2_bzDecompressEnd(&s);
    start();
  }

 private:
  void start() {
    s = bz_stream{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  bz_stream s{};
};
#endif

#ifdef BRISVEL_WITH_LZMA
class XzDecoder : public Decoder {
 public:
  explicit XzDecoder(int threads) {
    lzma_mt mt{};
    mt.flags = LZMA_CONCATENATED;
    mt.threads = static_cast<uint32_t>(std::max(threads, 1));
    mt.memlimit_threading = std::max<uint64_t>(lzma_physmem() / 4, 1u << 26);
    mt.memlimit_stop = UINT64_MAX;
    if (lzma_stream_decoder_mt(&s, &mt) != LZMA_OK) throw std::bad_alloc();
  }
  ~XzDecoder() override { lzma_end(&s); }
  bool decode(const uint8_t*& in, const uint8_t* in_end, char*& out,
              char* out_end, bool last) override {
    s.next_in = in;
    s.avail_in = static_cast<size_t>(in_end - in);
    s.next_out = reinterpret_cast<uint8_t*>(out);
    s.avail_out = static_cast<size_t>(out_end - out);
    const lzma_ret status = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
    in = s.next_in;
    out = reinterpret_cast<char*>(s.next_out);
    switch (status) {
      case LZMA_STREAM_END:
        return true;
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        return false;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_MEMLIMIT_ERROR:
        throw DecodeFault{"needs too much memory"};
      case LZMA_FORMAT_ERROR:
        throw DecodeFault{"not xz data"};
      case LZMA_OPTIONS_ERROR:
        throw DecodeFault{"unsupported options"};
      default:
        throw DecodeFault{"the data are corrupt"};
    }
  }
  void restart() override {}  // the stream decoder takes them all

 private:
  lzma_stream s = LZMA_STREAM_INIT;
};
#endif

#ifdef BRISVEL_WITH_ZSTD
class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : d(ZSTD_createDCtx()) {
    if (d == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(d); }
  bool decode(const uint8_t*& in, const uint8_t* in_end, char*& out,
              char* out_end, bool) override {
    ZSTD_inBuffer from{in, static_cast<size_t>(in_end - in), 0};
    ZSTD_outBuffer to{out, static_cast<size_t>(out_end - out), 0};
    const size_t status = ZSTD_decompressStream(d, &to, &from);
    if (ZSTD_isError(status)) throw DecodeFault{ZSTD_getErrorName(status)};
    in += from.pos;
    out += to.pos;
    return status == 0;  // the frame is decoded and flushed
  }
  void restart() override { ZSTD_DCtx_reset(d, ZSTD_reset_session_only); }

 private:
  ZSTD_DCtx* d;
};
#endif

std::unique_ptr<Decoder> new_decoder(Compression format, int threads) {
  switch (format) {
#ifdef BRISVEL_WITH_ZLIB
    case Compression::kGzip:
      return std::make_unique<GzipDecoder>();
#endif
#ifdef BRISVEL_WITH_BZIP2
    case Compression::kBzip2:
      return std::make_unique<Bzip2Decoder>();
#endif
#ifdef BRISVEL_WITH_LZMA
    case Compression::kXz:
      return std::make_unique<XzDecoder>(threads);
#endif
#ifdef BRISVEL_WITH_ZSTD
    case Compression::kZstd:
      return std::make_unique<ZstdDecoder>();
#endif
    default:
      break;
  }
  (void)threads;
  return nullptr;
}

// The compressed bytes: a regular file read with pread from any offset (a
// task each), or a stream read in order (one task), its first bytes given.
struct Source {
  std::FILE* file = nullptr;
  int fd = -1;
  bool regular = false;
  uint64_t size = 0;  // a regular file's
  std::string head;   // a stream's bytes taken to tell its format
  const std::string* path = nullptr;
};

constexpr size_t kInputBlock = size_t(1) << 20;

// One task's window on the compressed bytes.
class Cursor {
 public:
  Cursor(const Source& source, uint64_t offset)
      : source(source), start(offset) {
    if (!source.regular) {
      bytes.assign(source.head.begin(), source.head.end());
      held = bytes.size();
    }
  }

  const uint8_t* begin() const { return bytes.data() + at; }
  const uint8_t* end() const { return bytes.data() + held; }
  size_t available() const { return held - at; }
  uint64_t offset() const { return start + at; }  // a regular file's
  bool ended() const { return all_read; }
  void consume_to(const uint8_t* p) {
    at = static_cast<size_t>(p - bytes.data());
  }

  // Reads more, keeping the bytes not yet consumed; false at the end.
  bool fill(size_t wanted = kInputBlock) {
    if (all_read) return false;
    if (held > at) std::memmove(bytes.data(), bytes.data() + at, held - at);
    start += at;
    held -= at;
    at = 0;
    if (bytes.size() < held + wanted) bytes.resize(held + wanted);
    size_t got = 0;
    if (source.regular) {
      const uint64_t from = start + held;
      const size_t n =
          static_cast<size_t>(std::min<uint64_t>(wanted, source.size - from));
      while (got < n) {
        const ssize_t r = pread(source.fd, bytes.data() + held + got, n - got,
                                static_cast<off_t>(from + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw system_file_error(*source.path, errno);
        if (r == 0)
          throw file_error(*source.path, "the file changed while it was read");
        got += static_cast<size_t>(r);
      }
      all_read = from + got == source.size;
    } else {
      errno = 0;
      got = std::fread(bytes.data() + held, 1, wanted, source.file);
      if (got < wanted) {
        if (std::ferror(source.file))
          throw system_file_error(*source.path, errno);
        all_read = true;
      }
    }
    held += got;
    return got > 0 || all_read;
  }

 private:
  const Source& source;
  std::vector<uint8_t> bytes;
  size_t at = 0, held = 0;
  uint64_t start;
  bool all_read = false;
};

// What one task decompressed: its text, and where in the compressed bytes
// it stopped.
struct Piece {
  uint64_t start = 0;
  uint64_t end = 0;
  bool at_member_start = false;  // stopped between members
  bool input_ended = false;      // ... at the end of the input
  bool given_up = false;         // a guessed member longer than the cap
  Text text;
  std::exception_ptr fault;
};

// A decompressor with its place in the bytes: the one that reads the text
// in order (the lead), or one that starts at a guessed member.
struct Reader {
  Reader(const Source& source, uint64_t offset, Compression format, int threads)
      : decoder(new_decoder(format, threads)),
        cursor(source, offset),
        format(format) {}
  std::unique_ptr<Decoder> decoder;
  Cursor cursor;
  Compression format;
  bool in_member = false;
  bool started = false;
};

constexpr size_t kOutputStep = size_t(1) << 20;

// Decompresses members into text until a member ends at or after stop_at,
// the input ends, or the text reaches cap bytes (inside a member). A
// member must start with its format's magic.
void run_reader(Reader& r, Piece& piece, Text& text, uint64_t stop_at,
                size_t cap) {
  Cursor& in = r.cursor;
  const size_t cap_at = text.size() + cap;
  for (;;) {
    if (!r.in_member) {
      if (in.offset() >= stop_at) {
        piece.at_member_start = true;
        break;
      }
      if (in.available() < kMagicBytes && !in.ended()) in.fill();
      if (in.available() == 0 && in.ended()) {
        piece.at_member_start = piece.input_ended = true;
        break;
      }
      if (compression_of(in.begin(), in.available()) != r.format)
        throw DecodeFault{std::string("bytes after the ") +
                          compression_name(r.format) + " data are not " +
                          compression_name(r.format) + " data"};
      if (r.started) r.decoder->restart();
      r.started = r.in_member = true;
    }
    if (text.size() >= cap_at) break;
    if (in.available() == 0 && !in.ended()) in.fill();
    const uint8_t* from = in.begin();
    // Room for the rest of the round at once: a decoder then writes its
    // blocks in place rather than through a buffer of its own.
    const size_t step = std::max(kOutputStep, cap_at - text.size());
    char* out = text.room(step);
    char* const out_begin = out;
    const bool ended =
        r.decoder->decode(from, in.end(), out, out_begin + step, in.ended());
    text.grow_to(out);
    const bool progress = from != in.begin() || out != out_begin;
    in.consume_to(from);
    if (ended) {
      r.in_member = false;
      continue;
    }
    if (!progress) {
      if (in.available() == 0 && in.ended())
        throw DecodeFault{"the data end early: the file is cut short"};
      if (!in.fill(std::max(kInputBlock, in.available())))
        throw DecodeFault{"the data end early: the file is cut short"};
    }
  }
  piece.end = in.offset();
}

// Runs a reader into piece, keeping a fault as the piece's (with the file's
// name and the format's) rather than throwing it.
void run_keeping_fault(Reader& r, Piece& piece, Text& text, uint64_t stop_at,
                       size_t cap, const Source& source) {
  try {
    run_reader(r, piece, text, stop_at, cap);
  } catch (const DecodeFault& fault) {
    piece.fault = std::make_exception_ptr(file_error(
        *source.path, std::string("the ") + compression_name(r.format) +
                          " stream is corrupt: " + fault.message));
  } catch (...) {
    piece.fault = std::current_exception();
  }
}

// Decompresses the rest of the reader's member, for the check at its end
// (a gzip member's CRC, a zstd frame's checksum): a line that is bad
// because its member is corrupt is told as the corruption.
std::exception_ptr finish_member(Reader& r, const Source& source, size_t step) {
  while (r.in_member) {
    Piece piece;
    Text scratch;
    run_keeping_fault(r, piece, scratch, 0, step, source);
    if (piece.fault) return piece.fault;
  }
  return nullptr;
}

// Whether a member plausibly starts at b: its magic and the header bits
// that must be 0.
bool member_start(Compression format, const unsigned char* b, size_t n) {
  switch (format) {
    case Compression::kGzip:
      return n >= 4 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 &&
             (b[3] & 0xe0) == 0;
    case Compression::kBzip2:
      return n >= 10 && compression_of(b, n) == Compression::kBzip2 &&
             std::memcmp(b + 4, "1AY&SY", 6) == 0;
    case Compression::kZstd:
      return n >= 5 && std::memcmp(b, "\x28\xb5\x2f\xfd", 4) == 0 &&
             (b[4] & 0x08) == 0;
    default:
      return false;
  }
}

// The first plausible member start in [from, from + span) of a regular
// file, or 0 (no member starts at 0 but the first).
uint64_t guess_member(const Source& source, Compression format, uint64_t from,
                      size_t span) {
  if (from >= source.size) return 0;
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(span + 16, source.size - from));
  std::vector<unsigned char> bytes(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(source.fd, bytes.data() + got, n - got,
                            static_cast<off_t>(from + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;  // the lead's own read tells the fault
    got += static_cast<size_t>(r);
  }
  const unsigned char first = format == Compression::kGzip    ? 0x1f
                              : format == Compression::kBzip2 ? 'B'
                                                              : 0x28;
  const size_t limit = std::min(span, n);
  for (size_t i = 0; i < limit;) {
    const void* p = std::memchr(bytes.data() + i, first, limit - i);
    if (p == nullptr) break;
    i = static_cast<size_t>(static_cast<const unsigned char*>(p) -
                            bytes.data());
    if (member_start(format, bytes.data() + i, n - i)) return from + i;
    ++i;
  }
  return 0;
}

// One range of a round's text parsed into a part of the sink (or into the
// sink itself, for a sink that cannot be split).
struct ParseJob {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool text_start = false, text_end = false;
  ExampleSink* sink = nullptr;
  std::unique_ptr<ExampleSink> part;
  uint64_t lines = 0, bad_line = 0;
  std::string problem;
  std::exception_ptr fault;
};

void parse_job(ParseJob& job, LabelRule labels) {
  ExampleSink& into = job.part ? *job.part : *job.sink;
  DataParser parser(into, labels);
  const char* p = job.begin;
  if (job.text_start) {
    const char* problem = nullptr;
    p = skip_byte_order_mark(p, job.end, problem);
    if (problem != nullptr) {
      job.bad_line = 1;
      job.problem = problem;
      return;
    }
  }
  if (job.part) {
    size_t pairs = static_cast<size_t>(count_colons(p, job.end));
    if (const size_t added = into.added_pairs())
      pairs += added * static_cast<size_t>(count_lines(p, job.end));
    into.expect_pairs(pairs);
  }
  ParseStop stop = parser.parse_lines(p, job.end);
  if (!stop.problem && job.text_end)
    stop.problem = parser.parse_last_line(stop.rest, job.end);
  if (stop.problem) {
    job.bad_line = parser.lines + 1;
    job.problem = *stop.problem;
  }
  job.lines = parser.lines;
}

// The end of the line that holds p - 1: after the first "\n" at or after
// p - 1, or end.
const char* line_end_from(const char* p, const char* begin, const char* end) {
  if (p <= begin) return begin;
  const void* nl = std::memchr(p - 1, '\n', static_cast<size_t>(end - (p - 1)));
  return nl == nullptr ? end : static_cast<const char*>(nl) + 1;
}

}  // namespace

void read_compressed(std::FILE* file, const std::string& head,
                     Compression format, const std::string& path,
                     ExampleSink& sink, const CompressedReadOptions& options) {
  if (!compression_built(format))
    throw file_error(path, std::string("this build reads no ") +
                               compression_suffix(format) + " files (" +
                               compression_name(format) +
                               "): decompress it first, or build with its "
                               "library (scripts/install-deps.sh build)");
  const int threads = std::max(options.threads, 1);
  const FileSnapshot before = take_snapshot(file);
  Source source;
  source.file = file;
  source.fd = fileno(file);
  source.regular = before.regular;
  source.size = before.size;
  source.head = head;
  source.path = &path;

  const uint64_t first = before.regular ? before.offset : 0;
  auto lead = std::make_unique<Reader>(source, first, format, threads);
  // Members are guessed in regular files of the formats that have them.
  const bool guess = before.regular && format != Compression::kXz &&
                     threads > 1 && options.member_spacing_bytes > 0;
  const size_t spacing = std::max<size_t>(options.member_spacing_bytes, 64);
  const size_t round_text = std::max<size_t>(options.round_text_bytes, 1);
  const size_t guessed_cap = 4 * round_text;
  const LabelRule labels = sink.label_rule();
  const bool split = sink.new_part() != nullptr;

  Text ready;                      // the text this round parses
  Text spare;                      // the round before's, for the next
  bool ready_is_last = false;      // it ends the text
  bool ready_checked = true;       // its members' ends were reached
  std::exception_ptr ready_fault;  // what follows ready's text
  bool decoding = true, text_start = true;
  uint64_t lines_before = 0;
  std::vector<Reader> guessed;  // this round's
  std::vector<Piece> ahead;     // guessed members the lead has not reached
  uint64_t searched_to = 0;     // the bytes before it searched for guesses
  for (;;) {
    // The parse of ready: its complete lines, in ranges at line ends; the
    // rest waits for the next round's text.
    const char* b = ready.data();
    const char* e = b + ready.size();
    const char* cut = e;
    if (!ready_is_last) {
      cut = b;
      for (const char* p = e; p > b; --p)
        if (p[-1] == '\n') {
          cut = p;
          break;
        }
    }
    std::vector<ParseJob> jobs;
    if (cut > b || (ready_is_last && text_start)) {
      const size_t ranges = split ? static_cast<size_t>(threads) * 2 : 1;
      const size_t length = static_cast<size_t>(cut - b);
      const char* from = b;
      for (size_t i = 0; i < ranges && from < cut; ++i) {
        const char* to =
            i + 1 == ranges
                ? cut
                : line_end_from(b + length * (i + 1) / ranges, from, cut);
        if (to <= from && i + 1 < ranges) continue;
        ParseJob& job = jobs.emplace_back();
        job.begin = from;
        job.end = to;
        job.text_start = text_start && from == b;
        job.sink = &sink;
        if (split) job.part = sink.new_part();
        from = to;
      }
      if (!jobs.empty()) jobs.back().text_end = ready_is_last;
      text_start = text_start && jobs.empty();
    }
    // The buffers take turns, so that their pages are not new each round.
    Text next = std::move(spare);
    next.clear();
    next.append(cut, static_cast<size_t>(e - cut));

    // The decompression of the next round: the lead, and where it stands
    // between members, readers at the members guessed after it.
    uint64_t lead_stop = UINT64_MAX;
    guessed.clear();
    const bool decode = decoding && !ready_fault;
    if (decode && guess && ahead.empty()) {
      // Windows ahead of the lead, each searched once in the whole read,
      // until there are guesses for every thread.
      const uint64_t at = lead->cursor.offset();
      const uint64_t reach = at + uint64_t(4 * threads + 2) * spacing;
      std::vector<uint64_t> starts;
      uint64_t from = std::max(at + spacing, searched_to);
      for (; from < reach && from < source.size &&
             starts.size() < static_cast<size_t>(threads) + 1;
           from += spacing) {
        const uint64_t s = guess_member(source, format, from, spacing);
        if (s > at && (starts.empty() || s > starts.back()))
          starts.push_back(s);
      }
      searched_to = std::max(searched_to, from);
      // Each guessed reader stops at the next guess; the last guess only
      // ends the one before it.
      for (size_t j = 0; j + 1 < starts.size(); ++j) {
        guessed.emplace_back(source, starts[j], format, 1);
        Piece& piece = ahead.emplace_back();
        piece.start = starts[j];
        piece.end = starts[j + 1];
      }
    }
    // The lead stops between members where the first guess starts, if it
    // is one; it may then hold as much text as a guessed member, so that
    // the decompressors of a round have about the same work.
    size_t lead_cap = round_text;
    if (!ahead.empty()) {
      lead_stop = ahead.front().start;
      lead_cap = guessed_cap;
    }
    Piece lead_piece;
    const size_t decode_tasks = decode ? 1 + guessed.size() : 0;
    parallel_for(decode_tasks + jobs.size(), threads, [&](size_t i, int) {
      if (i == 0 && decode) {
        run_keeping_fault(*lead, lead_piece, next, lead_stop, lead_cap, source);
      } else if (i < decode_tasks) {
        Piece& p = ahead[i - 1];
        const uint64_t stop = p.end;
        run_keeping_fault(guessed[i - 1], p, p.text, stop, guessed_cap, source);
        if (!p.at_member_start && !p.fault) p.given_up = true;
      } else {
        ParseJob& job = jobs[i - decode_tasks];
        try {
          parse_job(job, labels);
        } catch (...) {
          job.fault = std::current_exception();
        }
      }
    });

    // The parts in file order: the first fault in the text is the one told.
    for (ParseJob& job : jobs) {
      if (job.fault) std::rethrow_exception(job.fault);
      if (job.bad_line != 0) {
        if (ready_fault) std::rethrow_exception(ready_fault);
        if (!ready_checked)
          if (std::exception_ptr fault =
                  finish_member(*lead, source, round_text))
            std::rethrow_exception(fault);
        throw format_error(path, lines_before + job.bad_line, job.problem);
      }
      if (job.part) sink.append_part(*job.part);
      lines_before += job.lines;
    }
    if (ready_fault) std::rethrow_exception(ready_fault);
    if (ready_is_last) break;

    if (decode) {
      ready_fault = lead_piece.fault;
      ready_checked = lead_piece.at_member_start;
      bool ended = lead_piece.input_ended;
      if (!ready_fault && lead_piece.at_member_start && !ended) {
        // The guessed members that the text in order reaches, in order;
        // guesses it passed fell inside members.
        uint64_t at = lead_piece.end;
        const auto drop_passed = [&] {
          while (!ahead.empty() && ahead.front().start < at)
            ahead.erase(ahead.begin());
        };
        drop_passed();
        while (!ahead.empty() && ahead.front().start == at &&
               !ahead.front().given_up) {
          Piece& p = ahead.front();
          next.append(p.text.data(), p.text.size());
          if (p.fault) {
            ready_fault = p.fault;
            break;
          }
          at = p.end;
          ended = p.input_ended;
          ahead.erase(ahead.begin());
          if (ended) break;
          drop_passed();
        }
        // A guessed member too long to hold is read by the lead in order.
        if (ready_fault || ended ||
            (!ahead.empty() && ahead.front().start == at))
          ahead.clear();
        if (!ready_fault && !ended && at != lead->cursor.offset())
          lead = std::make_unique<Reader>(source, at, format, threads);
      }
      if (ended) decoding = false;
    }
    spare = std::move(ready);
    ready = std::move(next);
    ready_is_last = !decoding && !ready_fault;
  }
  if (before.regular)
    check_unchanged(file, before, before.size - before.offset, path);
}

}  // namespace brisvel
