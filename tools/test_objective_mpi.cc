// test_objective across processes: the objective of a model on a data set
// held in parts, one a process (one file read in ranges, or shard files),
// each process scoring its part as it reads it. Run under mpirun; rank 0
// alone prints. Every process reads the model file.
#include <iostream>
#include <string>

#include "data/readers/example_sinks.h"
#include "mpi/data_parts.h"
#include "mpi/process_group.h"
#include "tools/mpi_edge.h"
#include "tools/parts_command.h"
#include "tools/scoring_command.h"
#include "training/streamed_scoring.h"

using namespace brisvel;

namespace {

int objective_mpi_main(ProcessGroup& group, int argc, char** argv) {
  ObjectiveArgs args;
  PartsArgs parts;
  learning::cmd_line cmd;
  register_parts_options(cmd, parts, false);
  const bool prints = group.rank() == 0;
  const bool parsed = parse_objective_command(argc, argv, cmd, args);
  std::optional<std::string> problem;
  if (parsed) problem = parts_usage_problem(parts, args.data_path, "");
  if (!parsed || problem) {
    if (prints && problem)
      std::cerr << cmd.program_name << ": " << *problem << std::endl;
    if (prints) cmd.print_help();
    return 1;
  }
  group.set_wait_limit(parts.timeout);
  const ModelForScoring model(args.model_path, true);
  ObjectiveSink objective(model.model);
  // The losses are summed in the data's order: each process scores its part
  // as it reads it and adds the losses after the parts before it.
  DeferredSink scored(objective);
  const DataLocation where{args.data_path, parts.shards, parts.manifest};
  uint64_t examples = 0;
  PhaseTimes times;
  const double start = wall_seconds();
  model.score(
      [&](ExampleSink& sink) {
        examples = read_parts(group, where, sink, [&] {
                     return PartContents{scored.examples, 0};
                   }).total();
      },
      scored);
  times.reading = wall_seconds() - start;
  sum_in_rank_order(group, objective.losses.sums, [&] { scored.release(); });
  times.measurement = wall_seconds() - start - times.reading;
  objective.examples = examples;
  if (prints)
    std::cout << "Obj value = " << objective.objective(args.lambda)
              << std::endl;
  if (prints && parts.times) print_times(std::cerr, times);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run_mpi_tool_main(objective_mpi_main, argc, argv);
}
