// How many threads the parallel parts of the system use: OpenMP's count
// (OMP_NUM_THREADS when it is set, as in the field's other multi-core tools,
// else every core), and 1 in a build without OpenMP. With 1 thread every
// part runs its sequential code. The results never depend on the count:
// parallel parts compute terms on their own and combine them in order.
#ifndef BRISVEL_DATA_WORKER_THREADS_H
#define BRISVEL_DATA_WORKER_THREADS_H

int worker_threads();

// Lets the idle threads sleep now. After a parallel loop the OpenMP runtime
// keeps its threads spinning for a while in case more work comes, and
// clock() counts their spinning as the process's CPU time: after the read,
// `train` reported a second of training for 0.08 s of work, and a trace at
// 16 points 0.46 CPU seconds. Called where a serial phase's CPU time starts
// (the training after the read, the training after a trace's scoring).
void rest_worker_threads();

// Asks the C library's allocator to grow its heaps 64 MiB at a time. By
// default a thread's heap grows 128 KiB at a time, and each growth takes the
// kernel's lock on the address space, so threads that read examples in
// parallel queue on it (reading a 240 MB file on 15 threads took 0.20 s
// instead of 0.07 s). Process-wide, so the edges call it once: the tools,
// the Python module, the benchmarks. Memory that is reserved so is not
// resident until it is used.
void let_heaps_grow_in_large_steps();

#endif
