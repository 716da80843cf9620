/*
 * Converts text between UTF-8 and UTF-16, quotes command lines and words system errors for the
 * Win32 calls. Both conversions ask the system for the length first and then fill a string of that
 * size. command_line puts the quoted program before the output of argument_line.
 */
#include "win_text.h"

#include <windows.h>

namespace orvane::platform {
namespace {

std::wstring quoted(const std::wstring& word) {
    // A word without blanks or quotes passes unchanged; an empty one must become a pair of quotes
    // or it would vanish from the line.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return word;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes + 1, L'\\');  // the backslashes before it doubled, the quote escaped
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    out.append(backslashes, L'\\');  // doubled before the closing quote
    out.push_back(L'"');
    return out;
}

}  // namespace

std::wstring to_wide(const std::string& text, unsigned code_page) {
    if (text.empty()) {
        return {};
    }
    // Passing the length keeps the terminator out of the result.
    const int size = ::MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(size), L'\0');
    ::MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
    const std::wstring arguments = argument_line(args);
    return quoted(to_wide(program)) + (arguments.empty() ? L"" : L" " + arguments);
}

std::wstring argument_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& arg : args) {
        line += (line.empty() ? L"" : L" ") + quoted(to_wide(arg));
    }
    return line;
}

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure length is 0 and buffer stays null, which LocalFree accepts.
    std::wstring text = length ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    // System messages usually end in a line break, which would split the error text.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    const std::string prefix = "[WinError " + std::to_string(code) + "]";
    return text.empty() ? prefix : prefix + " " + to_utf8(text);
}

}  // namespace orvane::platform
