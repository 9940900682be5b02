// Writes a model file in another format: a model of liblinear's, or of ours,
// in the header format (or as -model_format asks), so that predict and
// train -init take it as one of ours; or in liblinear's, for its predict.
// With -shards, cuts a data file into a shard set with its manifest
// (shard_sets.h) for the tools across processes.
// With -cache, writes a data file's binary cache instead.
#include <climits>
#include <iostream>
#include <optional>
#include <string>

#include "data/brisvel_error.h"
#include "data/formats/liblinear_model.h"
#include "data/formats/model_file.h"
#include "data/readers/data_cache.h"
#include "data/shard_sets.h"
#include "options/param_table.h"
#include "tools/command_line.h"
#include "tools/tool_edge.h"

using namespace brisvel;

// convert -shards P FILE [FOLDER]: the shards, then the manifest, written
// whole or not at all; the names are told on standard output.
static int write_shards(const std::string& program, checked_option& option,
                        const std::string& data_path,
                        const std::string& folder) {
  long long shards = 0;
  if (std::optional<std::string> problem =
          read_whole_option(option.name, option.text, 1, INT_MAX, shards)) {
    std::cerr << program << ": " << *problem << std::endl;
    return 1;
  }
  const ShardSetNames names =
      shard_set_names(data_path, static_cast<int>(shards), folder);
  const ShardManifest manifest =
      write_shard_set(data_path, static_cast<int>(shards), names);
  std::cout << "shards " << names.pattern << " (" << manifest.shards.size()
            << "), manifest " << names.manifest << std::endl;
  return 0;
}

static int convert_main(int argc, char** argv) {
  std::string in_path, out_path, format_name;
  InfoOptions info;
  learning::cmd_line cmd;
  cmd.description =
      "Read a model file (the plain or header format, or liblinear's model\n"
      "of a classifier) and write it in the header format, which predict,\n"
      "LinearSVM and train -init read; its labels, weights and bias are\n"
      "kept to the last bit. \"-\" as <output-file> writes standard output.\n"
      "-model_format liblinear writes liblinear's model file instead, which\n"
      "liblinear-predict scores with predict's labels.\n"
      "convert -shards P <data-file> [<folder>] cuts a data file at line\n"
      "ends into P shards balanced by bytes, each of a line at least,\n"
      "<name>.0 ... <name>.<P-1> (numbers zero-padded to one width) beside\n"
      "it or in <folder>, and writes <name>.manifest: each shard's name,\n"
      "lines, bytes, hash and largest feature index, and the whole set's.\n"
      "train_mpi -shards P with the pattern it prints checks each shard\n"
      "against it.";
  cmd.add_master_option("<model-file>", &in_path);
  cmd.add_master_option("<output-file>", &out_path);
  cmd.add("-model_format",
          "auto|plain|header|liblinear: auto writes the plain format where it "
          "holds the model (two labels -1 and 1, no bias) (default: header)",
          &format_name, std::string("header"));
  checked_option* shards = add_checked(
      cmd, "-shards",
      "P: cut <model-file>, a data file, into a shard set of P shards in the "
      "folder <output-file> (default: the data file's)");
  std::string cache_path;
  cmd.add("-cache",
          "<file>: instead, write the binary cache of the data file given "
          "alone (\"-\": standard input), which every tool and read_data "
          "read without parsing: convert -cache data.bsv data (default: none)",
          &cache_path, std::string());
  register_info_options(cmd, info);
  cmd.dash_is_positional = true;  // -cache's data from standard input
  const int parsed = cmd.parse(argc, argv);
  if (parsed >= 0 && info.asked()) {
    print_info(cmd, info);
    return 0;
  }
  if (parsed >= 1 && shards->given)
    return write_shards(cmd.program_name, *shards, in_path, out_path);
  if (!cache_path.empty()) {
    if (parsed < 0 || in_path.empty() || !out_path.empty()) {
      if (parsed >= 0)
        std::cerr << cmd.program_name
                  << ": -cache takes one data file: convert -cache "
                  << "<cache-file> <data-file>" << std::endl;
      cmd.print_help();
      return 1;
    }
    check_paths(cmd.program_name, {{"the cache", cache_path}},
                {{"the data file", in_path}});
    make_data_cache(in_path, cache_path);
    return 0;
  }
  if (parsed >= 0 && is_standard_stream(in_path)) {
    std::cerr << cmd.program_name
              << ": \"-\" (standard input) is read with -cache alone"
              << std::endl;
    cmd.print_help();
    return 1;
  }
  const bool liblinear = format_name == "liblinear";
  const std::optional<ModelFormat> format =
      liblinear ? ModelFormat::kHeader : model_format_named(format_name);
  if (parsed >= 0 && !format)
    std::cerr << cmd.program_name << ": -model_format needs auto, plain, "
              << "header or liblinear, not \"" << format_name << "\""
              << std::endl;
  if (parsed < 2 || out_path.empty() || !format) {
    cmd.print_help();
    return 1;
  }
  // "-" is standard output, as predict's output file, not a file of
  // that name.
  const bool to_stdout = is_standard_stream(out_path);
  check_paths(cmd.program_name,
              {{"the output file", to_stdout ? "" : out_path}},
              {{"the model file", in_path}});
  const auto print = [&](std::ostream& os, const Model& model) {
    if (liblinear)
      print_liblinear_model(os, model);
    else
      print_model(os, model, *format);
  };
  if (to_stdout) {
    print(std::cout, load_model(in_path));
    return 0;
  }
  OutputFile output(out_path);
  const Model model = load_model(in_path);
  print(output.stream(), model);
  output.commit();
  return 0;
}

int main(int argc, char** argv) {
  return run_tool_main(convert_main, argc, argv);
}
