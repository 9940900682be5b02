// The trainings that the exactness probe runs across processes and the
// tests run in one process, and the fingerprint of each: the returned
// vector's every value, its multiplier and norm, and the measured results,
// as hexadecimal floats, so that equal texts are equal bits (the printed
// results and model files show six digits).
#ifndef BRISVEL_TESTS_MPI_PROBE_RUNS_H
#define BRISVEL_TESTS_MPI_PROBE_RUNS_H

#include <cstdint>
#include <string>

#include "training/sampling.h"
#include "training/scoring.h"

using namespace brisvel;

// One line per training, each from the generator's first state (srand(1)).
std::string probe_fingerprints(ExampleSource& source, const ScoringSet& train,
                               const ScoringSet& test, uint32_t dimension);

#endif
