#pragma once

#include <memory>

namespace nodeprobe {

/// The deleter of a std::unique_ptr that owns an object of a C library: it
/// hands the pointer to that library's own free function (never called with
/// null, as unique_ptr skips null).
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

/// Sole owner of a T made by a C library, released with Free when dropped,
/// e.g. CPtr<X509, X509_free>.
template <typename T, auto Free>
using CPtr = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace nodeprobe
