/*
 * Reads this process's part of a data set and settles with the other processes whether the whole
 * set was read. read_parts drives it: read_own_part fills the sink, from a run of shards or from
 * one byte range of a single file, and its numbers go into a report that all processes exchange at
 * one meeting. Faults are held back until that meeting, so each process reaches it and they all go
 * on or stop together. The pattern functions turn a shard's number into its file name, and
 * PartLayout maps places in the whole set to ranks.
 */
#include "mpi/data_parts.h"

#include <algorithm>
#include <numeric>

#include <sys/stat.h>

#include "data/brisvel_error.h"
#include "data/readers/data_reader.h"
#include "data/readers/parallel_reader.h"
#include "data/shard_sets.h"

namespace brisvel {

// Counts {3, 0, 2} give offsets {0, 3, 3, 5}: the leading 0 makes first(0) valid, and the last
// entry is the total.
PartLayout::PartLayout(const std::vector<uint64_t>& counts) : offsets(1, 0) {
  for (uint64_t count : counts) offsets.push_back(offsets.back() + count);
}

// The last part that starts at or before index: an empty part starts where
// the next one does, so it is never the owner.
int PartLayout::owner(uint64_t index) const {
  // With offsets {0, 3, 3, 5}, index 3 finds the 5 at position 3 and so gives part 2, passing over
  // the empty part 1. An index at or above the total would give a rank one past the last.
  const auto after = std::upper_bound(offsets.begin(), offsets.end(), index);
  return static_cast<int>(after - offsets.begin()) - 1;
}

namespace {

// A conversion: "%", an optional "0", up to two digits of width, "d".
struct Conversion {
  size_t start = std::string::npos, end = 0;
  bool zeros = false;
  int width = 0;
};

// The pattern's one conversion; start stays npos when it has not exactly one
// or holds another "%" than "%%".
Conversion find_conversion(const std::string& pattern) {
  // none keeps its npos start and is what every malformed pattern returns, even when a good
  // conversion was found earlier.
  Conversion found, none;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    if (found.start != std::string::npos) return none;
    Conversion c;
    c.start = i++;
    if (i < pattern.size() && pattern[i] == '0') {
      c.zeros = true;
      ++i;
    }
    // The two-digit limit keeps the width at 99 or less: in "%123d" the scan stops at the 3, which
    // is not a 'd', and the pattern is refused.
    for (int digits = 0; i < pattern.size() && digits < 2 &&
                         pattern[i] >= '0' && pattern[i] <= '9';
         ++i, ++digits)
      c.width = c.width * 10 + (pattern[i] - '0');
    if (i == pattern.size() || pattern[i] != 'd') return none;
    // i stays on the 'd' and the loop's own step passes it, so end is the first character of the
    // text after the conversion.
    c.end = i + 1;
    found = c;
  }
  return found;
}

// "%%" as "%".
std::string literal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') ++i;
  }
  return out;
}

}  // namespace

std::optional<std::string> shard_pattern_problem(const std::string& pattern) {
  if (find_conversion(pattern).start != std::string::npos) return std::nullopt;
  return "the shard pattern " +
         quoted(pattern.data(), pattern.data() + pattern.size()) +
         " needs exactly one %d (or %03d, ...) for the shard's number, and "
         "%% for a percent sign";
}

// The pattern must have passed shard_pattern_problem, since the cuts below rely on a found
// conversion. For "part-%03d.txt", shard 7 gets two zeros in front and becomes part-007.txt, while
// 1234 is wider than the field and keeps all its digits.
std::string shard_name(const std::string& pattern, int i) {
  const Conversion c = find_conversion(pattern);
  std::string number = std::to_string(i);
  if (static_cast<int>(number.size()) < c.width)
    number.insert(0, static_cast<size_t>(c.width) - number.size(),
                  c.zeros ? '0' : ' ');
  return literal(pattern.substr(0, c.start)) + number +
         literal(pattern.substr(c.end));
}

