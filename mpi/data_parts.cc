#include "mpi/data_parts.h"

#include <algorithm>
#include <numeric>

#include "data/data_reader.h"
#include "data/line_ranges.h"
#include "mpi/shard_names.h"

namespace {

// The numbers each process brings to the meeting after its reading.
enum Value { kExamples, kDimension, kLines, kFileSize, kSeconds, kNanoseconds };

MeetingReport read_own_part(int rank, int size, const DataLocation& where,
                            ExampleSink& sink,
                            const std::function<PartContents()>& contents) {
  MeetingReport mine;
  if (where.shards > 0) {
    const ShardRun run = shard_run(rank, size, where.shards);
    for (int i = run.first; i < run.end; ++i)
      read_data_file(shard_name(where.path, i), sink);
  } else {
    const RangeReading reading =
        read_line_range(where.path, static_cast<uint64_t>(rank),
                        static_cast<uint64_t>(size), sink);
    mine.values[kLines] = reading.lines;
    mine.values[kFileSize] = reading.file.size;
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
  return std::accumulate(examples.begin(), examples.end(), uint64_t(0));
}

ShardRun shard_run(int rank, int size, int shards) {
  const auto start = [&](int r) {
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
    throw FaultAnnounced(fault);
  }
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
