/*
 * Prints the checksum FrameChecksum gives for the initial request frame.
 */
#include <cstdio>

#include "core/request.h"

int main() {
    RequestFrameBytes frame = kInitialRequestFrame;
    std::printf("checksum %c\n", FrameChecksum(frame.data(), static_cast<int>(frame.size())));
}
