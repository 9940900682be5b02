# Quick start: `make demo` builds and runs the main job on the bundled
# sample; `make test` builds and runs every test; `make bench` times the
# tools against liblinear-tools on a generated set (about 5 minutes; not
# part of `make test`).
BUILD ?= build
JOBS ?= $(shell nproc)

SANITIZE_BUILD ?= build-sanitize
CLANG_BUILD ?= build-clang
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
# Extra CMake options, e.g. -DBRISVEL_WERROR=ON in CI.
CMAKE_FLAGS ?=

.PHONY: all build build-deps python deps install demo test test-sweep test-sanitize test-clang fuzz bench bench-accuracy bench-dual bench-dual-results bench-any bench-python bench-classes bench-results bench-mpi bench-mpi-results bench-mpi-sgd bench-mpi-sgd-results test-mpi-hostfile format format-check clean bench-cv bench-data

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The Python package in $(BUILD)/python: PYTHONPATH=$(BUILD)/python
# /usr/bin/python3 -c "import brisvel" (scripts/install-deps.sh python
# installs what it needs).
python:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target brisvel_python

DEMO_MODEL = $(BUILD)/demo.model
DEMO_PREDICTIONS = $(BUILD)/demo.predictions
DEMO_TRACES = $(BUILD)/demo-traces
DEMO_PLOT = $(BUILD)/demo-traces.png

# What the build needs (cmake and a C++ compiler), installed from Debian's
# packages when it is missing (scripts/install-deps.sh build: cmake, g++,
# make, pkg-config), so that make demo works on a fresh machine as make
# test does.
build-deps:
	@command -v cmake >/dev/null && command -v c++ >/dev/null || \
	  bash scripts/install-deps.sh build

demo: build-deps
	$(MAKE) --no-print-directory build
	@echo "== train on samples/train.txt, score samples/test.txt, write $(DEMO_MODEL)"
	./$(BUILD)/train -lambda 0.0001 -test samples/test.txt samples/train.txt $(DEMO_MODEL)
	@echo "== objective of the model on the training set"
	./$(BUILD)/test_objective -lambda 0.0001 samples/train.txt $(DEMO_MODEL)
	@echo "== predict the held-out samples/test.txt into $(DEMO_PREDICTIONS)"
	./$(BUILD)/predict samples/test.txt $(DEMO_MODEL) $(DEMO_PREDICTIONS)
	@echo "== the three step-size rules, traced into $(DEMO_TRACES), plotted into $(DEMO_PLOT)"
	./$(BUILD)/train -q -experiments samples/step_rules.txt -trace $(DEMO_TRACES) -test samples/test.txt samples/train.txt
	@if /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then \
	  tools/plot_traces -o $(DEMO_PLOT) $(DEMO_TRACES) && echo "wrote $(DEMO_PLOT)"; \
	else echo "plot skipped: tools/plot_traces needs matplotlib (scripts/install-deps.sh python)"; fi

# Installs what the tests need first, as CI does (scripts/install-deps.sh;
# the optional parts it cannot install are skipped).
DEPS ?= build test python mpi

deps:
	bash scripts/install-deps.sh $(DEPS)

# Every test but the sweep of the tools across processes (label "sweep",
# about 100 runs of mpirun), which CI runs with make test-sweep.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -LE sweep

test-sweep: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) -L sweep

# The MPI tests (labels mpi and sweep) again, each job's processes placed by
# a host file naming this host (BRISVEL_MPI_LAUNCH=hostfile, read by
# tests/mpi/mpi_launch.cc), as a job across hosts places them; make test and
# make test-sweep place them with -np alone.
test-mpi-hostfile: build
	cd $(BUILD) && BRISVEL_MPI_LAUNCH=hostfile ctest --output-on-failure \
	  -j$(JOBS) -L 'mpi|sweep'

PREFIX ?= /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DBRISVEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j$(JOBS) -LE sweep

