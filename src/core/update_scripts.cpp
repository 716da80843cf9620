/*
 * Builds the scripts that finish an update once the program has ended, and turns their lines into
 * file content. The install and restart builders return UTF-8 lines without line ends, and escape
 * each path with the helper that fits its reader: cmd.exe, PowerShell inside cmd.exe, or sh.
 * windows_script_bytes then joins the lines and encodes them as GBK, while posix_script_bytes
 * keeps UTF-8. Both Windows command scripts share one wait for the old process and supply the
 * label it jumps to. Nothing here writes or starts a script.
 */
#include "core/update_scripts.h"

#include <QList>
#include <QString>
#include <QStringConverter>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/gbk_text.h"

namespace orvane {
namespace {

// Goes through the text once and does not look at what it inserted, so '%' can become "%%" without
// end trouble. Comparing bytes is enough for UTF-8 as long as `from` is ASCII, since the bytes of
// longer characters are all 0x80 or above.
std::string replaced(std::string_view text, char from, std::string_view to) {
    std::string out;
    for (const char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// cmd.exe expands %NAME% even inside double quotes; a doubled percent sign is a literal one.
std::string bat_quoted(std::string_view text) {
    // Operators such as & stay as they are: inside double quotes cmd.exe takes them literally, and
    // a caret added there would become part of the path.
    return replaced(text, '%', "%%");
}

// Text that cmd.exe sees outside quotes (the words of an echo): its operators are escaped too.
std::string bat_bare(std::string_view text) {
    // "A&B 5%" becomes "A^&B 5%%". The percent sign is doubled rather than given a caret because
    // cmd.exe expands variables before it handles carets.
    std::string out;
    for (const char c : text) {
        if (c == '%') {
            out += "%%";
        } else {
            if (c == '^' || c == '&' || c == '|' || c == '<' || c == '>') {
                out += '^';
            }
            out += c;
        }
    }
    return out;
}

// A PowerShell single-quoted string inside a cmd.exe double-quoted argument.
std::string ps_quoted(std::string_view text) {
    // Two readers undo this in turn: cmd.exe makes one percent sign of two, then PowerShell one
    // apostrophe of two. C:\it's 5% is therefore written C:\it''s 5%%. A double quote would end
    // the outer argument, but Windows file names cannot hold one.
    return bat_quoted(replaced(text, '\'', "''"));
}

// Within single quotes sh expands nothing, but an apostrophe cannot be escaped there. Each one
// closes the string, adds an escaped apostrophe and opens the string again: it's becomes
// 'it'\''s'.
std::string sh_quoted(std::string_view text) {
    return "'" + replaced(text, '\'', "'\\''") + "'";
}

// Three seconds give "-n 4"; zero or a negative number gives "-n 1", a single echo and practically
// no pause.
std::string ping_pause(int seconds) {
    // ping waits about one second between its echoes, none before the first.
    return "ping 127.0.0.1 -n " + std::to_string(std::max(seconds, 0) + 1) + " >nul";
}

// Lines 3 to 10 of both Windows scripts: wait for the old process, at most 30 tests.
void append_wait_for_old_process(std::vector<std::string>& lines, long long pid, const char* next_label,
                                 int poll_seconds) {
    const std::string id = std::to_string(pid);
    // find sets errorlevel 1 when the id is missing from tasklist's output, which is how the end
    // of the process is seen. The counter is checked before the pause, so 30 tests hold 29 pauses,
    // about 29 seconds at a poll of 1. After that the script goes on even if the process is still
    // there. The caller must add the `next_label` line itself, or the goto has no target.
    lines.insert(lines.end(), {
                                  "set /a cnt=0",
                                  ":wait",
                                  "tasklist /FI \"PID eq " + id + "\" 2>NUL | find \"" + id + "\" >NUL",
                                  std::string("if errorlevel 1 goto ") + next_label,
                                  "set /a cnt+=1",
                                  std::string("if %cnt% geq 30 goto ") + next_label,
                                  ping_pause(poll_seconds),
                                  "goto wait",
                              });
}

// One character: its Unicode code point and the two bytes that stand for it in GBK.
struct GbkPair {
    char32_t code;
    unsigned char lead;
    unsigned char trail;
};

// The non-ASCII characters of the scripts' fixed texts, in code point order.
constexpr std::array<GbkPair, 74> OWN_GBK_TABLE = {{
    {0x4E0B, 0xCF, 0xC2}, {0x4E0D, 0xB2, 0xBB}, {0x4EE4, 0xC1, 0xEE}, {0x4EF6, 0xBC, 0xFE},
    {0x51C6, 0xD7, 0xBC}, {0x51FA, 0xB3, 0xF6}, {0x521B, 0xB4, 0xB4}, {0x5230, 0xB5, 0xBD},
    {0x5236, 0xD6, 0xC6}, {0x524D, 0xC7, 0xB0}, {0x52A8, 0xB6, 0xAF}, {0x5305, 0xB0, 0xFC},
    {0x53E3, 0xBF, 0xDA}, {0x53EF, 0xBF, 0xC9}, {0x540E, 0xBA, 0xF3}, {0x542F, 0xC6, 0xF4},
    {0x544A, 0xB8, 0xE6}, {0x547D, 0xC3, 0xFC}, {0x56DE, 0xBB, 0xD8}, {0x5907, 0xB1, 0xB8},
    {0x590D, 0xB8, 0xB4}, {0x5931, 0xCA, 0xA7}, {0x59CB, 0xCA, 0xBC}, {0x5B58, 0xB4, 0xE6},
    {0x5B89, 0xB0, 0xB2}, {0x5B8C, 0xCD, 0xEA}, {0x5DF2, 0xD2, 0xD1}, {0x5E8F, 0xD0, 0xF2},
    {0x5EA6, 0xB6, 0xC8}, {0x5EFA, 0xBD, 0xA8}, {0x5F00, 0xBF, 0xAA}, {0x5F53, 0xB5, 0xB1},
    {0x5F55, 0xC2, 0xBC}, {0x6210, 0xB3, 0xC9}, {0x627E, 0xD5, 0xD2}, {0x6574, 0xD5, 0xFB},
    {0x6587, 0xCE, 0xC4}, {0x65B0, 0xD0, 0xC2}, {0x65E7, 0xBE, 0xC9}, {0x66F4, 0xB8, 0xFC},
    {0x672A, 0xCE, 0xB4}, {0x672C, 0xB1, 0xBE}, {0x675F, 0xCA, 0xF8}, {0x68C0, 0xBC, 0xEC},
    {0x6B21, 0xB4, 0xCE}, {0x6D3B, 0xBB, 0xEE}, {0x6D41, 0xC1, 0xF7}, {0x6D4B, 0xB2, 0xE2},
    {0x7248, 0xB0, 0xE6}, {0x7684, 0xB5, 0xC4}, {0x76EE, 0xC4, 0xBF}, {0x79D2, 0xC3, 0xEB},
    {0x7A0B, 0xB3, 0xCC}, {0x7A97, 0xB4, 0xB0}, {0x7B2C, 0xB5, 0xDA}, {0x7ED3, 0xBD, 0xE1},
    {0x7F6E, 0xD6, 0xC3}, {0x80FD, 0xC4, 0xDC}, {0x81EA, 0xD7, 0xD4}, {0x884C, 0xD0, 0xD0},
    {0x88C5, 0xD7, 0xB0}, {0x8B66, 0xBE, 0xAF}, {0x8BD5, 0xCA, 0xD4}, {0x8D25, 0xB0, 0xDC},
    {0x8FD0, 0xD4, 0xCB}, {0x8FD4, 0xB7, 0xB5}, {0x8FDB, 0xBD, 0xF8}, {0x9000, 0xCD, 0xCB},
    {0x91CD, 0xD6, 0xD8}, {0x9759, 0xBE, 0xB2}, {0x9ED8, 0xC4, 0xAC}, {0xFF08, 0xA3, 0xA8},
    {0xFF09, 0xA3, 0xA9}, {0xFF0C, 0xA3, 0xAC},
}};

// Encodes through Qt and gives none if the converter is missing, reports an error or changes the
// text on the way.
std::optional<std::string> with_qt_converter(std::string_view utf8) {
    QStringEncoder encoder("GBK");
    if (!encoder.isValid()) {
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    const QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) {
        return std::nullopt;
    }
    // ICU puts a substitute in place of a character GBK lacks instead of failing.
    QStringDecoder decoder("GBK");
    // Decoding the bytes again must give back the same text; a substituted character shows up here
    // as a difference.
    if (!decoder.isValid() || QString(decoder.decode(bytes)) != text) {
        return std::nullopt;
    }
    return bytes.toStdString();
}

bool gbk_available_in_qt() {
    // Asked once and kept, so each later conversion takes the same path without building an
    // encoder for the test.
    static const bool available = QStringEncoder("GBK").isValid();
    return available;
}

}  // namespace

std::vector<std::string> windows_install_script(const InstallScriptInputs& in) {
    const std::string log = bat_quoted(in.log);
    const std::string exe_path = bat_quoted(in.exe_path);
    const std::string exe_dir = bat_quoted(in.exe_dir);
    const std::string installer = bat_quoted(in.installer);
    // The single > starts a fresh log; the later lines append to it with >>.
    std::vector<std::string> lines = {
        "@echo off",
        "echo [%date% %time%] 静默安装流程开始 > \"" + log + "\"",
    };
    append_wait_for_old_process(lines, in.pid, "install", 1);
    // The order matters: the progress window opens first, the installer runs to its end, the
    // signal file is written, and only then does the new version start. About five seconds later
    // the progress process is killed by the id that -PassThru returned. PROGPID is cleared
    // beforehand, so a start that gave no id skips the kill. The empty quotes after start are the
    // window title; without them the quoted path would be taken for it. The script deletes itself
    // in its last line, when nothing more has to be read from it.
    lines.insert(
        lines.end(),
        {
            ":install",
            "ping 127.0.0.1 -n 3 >nul",
            "echo [%date% %time%] 启动安装进度窗口 >> \"" + log + "\"",
            "set PROGPID=",
            "for /f \"usebackq delims=\" %%p in (`powershell -NoProfile -Command \"(Start-Process -FilePath "
            "'" +
                ps_quoted(in.exe_path) + "' -ArgumentList '--update-progress' -WorkingDirectory '" +
                ps_quoted(in.exe_dir) + "' -PassThru).Id\"`) do set PROGPID=%%p",
            "ping 127.0.0.1 -n 2 >nul",
            "echo [%date% %time%] 运行安装程序（静默） >> \"" + log + "\"",
            "start /wait \"\" \"" + installer + "\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /DIR=\"" +
                exe_dir + "\" /LOG=\"" + exe_dir + "\\_update_setup.log\" >> \"" + log + "\" 2>&1",
            "echo [%date% %time%] 安装程序结束 errorlevel=%errorlevel% >> \"" + log + "\"",
            "echo done > \"" + exe_dir + "\\_update_done.signal\"",
            "ping 127.0.0.1 -n 2 >nul",
            "echo [%date% %time%] 启动新版本 " + bat_bare(in.exe_name) + " >> \"" + log + "\"",
            "start \"\" \"" + exe_path + "\"",
            "ping 127.0.0.1 -n 6 >nul",
            "if defined PROGPID taskkill /PID %PROGPID% /F >nul 2>&1",
            "del \"" + installer + "\" 2>nul",
            "echo [%date% %time%] 流程结束 >> \"" + log + "\"",
            "del \"%~f0\"",
        });
    return lines;
}

std::vector<std::string> windows_restart_script(const RestartScriptInputs& in) {
    const RestartPauses& pause = in.pauses;
    const std::string log = bat_quoted(in.log);
    const std::string exe_dir = bat_quoted(in.exe_dir);
    // A std::string because a literal and a plain const char* cannot be joined with +.
    const std::string runtime = WINDOWS_RUNTIME_LIBRARY;
    std::vector<std::string> lines = {
        "@echo off",
        "echo [%date% %time%] 重启流程开始 > \"" + log + "\"",
    };
    append_wait_for_old_process(lines, in.pid, "proceed", pause.wait_poll);
    lines.insert(lines.end(), {
                                  ":proceed",
                                  "echo [%date% %time%] 旧进程已退出，静置3秒 >> \"" + log + "\"",
                                  ping_pause(pause.settle),
                              });
    // Without a source the script only starts the program again. With one, errorlevel 0 from xcopy
    // leaves the loop at once, while a failure is counted, logged and tried again. The count is
    // checked before the pause, so ten failures hold nine pauses and the loop cannot run forever.
    if (in.source) {
        lines.insert(lines.end(), {
                                      "set /a cc=0",
                                      ":copytry",
                                      "xcopy \"" + bat_quoted(*in.source) + "\\*\" \"" + exe_dir +
                                          "\" /E /I /H /R /Y >> \"" + log + "\" 2>&1",
                                      "if not errorlevel 1 goto copydone",
                                      "set /a cc+=1",
                                      "echo [%date% %time%] 复制失败，第 %cc% 次重试 >> \"" + log + "\"",
                                      "if %cc% geq 10 goto copydone",
                                      ping_pause(pause.copy_retry),
                                      "goto copytry",
                                      ":copydone",
                                      "echo [%date% %time%] 文件复制完成 >> \"" + log + "\"",
                                      "rd /s /q \"" + bat_quoted(in.temp) + "\" 2>nul",
                                  });
    }
    // A missing runtime library is only logged and does not stop the launch. The program is
    // started at most three times: `lt` counts failed starts from 0, and `ln` is the same count
    // from 1 for the log. NEWPID is cleared before each start, so that the id of an earlier
    // attempt is not tested again. With no id the alive check is skipped and the failure goes
    // straight to :retrygate. Both a living process and a third failure end at :launched.
    lines.insert(
        lines.end(),
        {
            "if exist \"" + exe_dir + "\\_internal\" goto hasinternal",
            "mkdir \"" + exe_dir + "\\_internal\"",
            "echo [%date% %time%] 未检测到 _internal 目录，已自动创建 >> \"" + log + "\"",
            ":hasinternal",
            "if exist \"" + exe_dir + "\\_internal\\" + runtime + "\" goto runtimeok",
            "if exist \"" + exe_dir + "\\" + runtime + "\" goto runtimeok",
            "echo [%date% %time%] 警告: 未找到 " + runtime + "，更新包可能不完整 >> \"" + log + "\"",
            ":runtimeok",
            "copy /b \"" + bat_quoted(in.exe_path) + "\" nul >nul 2>&1",
            "echo [%date% %time%] 静置3秒后启动当前目录下的 " + bat_bare(in.exe_name) + " >> \"" + log + "\"",
            ping_pause(pause.before_launch),
            "set /a lt=0",
            ":launchtry",
            "set /a ln=lt+1",
            "echo [%date% %time%] 启动 " + bat_bare(in.exe_path) + "（第 %ln% 次） >> \"" + log + "\"",
            "set NEWPID=",
            "for /f \"usebackq delims=\" %%p in (`powershell -NoProfile -Command \"(Start-Process -FilePath "
            "'" +
                ps_quoted(in.exe_path) + "' -WorkingDirectory '" + ps_quoted(in.exe_dir) +
                "' -PassThru).Id\"`) do set NEWPID=%%p",
            "if defined NEWPID goto gotpid",
            "echo [%date% %time%] 启动命令未返回进程ID >> \"" + log + "\"",
            "goto retrygate",
            ":gotpid",
            ping_pause(pause.alive_check),
            "tasklist /FI \"PID eq %NEWPID%\" 2>NUL | find \"%NEWPID%\" >NUL",
            "if not errorlevel 1 goto launched",
            "echo [%date% %time%] 进程 PID %NEWPID% 未存活，准备重试 >> \"" + log + "\"",
            ":retrygate",
            "set /a lt+=1",
            "if %lt% lss 3 goto launchtry",
            ":launched",
            "echo [%date% %time%] 启动流程结束 >> \"" + log + "\"",
            ping_pause(pause.before_exit),
            "del \"%~f0\"",
        });
    return lines;
}

// A VBScript that runs the command script in a hidden window (0) without waiting for it (False).
// Within a VBScript string two quotes mean one, so the three around the path hand it over in
// quotes and spaces in it do no harm. The script then deletes its own file.
std::vector<std::string> windows_script_launcher(const std::string& script_path) {
    return {
        "On Error Resume Next",
        "CreateObject(\"WScript.Shell\").Run \"\"\"" + script_path + "\"\"\", 0, False",
        "WScript.Sleep 500",
        "CreateObject(\"Scripting.FileSystemObject\").DeleteFile WScript.ScriptFullName",
    };
}

std::vector<std::string> posix_restart_script(const RestartScriptInputs& in) {
    const RestartPauses& pause = in.pauses;
    // Folder and name are quoted as one word, so the lines below use it without quotes of their
    // own.
    const std::string internal = sh_quoted(in.exe_dir + "/_internal");
    // kill -0 sends no signal and only tests whether the process can be reached. As in the Windows
    // scripts, the thirtieth test that still finds it ends the wait.
    std::vector<std::string> lines = {
        "#!/bin/sh",
        "# Written by Orvane as it ends: waits for it to go, puts the new version in place, starts it.",
        "log=" + sh_quoted(in.log),
        "stamp() { date '+%Y-%m-%d %H:%M:%S'; }",
        "echo \"[$(stamp)] 重启流程开始\" > \"$log\"",
        "cnt=0",
        "while kill -0 " + std::to_string(in.pid) + " 2>/dev/null; do",
        "    cnt=$((cnt + 1))",
        "    if [ \"$cnt\" -ge 30 ]; then break; fi",
        "    sleep " + std::to_string(pause.wait_poll),
        "done",
        "echo \"[$(stamp)] 旧进程已退出，静置3秒\" >> \"$log\"",
        "sleep " + std::to_string(pause.settle),
    };
    // The "/." after the source makes cp take the folder's contents, hidden files included, rather
    // than the folder itself. The until loop repeats while cp fails, up to ten times, and the
    // download folder goes only after the loop.
    if (in.source) {
        lines.insert(lines.end(), {
                                      "cc=0",
                                      "until cp -a " + sh_quoted(*in.source + "/.") + " " +
                                          sh_quoted(in.exe_dir + "/") + " >> \"$log\" 2>&1; do",
                                      "    cc=$((cc + 1))",
                                      "    echo \"[$(stamp)] 复制失败，第 $cc 次重试\" >> \"$log\"",
                                      "    if [ \"$cc\" -ge 10 ]; then break; fi",
                                      "    sleep " + std::to_string(pause.copy_retry),
                                      "done",
                                      "echo \"[$(stamp)] 文件复制完成\" >> \"$log\"",
                                      "rm -rf " + sh_quoted(in.temp),
                                  });
    }
    // Names and paths stand in single quotes right beside the double-quoted text; sh joins the
    // pieces into one word, and a $ in a path stays a plain character. The && keeps the program
    // from starting when its folder cannot be entered. `lt` runs from 0 to 2, so there are at most
    // three starts, each followed by the alive check.
    lines.insert(lines.end(), {
                                  "if [ ! -d " + internal + " ]; then",
                                  "    mkdir -p " + internal,
                                  "    echo \"[$(stamp)] 未检测到 _internal 目录，已自动创建\" >> \"$log\"",
                                  "fi",
                                  "echo \"[$(stamp)] 静置3秒后启动当前目录下的 \"" + sh_quoted(in.exe_name) +
                                      " >> \"$log\"",
                                  "sleep " + std::to_string(pause.before_launch),
                                  "lt=0",
                                  "while [ \"$lt\" -lt 3 ]; do",
                                  "    echo \"[$(stamp)] 启动 \"" + sh_quoted(in.exe_path) +
                                      "\"（第 $((lt + 1)) 次）\" >> \"$log\"",
                                  // The subshell becomes the program, so $! is the new program's own id.
                                  "    (cd " + sh_quoted(in.exe_dir) + " && exec " + sh_quoted(in.exe_path) +
                                      ") </dev/null >/dev/null 2>&1 &",
                                  "    newpid=$!",
                                  "    sleep " + std::to_string(pause.alive_check),
                                  "    if kill -0 \"$newpid\" 2>/dev/null; then break; fi",
                                  "    echo \"[$(stamp)] 进程 PID $newpid 未存活，准备重试\" >> \"$log\"",
                                  "    lt=$((lt + 1))",
                                  "done",
                                  "echo \"[$(stamp)] 启动流程结束\" >> \"$log\"",
                                  "rm -f \"$0\"",
                              });
    return lines;
}

// The text is converted as a whole, so a single character without a GBK form, for instance in a
// path, yields none rather than a partly written script.
std::optional<std::string> windows_script_bytes(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return to_gbk(text);
}

// Plain LF matters here, since sh would take a CR as part of the last word of a line.
std::string posix_script_bytes(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

// The first converter available decides alone: when it cannot encode a character, the next one is
// not asked.
std::optional<std::string> to_gbk(std::string_view utf8) {
    if (platform::SYSTEM_CONVERTS_TO_GBK) {
        return platform::to_gbk_by_system(utf8);
    }
    if (gbk_available_in_qt()) {
        return with_qt_converter(utf8);
    }
    return to_gbk_with_own_table(utf8);
}

std::optional<std::string> to_gbk_with_own_table(std::string_view utf8) {
    std::string out;
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Going by code points keeps a character that takes two UTF-16 units in one piece. U+4E0B, for
    // example, is found in the table and written as CF C2.
    for (const char32_t code : text.toUcs4()) {
        if (code < 0x80) {
            out += char(code);
            continue;
        }
        // The binary search relies on the table's ascending order. A new character in the scripts'
        // fixed texts needs its own entry at the right place, or this conversion gives none for
        // the whole script.
        const auto found = std::lower_bound(OWN_GBK_TABLE.begin(), OWN_GBK_TABLE.end(), code,
                                            [](const GbkPair& pair, char32_t c) { return pair.code < c; });
        // lower_bound gives the first entry not below `code`, which may be a different character
        // or the end. Malformed UTF-8 also stops here, as Qt turns it into U+FFFD, which lies
        // beyond the last entry.
        if (found == OWN_GBK_TABLE.end() || found->code != code) {
            return std::nullopt;
        }
        out += char(found->lead);
        out += char(found->trail);
    }
    return out;
}

}  // namespace orvane
