/*
 * Compares every output with every input and throws a usage error at the first pair that names one
 * file. Empty paths and "-" are skipped, since neither names a file to overwrite.
 */
#include "tools/distinct_files.h"

#include <sys/stat.h>

#include "data/brisvel_error.h"

namespace {

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first, second;
  // Device and inode together identify a file, so links and "./a" against "a" match. An output
  // that does not exist yet fails stat and counts as different.
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

void check_outputs_are_not_inputs(const std::string& program,
                                  const std::vector<RolePath>& outputs,
                                  const std::vector<RolePath>& inputs) {
  for (const RolePath& out : outputs)
    for (const RolePath& in : inputs)
      if (!out.path.empty() && !in.path.empty() && out.path != "-" &&
          in.path != "-" && same_file(out.path, in.path))
        throw BrisvelError(ErrorKind::kUsage, program + ": " + out.role + " " +
                                                  out.path + " is " + in.role +
                                                  ": refusing to overwrite it");
}
