#pragma once
// A shared library loaded at the first call of one of its stand-ins, once
// and thread-safely; a library that cannot be loaded is said once on stderr
// (`what` names it) and every stand-in returns its library's own failure.
#include <dlfcn.h>

#include <cstdio>

namespace on_demand {
inline void* Open(const char* soname, const char* what) {
    void* h = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) std::fprintf(stderr, "%s not loaded: %s\n", what, dlerror());
    return h;
}

// The address of `name` in `handle`, none when either is missing.
template <typename F>
F* Find(void* handle, const char* name) {
    return handle == nullptr ? nullptr : reinterpret_cast<F*>(dlsym(handle, name));
}
}  // namespace on_demand
