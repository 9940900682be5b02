// train's options as a Markdown table, made from the usage texts of its
// command line and, for the training parameters, their rows' values:
// docs/reference.md holds it between two markers, tools/param_docs writes
// it there, and a test fails when the document's copy is not what the
// table makes now.
#ifndef BRISVEL_TOOLS_OPTION_DOCS_H
#define BRISVEL_TOOLS_OPTION_DOCS_H

#include <string>

namespace brisvel {

// The markers around the generated block.
extern const char* const kGeneratedBegin;
extern const char* const kGeneratedEnd;

// The table of train's options, in the order of train -h.
std::string train_options_markdown();

// The document with the text between its markers replaced by block; throws
// BrisvelError (a usage error) when the markers are missing or out of order.
std::string with_generated_block(const std::string& doc,
                                 const std::string& block);

}  // namespace brisvel

#endif
