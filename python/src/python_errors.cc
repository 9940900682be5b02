#include "python_errors.h"

#include <exception>
#include <string>

#include "data/brisvel_error.h"

using namespace brisvel;

namespace py = pybind11;

namespace {

// Paths are bytes and need not be UTF-8; the message keeps them readable
// instead of failing to convert.
py::str readable(const std::string& text) {
  PyObject* decoded = PyUnicode_DecodeUTF8(
      text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

}  // namespace

void register_error_translation() {
  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const BrisvelError& error) {
      PyObject* type =
          error.kind == ErrorKind::kFile ? PyExc_OSError : PyExc_ValueError;
      PyErr_SetObject(type, readable(full_message(error)).ptr());
    }
  });
}