# The whole suite built with clang, which warns about other things than gcc.
test-clang:
	cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)
	cmake --build $(CLANG_BUILD) -j$(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j$(JOBS) -LE sweep

# Each fuzz target for FUZZ_SECONDS seconds, from the seed corpus in
# tests/fuzz/corpus.
fuzz:
	bash tests/fuzz/run_fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The benchmarks against the linear classifier tools of Debian's
# liblinear-tools, and the micro-benchmarks; not part of make test. They
# write only under bench/out/; bench-results copies the latest summary and
# plot to bench/results/, which docs/performance.md shows.
bench:
	bash bench/run_bench.sh

# Time to accuracy against the field's SGD and dual solvers (about 25 minutes;
# writes only under bench/out/accuracy/, and bench-results copies its runs
# and plot too).
bench-accuracy:
	bash bench/accuracy_bench.sh

# The dual solver against liblinear-train and LinearSVC to 1% and 0.1% of
# the optimum at lambda 1e-4 and 1e-5, a round on 15 threads against one,
# and train_mpi on 1 to 8 processes of a 3.3 GB set with a job killed and
# resumed (bench/dual_bench.sh, about 30 minutes; writes only under
# bench/out/dual/; bench-dual-results copies its tables to bench/results/
# and its plot to docs/).
bench-dual:
	bash bench/dual_bench.sh

# Every solver where the dual solver is slow (unscaled features, small
# lambda; bench/any_bench.sh, a few minutes): train's default, -solver dual,
# newton and sgd against liblinear-train and LinearSVC, the distance to the
# optimum and a plot of the gap against seconds, under bench/out/any/.
bench-any:
	bash bench/any_bench.sh

# Training by blocks (train -memory) against training in memory at the same
# gap, syn200k and syn200k x4 (bench/blocks_bench.sh, a minute or two;
# writes only under bench/out/blocks/).
.PHONY: bench-blocks
bench-blocks:
	bash bench/blocks_bench.sh

bench-dual-results:
	mkdir -p bench/results
	cp bench/out/dual/accuracy.csv bench/results/dual_accuracy.csv
	cp bench/out/dual/targets.csv bench/results/dual_targets.csv
	[ ! -f bench/out/dual/threads.csv ] || cp bench/out/dual/threads.csv \
	  bench/results/dual_threads.csv
	[ ! -f bench/out/dual/mpi.csv ] || cp bench/out/dual/mpi.csv \
	  bench/results/dual_mpi.csv
	cp bench/out/dual/dual.png docs/dual-gap.png

# The Python package against scikit-learn (bench/python_bench.sh); writes
# only under bench/out/, and bench-results copies its python.csv too.
bench-python:
	bash bench/python_bench.sh

# Choosing lambda by 5-fold cross-validation over 16 values: train -cv
# against a fit per lambda from zero, liblinear-train -v 5 per C and
# GridSearchCV(LinearSVC), whole processes on a8a, w8a and syn200k
# (bench/cv_bench.sh; writes only under bench/out/cv/: cv.md, cv.png).
bench-cv:
	bash bench/cv_bench.sh

# Labels, classes, a bias and weights on digits, iris and w8a, and predict
# against liblinear-predict on its own model (bench/classes_bench.sh);
# writes only under bench/out/classes/.
bench-classes:
	bash bench/classes_bench.sh

bench-results:
	mkdir -p bench/results
	cp bench/out/results.csv bench/out/threads.csv bench/out/bench.png bench/results/
	[ ! -f bench/out/targets/targets.csv ] || cp bench/out/targets/targets.csv \
	  bench/results/targets.csv
	[ ! -f bench/out/targets/runs.csv ] || cp bench/out/targets/runs.csv \
	  bench/results/targets_runs.csv
	[ ! -f bench/out/python.csv ] || cp bench/out/python.csv bench/results/
	[ ! -f bench/out/accuracy/runs.csv ] || cp bench/out/accuracy/runs.csv \
	  bench/results/accuracy.csv
	[ ! -f bench/out/accuracy/accuracy.png ] || cp \
	  bench/out/accuracy/accuracy.png bench/results/accuracy.png
	[ ! -f bench/out/accuracy/targets.csv ] || cp \
	  bench/out/accuracy/targets.csv bench/results/accuracy_targets.csv

# Data as they are stored: a data set read from its binary cache against
# its text (bench/cache_bench.sh, a minute), and the compressed formats
# where bench/data_bench.sh is there. Writes under bench/out/data/, and the
# cache's table to bench/results/data_cache.md.
.PHONY: bench-data
bench-data:
	[ ! -f bench/data_bench.sh ] || bash bench/data_bench.sh
	bash bench/cache_bench.sh
	mkdir -p bench/results
	cp bench/out/data/cache.md bench/results/data_cache.md

# train_mpi to -tol against the processes (1 to 14, and hybrids of
# processes and threads) on a8a, w8a, a generated set of 200,000 rows and
# one of 3 GB (about 30 minutes here): rounds, wall time against train on every
# thread and the best one-thread run, bytes a round, each rank's peak
# (bench/mpi_tol_bench.sh; its knobs, SOLVERS among them, are there). Writes
# only under bench/out/mpi_tol/; bench-mpi-results copies the table, the
# runs and the plot to bench/results/mpi_tol.*.
bench-mpi:
	bash bench/mpi_tol_bench.sh

bench-mpi-results:
	mkdir -p bench/results
	cp bench/out/mpi_tol/mpi_tol.md bench/results/mpi_tol.md
	cp bench/out/mpi_tol/runs.csv bench/results/mpi_tol.csv
	cp bench/out/mpi_tol/mpi_tol.png bench/results/mpi_tol.png

# SGD's draws across processes: train_mpi and test_objective_mpi on 1, 2, 4
# and 8 processes against train and test_objective on a generated set of
# 1.1 GB (about 15 minutes; needs Open MPI). Writes only under
# bench/out/mpi/; bench-mpi-sgd-results copies the summary and the plot to
# bench/results/.
bench-mpi-sgd:
	bash bench/run_bench_mpi.sh

bench-mpi-sgd-results:
	mkdir -p bench/results
	cp bench/out/mpi/results.csv bench/results/mpi_results.csv
	cp bench/out/mpi/phases.csv bench/results/mpi_phases.csv
	cp bench/out/mpi/exchanges.csv bench/results/mpi_exchanges.csv
	cp bench/out/mpi/mpi.png bench/results/mpi.png

# Lays out every C++ file of the project by .clang-format.
format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

# Fails where a C++ file is not laid out as .clang-format says (CI runs it).
format-check:
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD)
