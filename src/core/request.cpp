/*
 * Stores the checksum of bytes 0 to 6 in byte 7.
 */
#include "core/request.h"

void SetChecksum(RequestFrameBytes& frame) {
    frame[7] = static_cast<std::uint8_t>(FrameChecksum(frame.data(), static_cast<int>(frame.size())));
}
