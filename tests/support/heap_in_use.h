#pragma once
// What the program holds on the heap, without what the allocator keeps of
// what it was given back. Zero where another allocator stands in for
// glibc's (the sanitizers').
#include <malloc.h>

inline long HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}
