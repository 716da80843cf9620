// The texts of the scripts that finish an update, checked on any system.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringConverter>

#include "core/update_scripts.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::TempDir;

namespace {

// The last line gets its newline too, so a fixture has to end with one to compare equal.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The folder macro has to expand to a string literal, since it is joined to the next literal at
// compile time.
std::string fixture(const char* name) {
    return TempDir::read_file(std::string(ORVANE_FIXTURES_DIR "/update_scripts/") + name);
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes are read as unsigned because a GBK byte such as 0xBE would be negative in a signed
    // char, and the shift would give a negative index. Here it gives 11 and 14, so "be".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

InstallScriptInputs install_inputs() {
    // A folder with a blank and a percent sign: cmd.exe must see both as they are.
    const std::string dir = "C:\\Games\\Orvane 100%";
    return {.log = dir + "\\_update_install.log",
            .pid = 4242,
            .exe_path = dir + "\\Orvane.exe",
            .exe_dir = dir,
            .exe_name = "Orvane.exe",
            .installer = dir + "\\update_temp\\OrvaneSetup.exe"};
}

// With source set, the script gets its copy block. The tests that want a plain restart reset it
// first.
RestartScriptInputs restart_inputs() {
    return {.log = "C:\\Orvane\\_restart.log",
            .pid = 4242,
            .exe_path = "C:\\Orvane\\Orvane.exe",
            .exe_dir = "C:\\Orvane",
            .exe_name = "Orvane.exe",
            .source = "C:\\Orvane\\update_temp\\ext\\Orvane",
            .temp = "C:\\Orvane\\update_temp"};
}

}  // namespace

// The match is exact, so a change to any line of these scripts needs its fixture changed as well.
// Other tests here read the same fixtures, for the restart without a copy and for the GBK table.
TEST(WindowsScripts, InstallAndRestartScriptsAreExactlyTheseLines) {
    EXPECT_EQ(joined(windows_install_script(install_inputs())), fixture("windows_install_script.txt"));
    EXPECT_EQ(joined(windows_restart_script(restart_inputs())), fixture("windows_restart_script.txt"));
}

TEST(WindowsScripts, RestartWithoutSourceOnlyWaitsChecksAndStarts) {
    RestartScriptInputs in = restart_inputs();
    in.source.reset();
    const std::string text = joined(windows_restart_script(in));
    EXPECT_EQ(text.find("xcopy"), std::string::npos);
    EXPECT_EQ(text.find("rd /s /q"), std::string::npos);
    // Everything else is the full script less its copy block.
    std::string full = fixture("windows_restart_script.txt");
    // The copy block runs from its counter's first line up to, but not including, the _internal
    // check. If the first marker vanished from the fixture, find would return npos and erase would
    // throw.
    const size_t from = full.find("set /a cc=0\n");
    const size_t to = full.find("if exist \"C:\\Orvane\\_internal\" goto hasinternal");
    EXPECT_EQ(text, full.erase(from, to - from));
}

TEST(WindowsScripts, LauncherRunsTheScriptHiddenAndDeletesItself) {
    // A doubled quote inside a VBScript string is one quote, so Run gets the path in quotes and
    // blanks in it do no harm. The 0 hides the window and False returns without waiting for the
    // script.
    EXPECT_EQ(joined(windows_script_launcher("C:\\Orvane\\_restart.bat")),
              "On Error Resume Next\n"
              "CreateObject(\"WScript.Shell\").Run \"\"\"C:\\Orvane\\_restart.bat\"\"\", 0, False\n"
              "WScript.Sleep 500\n"
              "CreateObject(\"Scripting.FileSystemObject\").DeleteFile WScript.ScriptFullName\n");
}

// The same ampersand needs different treatment by place: inside PowerShell's single quotes it
// stays bare and only the apostrophe is doubled, while in an echo line cmd.exe would take it as a
// command separator unless a caret precedes it.
TEST(WindowsScripts, QuotesInPowerShellAndOperatorsInEchoAreEscaped) {
    InstallScriptInputs in = install_inputs();
    in.exe_dir = "C:\\Tom's & Jerry's";
    in.exe_path = in.exe_dir + "\\Orvane.exe";
    // This name differs from the file in exe_path, so the two searches below check separate
    // inputs.
    in.exe_name = "A&B.exe";
    const std::string text = joined(windows_install_script(in));
    EXPECT_NE(text.find("-FilePath 'C:\\Tom''s & Jerry''s\\Orvane.exe'"), std::string::npos);
    EXPECT_NE(text.find("启动新版本 A^&B.exe >>"), std::string::npos);
}

TEST(WindowsScripts, FilesAreGbkWithCrLfAfterEveryLine) {
    const std::optional<std::string> bytes =
        windows_script_bytes({"@echo off", "echo 静默安装流程开始（静默）"});
    ASSERT_TRUE(bytes);
    // GBK as code page 936 writes it.
    EXPECT_EQ(hex(*bytes),
              hex("@echo off\r\necho ") + "beb2c4acb0b2d7b0c1f7b3ccbfaacabca3a8beb2c4aca3a9" + hex("\r\n"));
    EXPECT_FALSE(windows_script_bytes({"echo 😀"}));  // no GBK form: the script is not written
}

TEST(WindowsScripts, OwnTableEncodesEveryFixedTextAsGbkDoes) {
    // Builds without a GBK converter fall back on the table; it must give the same bytes.
    const std::string texts = fixture("windows_install_script.txt") + fixture("windows_restart_script.txt");
    // This runs before the possible skip, so a character missing from the table fails the test
    // even where Qt has no converter. New wording in the scripts may therefore need new table
    // entries.
    const std::optional<std::string> own = to_gbk_with_own_table(texts);
    ASSERT_TRUE(own);
    QStringEncoder gbk("GBK");
    if (!gbk.isValid()) {
        GTEST_SKIP() << "this Qt has no GBK converter to compare with";
    }
    const QByteArray expected = gbk.encode(QString::fromStdString(texts));
    EXPECT_EQ(*own, expected.toStdString());
    // Whichever way to_gbk takes, its bytes have to equal the table's.
    EXPECT_EQ(to_gbk(texts), own);
    EXPECT_FALSE(to_gbk_with_own_table("路径"));  // only the scripts' own characters are in it
}

// The apostrophe in the folder name is there to test quoting: inside single quotes sh cannot
// escape one, so the quote is closed, \' is added and the quote is opened again, giving
// '/opt/it'\''s'.
TEST(PosixRestartScript, IsValidShWithTheSameStepsInUtf8) {
    RestartScriptInputs in = {.log = "/opt/it's/_restart.log",
                              .pid = 4242,
                              .exe_path = "/opt/it's/orvane",
                              .exe_dir = "/opt/it's",
                              .exe_name = "orvane",
                              .source = "/opt/it's/update_temp/ext",
                              .temp = "/opt/it's/update_temp"};
    const std::string text = posix_script_bytes(posix_restart_script(in));
    for (const char* expected :
         {"kill -0 4242", "cp -a '/opt/it'\\''s/update_temp/ext/.' '/opt/it'\\''s/'",
          "rm -rf '/opt/it'\\''s/update_temp'", "mkdir -p '/opt/it'\\''s/_internal'", "重启流程开始",
          "复制失败，第 $cc 次重试", "进程 PID $newpid 未存活，准备重试", "sleep 8", "rm -f \"$0\""}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // A carriage return would become part of the command or argument before it in sh.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    in.source.reset();
    const std::string restart_only = posix_script_bytes(posix_restart_script(in));
    EXPECT_EQ(restart_only.find("cp -a"), std::string::npos);

    TempDir dir;
    for (const std::string& script : {text, restart_only}) {
        dir.write("restart.sh", script);
        QProcess sh;
        // With -n the shell only parses the script, so none of its copy or delete commands run.
        sh.start("/bin/sh", {"-n", QString::fromStdString(dir.file("restart.sh"))});
        // An exit code means nothing until the process has ended, so a shell that fails to start
        // or hangs stops the test here.
        ASSERT_TRUE(sh.waitForFinished(10000));
        EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().toStdString();
    }
}
