#include "mpi/process_group.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <exception>
#include <thread>

#include "data/brisvel_error.h"

namespace brisvel {

namespace {

double seconds_now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a process sends to a meeting: its report, and the longest stretch of
// work between two meetings that it knows of, which every process learns.
struct MeetingWords {
  MeetingReport report;
  double longest_work = 0;
};
constexpr int kWords = sizeof(MeetingWords) / sizeof(uint64_t);
static_assert(sizeof(MeetingWords) == kWords * sizeof(uint64_t),
              "a report is sent as plain words");
constexpr int kMeetingTag = 3;

// A pause between two checks of a wait this long means that the process
// was stopped (or its host suspended) in between.
constexpr double kOwnStop = 1;

// Waits until every request is done, or limit seconds have passed (false);
// then the requests not done are those left active. Short waits, those of
// every round, are checked at once; a longer one sleeps between checks, by
// a little more each time, up to a few milliseconds.
bool wait_within(std::vector<MPI_Request>& requests, double limit) {
  constexpr double kChecksAtOnce = 1e-3, kLongestPause = 5e-3;
  std::vector<int> done(requests.size());
  double start = seconds_now(), checked = start;
  double pause = 0;
  for (;;) {
    int count = 0;
    MPI_Testsome(static_cast<int>(requests.size()), requests.data(), &count,
                 done.data(), MPI_STATUSES_IGNORE);
    if (count == MPI_UNDEFINED) return true;
    const double now = seconds_now();
    // A check long after the last one: this process was stopped itself,
    // and that time is not the others' silence.
    if (now - checked > kOwnStop) start += now - checked;
    checked = now;
    const double waited = now - start;
    if (waited >= limit) return false;
    if (waited < kChecksAtOnce) continue;
    pause = std::min(kLongestPause, pause * 1.25 + 20e-6);
    const timespec moment = {0, static_cast<long>(pause * 1e9)};
    nanosleep(&moment, nullptr);
  }
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

std::string own_host() {
  char host[HOST_NAME_MAX + 1] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

// The blocking call that this process is in, for the thread that watches
// it: written by the one thread that calls MPI, read by the watcher. (MPI's
// profiling interface has no place for state but the process's.)
struct ExchangeWatch {
  std::atomic<double> since{0};  // 0: in none
  std::atomic<const char*> call{""};
  std::atomic<int> peer{-1};  // the process waited for, -1: any of them
  std::atomic<double> limit{kDefaultWaitSeconds};
  std::atomic<int> rank{0};
  std::atomic<const std::vector<std::string>*> hosts{nullptr};
};
ExchangeWatch exchange_watch;

class InExchange {
 public:
  InExchange(const char* call, int peer) {
    exchange_watch.call.store(call);
    exchange_watch.peer.store(peer);
    exchange_watch.since.store(seconds_now());
  }
  ~InExchange() { exchange_watch.since.store(0); }
  InExchange(const InExchange&) = delete;
  InExchange& operator=(const InExchange&) = delete;
};

// How much longer than rank 0 the others wait, so that rank 0, which knows
// whom it waits for, tells first; and rank 1 before the rest, which end
// quietly.
double with_grace(double limit, int rank) {
  if (rank == 0) return limit;
  return limit + std::max(2.0, limit / 4) + (rank > 1 ? 2 : 0);
}

std::string rank_on_host(int rank) {
  const std::vector<std::string>* hosts = exchange_watch.hosts.load();
  std::string text = "rank " + std::to_string(rank);
  if (hosts != nullptr && rank >= 0 &&
      static_cast<size_t>(rank) < hosts->size())
    text += " on " + (*hosts)[static_cast<size_t>(rank)];
  return text;
}

}  // namespace

void watch_exchanges(void (*stalled)(const std::string& line, bool tells)) {
  std::thread([stalled] {
    // Signals go to the thread that calls MPI, whose handlers end it.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    double woken = seconds_now(), watched_since = 0, own_stops = 0;
    for (;;) {
      const timespec moment = {0, 100 * 1000 * 1000};
      nanosleep(&moment, nullptr);
      const double now = seconds_now();
      const double since = exchange_watch.since.load();
      if (since != watched_since) {
        watched_since = since;
        own_stops = 0;
      }
      if (now - woken > kOwnStop) own_stops += now - woken;
      woken = now;
      const int rank = exchange_watch.rank.load();
      const double limit = with_grace(exchange_watch.limit.load(), rank);
      if (since == 0 || now - since - own_stops < limit) continue;
      const int peer = exchange_watch.peer.load();
      const std::string seconds = seconds_text(limit);
      stalled(peer >= 0 ? rank_on_host(peer) + " stopped answering for " +
                              seconds + " s"
                        : rank_on_host(rank) + " waited " + seconds + " s in " +
                              exchange_watch.call.load() +
                              " for a rank that stopped answering",
              rank <= 1);
      return;
    }
  }).detach();
}

ProcessGroup::ProcessGroup(MPI_Comm world) {
  MPI_Comm_dup(world, &comm);
  MPI_Comm_rank(comm, &rank_);
  MPI_Comm_size(comm, &size_);
  // Every host's name, for the line that names a silent process.
  constexpr int kName = HOST_NAME_MAX + 1;
  std::vector<char> names(static_cast<size_t>(kName) * size_);
  std::string mine = own_host();
  mine.resize(kName - 1);
  MPI_Allgather(mine.c_str(), kName, MPI_CHAR, names.data(), kName, MPI_CHAR,
                comm);
  for (int r = 0; r < size_; ++r)
    hosts_.emplace_back(names.data() + static_cast<size_t>(r) * kName);
  exchange_watch.rank.store(rank_);
  exchange_watch.hosts.store(&hosts_);
  last_meeting_end_ = seconds_now();
}

ProcessGroup::~ProcessGroup() {
  exchange_watch.hosts.store(nullptr);
  MPI_Comm_free(&comm);
}

// Rank 0 gathers the reports and sends them all back to each process, so
// that a meeting that waits too long knows whom it waits for: rank 0 the
// processes whose reports are missing, the others rank 0.
std::vector<MeetingReport> ProcessGroup::meet(const MeetingReport& mine) {
  std::vector<MeetingReport> reports(static_cast<size_t>(size_));
  const double arrived = seconds_now();
  const double work = arrived - last_meeting_end_;
  std::vector<MeetingWords> words(static_cast<size_t>(size_));
  words[static_cast<size_t>(rank_)] = {mine, std::max(longest_work_, work)};
  if (size_ > 1) {
    double limit = wait_limit_ > 0
                       ? wait_limit_
                       : std::max(kDefaultWaitSeconds,
                                  kWaitPerWork * std::max(longest_work_, work));
    exchange_watch.limit.store(limit);
    limit = with_grace(limit, rank_);
    std::vector<MPI_Request> requests;
    const auto wait = [&](const std::vector<int>& waited_for) {
      if (wait_within(requests, limit)) return;
      std::vector<int> silent;
      for (size_t i = 0; i < requests.size(); ++i)
        if (requests[i] != MPI_REQUEST_NULL) silent.push_back(waited_for[i]);
      silent.erase(std::unique(silent.begin(), silent.end()), silent.end());
      std::string line;
      if (silent.size() == 1) {
        line = "rank " + std::to_string(silent[0]) + " on " + host(silent[0]);
      } else {
        line = "ranks";
        for (size_t i = 0; i < silent.size(); ++i)
          line += std::string(i == 0 ? " " : ", ") + std::to_string(silent[i]) +
                  " (" + host(silent[i]) + ")";
      }
      throw GroupStalled(
          line + " stopped answering for " + seconds_text(limit) + " s",
          rank_ <= 1);
    };
    if (rank_ == 0) {
      std::vector<int> from;
      for (int r = 1; r < size_; ++r) {
        requests.emplace_back();
        MPI_Irecv(&words[static_cast<size_t>(r)], kWords, MPI_UINT64_T, r,
                  kMeetingTag, comm, &requests.back());
        from.push_back(r);
      }
      wait(from);
      requests.clear();
      for (int r = 1; r < size_; ++r) {
        requests.emplace_back();
        MPI_Isend(words.data(), kWords * size_, MPI_UINT64_T, r, kMeetingTag,
                  comm, &requests.back());
      }
      wait(from);
    } else {
      requests.resize(2);
      MPI_Isend(&words[static_cast<size_t>(rank_)], kWords, MPI_UINT64_T, 0,
                kMeetingTag, comm, &requests[0]);
      MPI_Irecv(words.data(), kWords * size_, MPI_UINT64_T, 0, kMeetingTag,
                comm, &requests[1]);
      wait({0, 0});
    }
  }
  for (size_t r = 0; r < reports.size(); ++r) {
    reports[r] = words[r].report;
    longest_work_ = std::max(longest_work_, words[r].longest_work);
  }
  last_meeting_end_ = seconds_now();
  return reports;
}

std::vector<MeetingReport> ProcessGroup::meet_or_stop(
    std::exception_ptr own_fault, const MeetingReport& mine) {
  MeetingReport report = mine;
  if (own_fault) report.failed = 1;
  std::vector<MeetingReport> reports = meet(report);
  // Every process tests the same reports, so either all throw or none does.
  if (any_failed(reports)) throw FaultAnnounced(own_fault);
  return reports;
}

bool any_failed(const std::vector<MeetingReport>& reports) {
  for (const MeetingReport& report : reports)
    if (report.failed != 0) return true;
  return false;
}

void sum_in_rank_order(ProcessGroup& group, double (&sums)[kRunningSums],
                       const std::function<void()>& add_own_terms) {
  group.meet_or_stop();
  constexpr int kTag = 1;
  const int rank = group.rank(), last = group.size() - 1;
  // Rank 0 receives nothing and starts from the caller's sums; the other ranks' starting values
  // are overwritten.
  if (rank > 0)
    MPI_Recv(sums, kRunningSums, MPI_DOUBLE, rank - 1, kTag, group.comm,
             MPI_STATUS_IGNORE);
  add_own_terms();
  if (rank < last)
    MPI_Send(sums, kRunningSums, MPI_DOUBLE, rank + 1, kTag, group.comm);
  MPI_Bcast(sums, kRunningSums, MPI_DOUBLE, last, group.comm);
}

std::vector<int> labels_of_all(ProcessGroup& group,
                               const std::vector<int>& own) {
  MeetingReport mine;
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(nullptr, mine);
  std::vector<int> counts(reports.size()), displacements(reports.size());
  int total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    counts[r] = static_cast<int>(reports[r].values[0]);
    // Counts 2, 0, 3 give displacements 0, 2, 2 and a total of 5.
    displacements[r] = total;
    total += counts[r];
  }
  std::vector<int> all(static_cast<size_t>(total));
  MPI_Allgatherv(own.data(), static_cast<int>(own.size()), MPI_INT, all.data(),
                 counts.data(), displacements.data(), MPI_INT, group.comm);
  // unique drops only equal neighbours, hence the sort.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::vector<double> values_of_all(ProcessGroup& group,
                                  const std::vector<double>& own) {
  // Each process's count at most INT_MAX / processes, so that the total
  // fits MPI's int; checked before the meeting, where a process may fail.
  std::exception_ptr fault;
  if (own.size() > static_cast<size_t>(INT_MAX / group.size()))
    fault = std::make_exception_ptr(BrisvelError(
        ErrorKind::kParams, "too many values to exchange among the processes"));
  MeetingReport mine;
  mine.values[0] = own.size();
  const std::vector<MeetingReport> reports = group.meet_or_stop(fault, mine);
  std::vector<int> counts(reports.size()), displacements(reports.size());
  uint64_t total = 0;
  for (size_t r = 0; r < reports.size(); ++r) {
    counts[r] = static_cast<int>(reports[r].values[0]);
    displacements[r] = static_cast<int>(total);
    total += reports[r].values[0];
  }
  std::vector<double> all(static_cast<size_t>(total));
  MPI_Allgatherv(own.data(), static_cast<int>(own.size()), MPI_DOUBLE,
                 all.data(), counts.data(), displacements.data(), MPI_DOUBLE,
                 group.comm);
  return all;
}

uint64_t sum_of_all(ProcessGroup& group, uint64_t own) {
  MeetingReport mine;
  mine.values[0] = own;
  uint64_t sum = 0;
  for (const MeetingReport& report : group.meet_or_stop(nullptr, mine))
    sum += report.values[0];
  return sum;
}

}  // namespace brisvel

// MPI's profiling interface: each blocking call of the job, as the watcher
// sees it.
extern "C" {

int MPI_Allgather(const void* send, int send_count, MPI_Datatype send_type,
                  void* receive, int receive_count, MPI_Datatype receive_type,
                  MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Allgather", -1);
  return PMPI_Allgather(send, send_count, send_type, receive, receive_count,
                        receive_type, comm);
}

int MPI_Allgatherv(const void* send, int send_count, MPI_Datatype send_type,
                   void* receive, const int receive_counts[],
                   const int displacements[], MPI_Datatype receive_type,
                   MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Allgatherv", -1);
  return PMPI_Allgatherv(send, send_count, send_type, receive, receive_counts,
                         displacements, receive_type, comm);
}

int MPI_Gatherv(const void* send, int send_count, MPI_Datatype send_type,
                void* receive, const int receive_counts[],
                const int displacements[], MPI_Datatype receive_type, int root,
                MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Gatherv", -1);
  return PMPI_Gatherv(send, send_count, send_type, receive, receive_counts,
                      displacements, receive_type, root, comm);
}

int MPI_Alltoall(const void* send, int send_count, MPI_Datatype send_type,
                 void* receive, int receive_count, MPI_Datatype receive_type,
                 MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Alltoall", -1);
  return PMPI_Alltoall(send, send_count, send_type, receive, receive_count,
                       receive_type, comm);
}

int MPI_Alltoallv(const void* send, const int send_counts[],
                  const int send_displacements[], MPI_Datatype send_type,
                  void* receive, const int receive_counts[],
                  const int receive_displacements[], MPI_Datatype receive_type,
                  MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Alltoallv", -1);
  return PMPI_Alltoallv(send, send_counts, send_displacements, send_type,
                        receive, receive_counts, receive_displacements,
                        receive_type, comm);
}

int MPI_Allreduce(const void* send, void* receive, int count, MPI_Datatype type,
                  MPI_Op op, MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Allreduce", -1);
  return PMPI_Allreduce(send, receive, count, type, op, comm);
}

int MPI_Bcast(void* buffer, int count, MPI_Datatype type, int root,
              MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Bcast", -1);
  return PMPI_Bcast(buffer, count, type, root, comm);
}

int MPI_Send(const void* buffer, int count, MPI_Datatype type, int destination,
             int tag, MPI_Comm comm) {
  const brisvel::InExchange in("MPI_Send", destination);
  return PMPI_Send(buffer, count, type, destination, tag, comm);
}

int MPI_Recv(void* buffer, int count, MPI_Datatype type, int source, int tag,
             MPI_Comm comm, MPI_Status* status) {
  const brisvel::InExchange in("MPI_Recv", source);
  return PMPI_Recv(buffer, count, type, source, tag, comm, status);
}

int MPI_Probe(int source, int tag, MPI_Comm comm, MPI_Status* status) {
  const brisvel::InExchange in("MPI_Probe", source);
  return PMPI_Probe(source, tag, comm, status);
}

// The chains of passed vectors wait here for their sends.
int MPI_Waitall(int count, MPI_Request requests[], MPI_Status statuses[]) {
  const brisvel::InExchange in("MPI_Waitall", -1);
  return PMPI_Waitall(count, requests, statuses);
}

}  // extern "C"
