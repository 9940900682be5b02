// Prints train's option table as docs/reference.md holds it, or, given the
// document, writes it there (--write) or fails where the document's copy
// differs from what the parameters' table makes now (--check).
//   param_docs [--write|--check <docs/reference.md>]
#include <cstring>
#include <iostream>
#include <string>

#include "data/brisvel_error.h"
#include "data/readers/text_file.h"
#include "data/system/atomic_file.h"
#include "tools/option_docs.h"
#include "tools/tool_edge.h"

using namespace brisvel;

static int param_docs_main(int argc, char** argv) {
  const std::string block = train_options_markdown();
  if (argc == 1) {
    std::cout << block;
    return 0;
  }
  const bool write = argc == 3 && std::strcmp(argv[1], "--write") == 0;
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!write && !check)
    throw BrisvelError(ErrorKind::kUsage,
                       "usage: param_docs [--write|--check <reference.md>]");
  const std::string path = argv[2];
  const std::string doc = read_whole_file(path);
  const std::string generated = with_generated_block(doc, block);
  if (write) {
    write_file_atomically(path, [&](std::ostream& os) { os << generated; });
    return 0;
  }
  if (generated == doc) return 0;
  std::cerr << path
            << ": the option table of train differs from what the parameters' "
               "table makes; regenerate it with: "
            << argv[0] << " --write " << path << std::endl;
  return 1;
}

int main(int argc, char** argv) {
  return run_tool_main(param_docs_main, argc, argv);
}
