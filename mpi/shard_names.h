// The names of a data set's shard files, from a pattern in the manner of
// printf: one conversion %d, with an optional 0 flag and width (part-%03d.txt
// names part-000.txt, part-001.txt, ...), and %% for a percent sign. The
// pattern is expanded here, never handed to printf, so that no other
// conversion in a user's text can read what is not there.
#ifndef BRISVEL_MPI_SHARD_NAMES_H
#define BRISVEL_MPI_SHARD_NAMES_H

#include <string>

// Why the pattern cannot name shards, or "" when it can.
std::string shard_pattern_problem(const std::string& pattern);

// The name of shard i (from 0) of a pattern without problem.
std::string shard_name(const std::string& pattern, int i);

#endif
