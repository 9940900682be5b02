// Data files compressed with gzip, bzip2, xz or zstd, known by their first
// bytes (not their names), read as the plain text they hold: the same
// examples, and the same errors with the same line numbers. A stream that
// is corrupt or cut short is an error that names the file and says what
// the format's library found, after the lines before the fault.
//
// The text is decompressed in rounds, each decompressed on one task of the
// pool while the text of the round before is parsed on the others (the
// parsers' parts go to the sink in file order), so that memory holds two
// rounds of text, not the file. Where a regular file holds several
// independent members (gzip members, zstd frames, bzip2 streams, which
// files cut in pieces, compressed apart and concatenated have), the members
// of a round are decompressed on several tasks at once: a member's start is
// guessed from its magic bytes and used only once the member before it is
// seen to end there, so the text is always what one decompressor gives. xz
// blocks are decompressed by liblzma's own threads. A single gzip member,
// zstd frame or bzip2 stream is decompressed by one thread.
#ifndef BRISVEL_DATA_READERS_COMPRESSED_INPUT_H
#define BRISVEL_DATA_READERS_COMPRESSED_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "data/readers/example_sinks.h"

namespace brisvel {

enum class Compression { kNone, kGzip, kBzip2, kXz, kZstd };

// The bytes that tell the formats apart.
constexpr size_t kMagicBytes = 6;

// The format whose magic [bytes, bytes + size) starts with; kNone for
// anything else (a plain text, or too few bytes).
Compression compression_of(const unsigned char* bytes, size_t size);

// "gzip", "bzip2", "xz", "zstd"; the usual file suffix (".gz", ...).
const char* compression_name(Compression format);
const char* compression_suffix(Compression format);

// Whether this build links the format's library.
bool compression_built(Compression format);

// The text of a round decompressed by one task, and the compressed bytes a
// task of a round takes (the spacing of the members' guessed starts).
constexpr size_t kRoundTextBytes = size_t(4) << 20;
constexpr size_t kMemberSpacingBytes = size_t(2) << 20;

struct CompressedReadOptions {
  int threads = 1;
  size_t round_text_bytes = kRoundTextBytes;
  size_t member_spacing_bytes = kMemberSpacingBytes;
};

// Reads the compressed text of an open file into sink. `head` holds the
// bytes already taken from the file (a pipe's first bytes, to tell its
// format); a regular file is read from its offset with pread instead, and
// head must then be empty. Throws file_error for a format this build does
// not read, a corrupt or truncated stream, or a file that changes while it
// is read, and format_error for a bad line, as read_data does.
void read_compressed(std::FILE* file, const std::string& head,
                     Compression format, const std::string& path,
                     ExampleSink& sink, const CompressedReadOptions& options);

}  // namespace brisvel

#endif
