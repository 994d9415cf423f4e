#pragma once

// Waiting on the descriptors the library reads and writes directly. A parent
// may leave a pipe non-blocking (O_NONBLOCK), so that a read or write finds
// nothing to do at once (EAGAIN) where a blocking one would wait: these wait
// instead, and go on. Windows has no such descriptors.

#if !defined(_WIN32)
#include <poll.h>

#include <cerrno>
#endif

namespace kavrel {

// Whether a call failed only because a non-blocking descriptor was not ready.
inline bool wouldBlock(int number) {
#if defined(_WIN32)
    (void)number;
    return false;
#else
    return number == EAGAIN || number == EWOULDBLOCK;
#endif
}

// Waits until descriptor can be read (or written, with forWriting), or has
// an error or hang-up for the next call to report.
inline void waitUntilReady(int descriptor, bool forWriting) {
#if defined(_WIN32)
    (void)descriptor;
    (void)forWriting;
#else
    pollfd ready{descriptor, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
#endif
}

// Whether a read of descriptor would return at once: bytes, the end of the
// input or an error. Where that cannot be asked, false.
inline bool readableNow(int descriptor) {
#if defined(_WIN32)
    (void)descriptor;
    return false;
#else
    pollfd ready{descriptor, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
#endif
}

// Waits at most milliseconds until a read of descriptor would return at
// once; whether it would. Where that cannot be asked, false at once.
inline bool readableWithin(int descriptor, int milliseconds) {
#if defined(_WIN32)
    (void)descriptor;
    (void)milliseconds;
    return false;
#else
    pollfd ready{descriptor, POLLIN, 0};
    int got = 0;
    while ((got = poll(&ready, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return got > 0;
#endif
}

}  // namespace kavrel