namespace {

// The numbers each process brings to the meeting after its reading.
enum Value { kExamples, kDimension, kLines, kFileSize, kSeconds, kNanoseconds };

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string file_name_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The manifest that the shards are checked against, if any.
std::optional<ShardManifest> shards_manifest(const DataLocation& where) {
  // A manifest named by the user is read without asking whether it exists; only the one looked for
  // beside the shards may be absent.
  std::string path = where.manifest;
  if (path.empty()) {
    path = manifest_beside(where.path);
    if (!exists(path)) return std::nullopt;
  }
  ShardManifest manifest = read_manifest(path);
  // Equal counts also keep check_shard's index into the manifest within range.
  if (manifest.shards.size() != static_cast<size_t>(where.shards))
    throw file_error(path, "the manifest lists " +
                               std::to_string(manifest.shards.size()) +
                               " shards, not the " +
                               std::to_string(where.shards) + " of -shards");
  return manifest;
}

void check_shard(const std::string& path, int i,
                 const std::optional<ShardManifest>& manifest) {
  // Stays null without a manifest, and shard_problem then has no record to compare with.
  const ShardRecord* expected = nullptr;
  if (manifest) {
    expected = &manifest->shards[static_cast<size_t>(i)];
    if (file_name_of(path) != expected->name)
      throw file_error(path, "the manifest names shard " + std::to_string(i) +
                                 " " + expected->name);
  }
  if (std::optional<std::string> problem = shard_problem(path, expected))
    throw file_error(path, *problem);
}

MeetingReport read_own_part(int rank, int size, const DataLocation& where,
                            ExampleSink& sink,
                            const std::function<PartContents()>& contents) {
  MeetingReport mine;
  if (where.shards > 0) {
    const ShardRun run = shard_run(rank, size, where.shards);
    // A process with an empty run has nothing to check, so it does not look for the manifest.
    const std::optional<ShardManifest> manifest =
        run.first < run.end ? shards_manifest(where) : std::nullopt;
    for (int i = run.first; i < run.end; ++i) {
      const std::string path = shard_name(where.path, i);
      check_shard(path, i, manifest);
      read_data_file(path, sink);
    }
  } else {
    const RangeReading reading =
        read_line_range(where.path, static_cast<uint64_t>(rank),
                        static_cast<uint64_t>(size), sink);
    mine.values[kLines] = reading.lines;
    mine.values[kFileSize] = reading.file.size;
    // The times are only compared for equality, so the cast to unsigned loses nothing, even for a
    // negative time.
    mine.values[kSeconds] = static_cast<uint64_t>(reading.file.mtime_seconds);
    mine.values[kNanoseconds] =
        static_cast<uint64_t>(reading.file.mtime_nanoseconds);
  }
  const PartContents held = contents();
  mine.values[kExamples] = held.examples;
  mine.values[kDimension] = held.dimension;
  return mine;
}

// A bad line of this process's range, numbered in the whole file.
std::exception_ptr numbered_in_file(std::exception_ptr fault,
                                    const std::vector<MeetingReport>& reports,
                                    int rank) {
  // If ranks 0 and 1 read 100 and 50 lines, rank 2 has 150 lines before its own.
  uint64_t lines_before = 0;
  for (int r = 0; r < rank; ++r) lines_before += reports[r].values[kLines];
  try {
    std::rethrow_exception(fault);
  } catch (const BrisvelError& e) {
    return std::make_exception_ptr(in_whole_file(e, lines_before));
  } catch (...) {
    return fault;
  }
}

bool same_file(const MeetingReport& a, const MeetingReport& b) {
  return a.values[kFileSize] == b.values[kFileSize] &&
         a.values[kSeconds] == b.values[kSeconds] &&
         a.values[kNanoseconds] == b.values[kNanoseconds];
}

}  // namespace

uint64_t PartsRead::total() const {
  // The uint64_t start value sets the type of the sum; a plain 0 would add in int.
  return std::accumulate(examples.begin(), examples.end(), uint64_t(0));
}

ShardRun shard_run(int rank, int size, int shards) {
  const auto start = [&](int r) {
    // Rounds down, in long long so the product cannot overflow int. Ten shards on 4 processes
    // start at 0, 2, 5, 7 and end at 10; two shards on 4 leave ranks 0 and 2 with none. As each
    // run ends where the next starts, no shard is skipped or read twice.
    return static_cast<int>(static_cast<long long>(r) * shards / size);
  };
  return ShardRun{start(rank), start(rank + 1)};
}

PartsRead read_parts(ProcessGroup& group, const DataLocation& where,
                     ExampleSink& sink,
                     const std::function<PartContents()>& contents) {
  MeetingReport mine;
  std::exception_ptr fault;
  try {
    // Nothing may escape here: a process that left before the meeting would keep the others
    // waiting in it. After a throw, mine is still as constructed, with only failed set below.
    mine = read_own_part(group.rank(), group.size(), where, sink, contents);
  } catch (...) {
    fault = std::current_exception();
    mine.failed = 1;
  }
  const std::vector<MeetingReport> reports = group.meet(mine);
  if (any_failed(reports)) {
    // The processes before the first that failed read all their lines, so
    // its line number counts them; a later fault is never told.
    if (fault && where.shards == 0)
      fault = numbered_in_file(fault, reports, group.rank());
    // Thrown in every process; those that read their part well pass a null fault.
    throw FaultAnnounced(fault);
  }
  // All processes compare the same reports with rank 0's, so they reach the same verdict without
  // another meeting.
  if (where.shards == 0)
    for (const MeetingReport& report : reports)
      if (!same_file(report, reports[0]))
        throw file_error(where.path, "the file changed while it was read");
  PartsRead parts;
  for (const MeetingReport& report : reports) {
    parts.examples.push_back(report.values[kExamples]);
    parts.dimension = std::max(
        parts.dimension, static_cast<uint32_t>(report.values[kDimension]));
  }
  return parts;
}

}  // namespace brisvel
