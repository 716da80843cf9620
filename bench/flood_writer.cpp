// A stand-in server that floods its output: `flood_writer RATE SECONDS REPORT` writes RATE lines a
// second for SECONDS, each line a write of its own as a server's logger makes it, and writes to
// REPORT how many lines it wrote and how long its writes were blocked.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const long rate = std::atol(argv[1]);
    const double seconds = std::atof(argv[2]);
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    const long total = long(rate * seconds);
    std::chrono::nanoseconds blocked{0};
    std::chrono::nanoseconds longest{0};
    char line[160];
    for (long n = 0; n < total; ++n) {
        // Paced: line n is due at n / rate seconds.
        const auto due = begin + std::chrono::nanoseconds(long(1e9 * double(n) / double(rate)));
        if (clock::now() < due) {
            std::this_thread::sleep_until(due);
        }
        const int length =
            std::snprintf(line, sizeof(line),
                          "[2026.12.21-10.00.00:000][%5ld]LogNet: Display: flood line %ld of the "
                          "server's output\n",
                          n % 100000, n);
        const auto before = clock::now();
        if (::write(STDOUT_FILENO, line, size_t(length)) != length) {
            break;
        }
        const auto took = clock::now() - before;
        blocked += took;
        longest = std::max<std::chrono::nanoseconds>(longest, took);
    }
    const double elapsed = std::chrono::duration<double>(clock::now() - begin).count();
    if (std::FILE* report = std::fopen(argv[3], "w")) {
        std::fprintf(report, "%ld %.6f %.6f %.6f\n", total, std::chrono::duration<double>(blocked).count(),
                     elapsed, std::chrono::duration<double>(longest).count());
        std::fclose(report);
    }
    return 0;
}
