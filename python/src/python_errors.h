// The binding's one conversion of the library's errors into Python's: a
// file that cannot be read is an OSError naming the path, everything else
// the caller handed over (a bad data line, a training that cannot run) a
// ValueError; the message is the library's, detail line included.
#ifndef BRISVEL_PYTHON_PYTHON_ERRORS_H
#define BRISVEL_PYTHON_PYTHON_ERRORS_H

#include <pybind11/pybind11.h>

void register_error_translation();

#endif
