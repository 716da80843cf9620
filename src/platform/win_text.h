#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

// UTF-8 <-> UTF-16 at the Win32 boundary; never through the ANSI code page. Other code pages
// only for what outside programs print (taskkill writes in the console's).
std::wstring to_wide(const std::string& text, unsigned code_page = 65001 /* CP_UTF8 */);
std::string to_utf8(const std::wstring& wide);

// A program and its arguments as one command line, each word quoted the way CreateProcess and the
// C runtime read it back into the same words; argument_line is the arguments alone.
std::wstring command_line(const std::string& program, const std::vector<std::string>& args);
std::wstring argument_line(const std::vector<std::string>& args);

// "[WinError <code>] <the system's message>", for error texts.
std::string system_error_text(unsigned long code);

}  // namespace orvane::platform
