#pragma once
// An owning pointer for a C library's handle that is released by one function, so that no
// hand-written deleter is needed: OwnedPtr<curl_slist, curl_slist_free_all>.

#include <memory>

namespace platform {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle != nullptr) Release(handle);
  }
};

template <class T, auto Release>
using OwnedPtr = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace platform
