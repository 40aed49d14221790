/* The floor for ostrel-logger: the least a program can do to poll the same
 * transmitter. Opens the port at 19200 8N1 raw, sends the request every
 * period on the second, waits for the answer (up to its carriage return) and
 * writes its two values as one line to stdout. No recording, no broker, no
 * recovery: a yardstick, not a tool.
 *   poller DEVICE [PERIOD_MS]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const unsigned char request[9] = {0x7B, 0x46, '0', '0', 'R', 'D', 'D', 0x5B, 0x0D};

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: poller DEVICE [PERIOD_MS]\n");
        return 2;
    }
    const long period = argc > 2 ? atol(argv[2]) : 1000;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, B19200);
        cfsetospeed(&t, B19200);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    char answer[256];
    size_t have = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        if (write(fd, request, sizeof request) < 0 && errno != EINTR) return 1;
        next.tv_sec += period / 1000;
        next.tv_nsec += (period % 1000) * 1000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_sec += 1;
            next.tv_nsec -= 1000000000L;
        }
        const long long deadline = next.tv_sec * 1000LL + next.tv_nsec / 1000000;
        for (;;) {
            const long long left = deadline - now_ms();
            if (left <= 0) break;
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) continue;
            const ssize_t n = read(fd, answer + have, sizeof answer - 1 - have);
            if (n <= 0) return 1;
            have += (size_t)n;
            if (answer[have - 1] != '\r' && have < sizeof answer - 1) continue;
            answer[have] = '\0';
            double humidity = 0, temperature = 0;
            if (sscanf(answer, "{F00RDD!001 %lf %%RH 000 T %lf", &humidity, &temperature) == 2)
                printf("%.2f;%.2f\n", humidity, temperature);
            fflush(stdout);
            have = 0;
            break;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
    }
}
