// numpy arrays over memory that C++ filled, without a copy: the array owns
// the vector, which is freed when numpy frees the array.
#ifndef BRISVEL_PYTHON_OWNED_ARRAY_H
#define BRISVEL_PYTHON_OWNED_ARRAY_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

// A one-dimensional array of T over the elements of a vector, which must have
// T's size and hold values that T represents the same (an unsigned index
// below 2^31 read as a signed one).
template <class T, class Vector>
pybind11::array_t<T> owned_array(Vector elements) {
  static_assert(sizeof(T) == sizeof(typename Vector::value_type),
                "the array views the elements");
  auto owned = std::make_unique<Vector>(std::move(elements));
  const T* data = reinterpret_cast<const T*>(owned->data());
  const pybind11::ssize_t size = static_cast<pybind11::ssize_t>(owned->size());
  pybind11::capsule owner(owned.get(),
                          [](void* p) { delete static_cast<Vector*>(p); });
  owned.release();
  return pybind11::array_t<T>({size}, {pybind11::ssize_t(sizeof(T))}, data,
                              owner);
}

#endif
