// The platform tests' entry. Started with "--sleep", the program only sleeps; with "--window"
// (Windows) it shows a window and ends when that is closed. Tests use a copy of it, under a name of
// their choosing, as a process to find, close and end. "--echo-args" and "--report-to" show what a
// started program was given and where it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>

namespace {

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, w, l);  // WM_CLOSE destroys the window
}

int run_window() {
    WNDCLASSW type{};
    type.lpfnWndProc = window_procedure;
    type.hInstance = ::GetModuleHandleW(nullptr);
    type.lpszClassName = L"OrvaneClosableWindow";
    ::RegisterClassW(&type);
    HWND window = ::CreateWindowExW(0, type.lpszClassName, L"FactoryServer", WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                    100, nullptr, nullptr, type.hInstance, nullptr);
    if (!window) {
        return 3;
    }
    ::ShowWindow(window, SW_SHOW);
    ::SetTimer(window, 1, 60000, nullptr);  // never for ever
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER) {
            return 4;
        }
        ::DispatchMessageW(&message);
    }
    return int(message.wParam);
}

}  // namespace
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// "pid=<its id>", and on POSIX "session=", "parent=" and "null_streams=" (1 when all three
// standard streams are the null device); written beside the file and renamed, so a reader never
// sees half of it.
int write_report(const char* name) {
    std::string report;
#if defined(_WIN32)
    report = "pid=" + std::to_string(::GetCurrentProcessId()) + "\n";
#else
    struct stat null_device {};
    bool null_streams = ::stat("/dev/null", &null_device) == 0;
    for (int fd = 0; fd < 3; ++fd) {
        struct stat stream {};
        null_streams = null_streams && ::fstat(fd, &stream) == 0 && S_ISCHR(stream.st_mode) &&
                       stream.st_rdev == null_device.st_rdev;
    }
    report = "pid=" + std::to_string(::getpid()) + "\nsession=" + std::to_string(::getsid(0)) +
             "\nparent=" + std::to_string(::getppid()) + "\nnull_streams=" + (null_streams ? "1" : "0") +
             "\n";
#endif
    const std::string partial = std::string(name) + ".part";
    std::ofstream(partial, std::ios::binary) << report;
    std::error_code error;
    std::filesystem::rename(partial, name, error);
    return error ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "--print N": N numbered lines on standard output, the last one without its line feed, then
    // exit code 7; a quiet second between the first line and the others.
    if (argc > 2 && std::strcmp(argv[1], "--print") == 0) {
        const int count = std::atoi(argv[2]);
        for (int line = 1; line <= count; ++line) {
            std::printf(line == count ? "line %d" : "line %d\n", line);
            std::fflush(stdout);
            if (line == 1) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        return 7;
    }
    if (argc > 1 && std::strcmp(argv[1], "--echo-args") == 0) {
        for (int arg = 2; arg < argc; ++arg) {
            std::printf("%s\n", argv[arg]);
        }
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--report-to") == 0) {
        return write_report(argv[2]);
    }
    if (argc > 1 && std::strcmp(argv[1], "--sleep") == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
#if defined(_WIN32)
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
        return run_window();
    }
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
