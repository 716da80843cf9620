/*
 * Text, newline and flush happen under one mutex shared by both streams, so stdout and stderr
 * lines do not interleave on one terminal.
 */
#include "app/standard_output.h"

#include <cstdio>
#include <mutex>

namespace orvane {
namespace {

std::mutex output_mutex;

void put(std::FILE* stream, const std::string& line) {
    const std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void print_line(const std::string& line) {
    put(stdout, line);
}

void print_error_line(const std::string& line) {
    put(stderr, line);
}

}  // namespace orvane
