/*
 * Runs the SteamCMD simulator as a real child process and checks its output, its exit status and
 * the files it leaves behind. Every start goes through run(), which returns status and lines
 * together; install() adds the usual update command line on top. Tests steer the simulator by
 * writing steamcmd.json into their temporary folder before a run. Each test has a folder of its
 * own, but the runs within one test share it, so their order matters.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "child_process.h"
#include "support/temp_dir.h"

namespace orvane::test {
namespace {

const std::string kSteamCmd = ORVANE_FAKE_STEAMCMD;
const std::string kArchive = ORVANE_FAKE_STEAMCMD_ARCHIVE;

// For lines whose tail varies, such as download progress; has_line() wants the whole line equal.
bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

struct Outcome {
    // Empty when the program was still running after wait_exit()'s ten seconds, so comparing it
    // with a number then fails.
    std::optional<int> status;
    std::vector<std::string> lines;
};

class FakeSteamCmd : public ::testing::Test {
protected:
    std::string server() const { return temp_.file("server"); }

    // The script variable always points into the test folder, so a stray fake-steamcmd.json in the build
    // tree cannot change what these tests see.
    Outcome run(std::vector<std::string> args, const std::string& program = kSteamCmd) {
        // The program's path becomes the first argument, which is also what ChildProcess executes.
        args.insert(args.begin(), program);
        ChildProcess steamcmd(
            args, {"ORVANE_FAKE_STEAMCMD_SCRIPT=" + temp_.file("steamcmd.json"), "HOME=" + temp_.path()});
        // Waiting for the exit first cannot block the child on a full pipe, since the reader
        // thread keeps draining it. The lines are copied only after the output has closed, so the
        // last ones are not missed.
        Outcome result{steamcmd.wait_exit(), {}};
        steamcmd.wait_for_output_end();
        result.lines = steamcmd.lines();
        return result;
    }

    Outcome install(const std::vector<std::string>& beta = {}) {
        std::vector<std::string> args = {"+force_install_dir", server(),      "+login",
                                         "anonymous",          "+app_update", "1690800"};
        // Branch options belong to +app_update and so must stand before the next '+' command:
        // "+app_update 1690800 -beta experimental validate +quit". With an empty `beta` no branch
        // is named.
        args.insert(args.end(), beta.begin(), beta.end());
        args.insert(args.end(), {"validate", "+quit"});
        return run(args);
    }

    // Searches the manifest's text for the BetaKey entry, tabs included. The result is empty when
    // there is no manifest or it names a branch other than these two, such as "qa".
    std::string installed_branch() const {
        const std::string manifest = TempDir::read_file(server() + "/steamapps/appmanifest_1690800.acf");
        for (const char* branch : {"public", "experimental"}) {
            if (manifest.find(std::string("\"BetaKey\"\t\t\"") + branch + "\"") != std::string::npos) {
                return branch;
            }
        }
        return {};
    }

    TempDir temp_;
};

TEST_F(FakeSteamCmd, InstallsTheSimulatorForTheRequestedBranch) {
    const Outcome first = install({"-beta", "experimental"});
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(has_line(first.lines, "Steam Console Client (c) Valve Corporation - version 1726088194"));
    EXPECT_TRUE(has_line(first.lines, "Connecting anonymously to Steam Public...OK"));
    EXPECT_TRUE(has_prefix(first.lines, " Update state (0x61) downloading, progress: "));
    EXPECT_EQ(first.lines.back(), "Success! App '1690800' fully installed.");
    EXPECT_TRUE(TempDir::exists(server() + "/FactoryServer.sh"));
    EXPECT_TRUE(TempDir::exists(server() + "/Engine/Binaries/Linux/FactoryServer-Linux-Shipping"));
    EXPECT_EQ(installed_branch(), "experimental");

    // The same branch again finds nothing to do, whereas leaving out -beta afterwards moves the
    // same folder to public and reports a full install.
    const Outcome again = install({"-beta", "experimental"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lines.back(), "Success! App '1690800' already up to date.");

    const Outcome to_public = install();
    EXPECT_EQ(to_public.status, 0);
    EXPECT_EQ(to_public.lines.back(), "Success! App '1690800' fully installed.");
    EXPECT_EQ(installed_branch(), "public");
}

TEST_F(FakeSteamCmd, ScriptedFailureExitsWithItsCodeAndInstallsNothing) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<int> statuses;  // of consecutive runs
    };
    const std::string message = "Error! App '1690800' state is 0x6 after update job.";
    // The pieces join into one JSON object, the second being {"exit_code": 8, "message": "...",
    // "fail_times": 1}. Without fail_times both runs fail; with 1 the first exits with 8 and the
    // second installs.
    const std::vector<Case> cases = {
        {"always", R"({"exit_code": 8, "message": ")" + message + R"("})", {8, 8}},
        {"first_run_only", R"({"exit_code": 8, "message": ")" + message + R"(", "fail_times": 1})", {8, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_.write("steamcmd.json", c.script);
        // Each run is a new process, so the count behind fail_times has to last on disk between
        // the runs of one case, yet must not reach the next case. The server folder goes too, as a
        // leftover FactoryServer.sh would break the check that a failed run installs nothing.
        QFile::remove(QString::fromStdString(temp_.file("steamcmd.json.runs")));
        QDir(QString::fromStdString(server())).removeRecursively();
        for (const int expected : c.statuses) {
            const Outcome result = install();
            EXPECT_EQ(result.status, expected);
            EXPECT_EQ(has_line(result.lines, message), expected != 0);
            EXPECT_EQ(TempDir::exists(server() + "/FactoryServer.sh"), expected == 0);
        }
    }
}

// app_info_print tells the newest build of each branch, which app_update then installs; a private
// branch takes only its password.
TEST_F(FakeSteamCmd, AppInfoTellsEachBranchsNewestBuildWhichAnUpdateInstalls) {
    // Sets builds for public and the private qa only; experimental is left out, and the check
    // below still expects a build for it.
    temp_.write("steamcmd.json",
                R"({"builds": {"public": "15851372"},
                    "private_branches": {"qa": {"build": "16000001", "password": "letmein"}}})");
    const Outcome info =
        run({"+login", "anonymous", "+app_info_update", "1", "+app_info_print", "1690800", "+quit"});
    EXPECT_EQ(info.status, 0);
    // Finds the line holding just the quoted branch name behind three tabs and returns the second
    // line after it, where the build id is expected. An absent branch gives an empty string, so
    // the comparison fails with a readable message.
    const auto after = [&](const std::string& branch) {
        const auto at = std::find(info.lines.begin(), info.lines.end(), "\t\t\t\"" + branch + "\"");
        return at == info.lines.end() || at + 2 >= info.lines.end() ? std::string() : *(at + 2);
    };
    EXPECT_EQ(after("public"), "\t\t\t\t\"buildid\"\t\t\"15851372\"");
    EXPECT_EQ(after("experimental"), "\t\t\t\t\"buildid\"\t\t\"15751373\"");
    EXPECT_TRUE(has_line(info.lines, "\t\t\t\t\"pwdrequired\"\t\t\"1\""));
    EXPECT_EQ(run({"+app_info_print", "1690800", "+quit"}).status, 5);  // not logged on

    // No branch is named, so the public build 15851372 must end up in the manifest; the repeat
    // then finds that build in place and reports it up to date.
    EXPECT_EQ(install().status, 0);
    const std::string manifest = server() + "/steamapps/appmanifest_1690800.acf";
    EXPECT_NE(TempDir::read_file(manifest).find("\"buildid\"\t\t\"15851372\""), std::string::npos);
    EXPECT_EQ(install().lines.back(), "Success! App '1690800' already up to date.");

    // The folder holds the public build by now. The wrong password is refused with status 8, and
    // the right one replaces the build in the same manifest with 16000001.
    const Outcome refused = install({"-beta", "qa", "-betapassword", "wrong"});
    EXPECT_EQ(refused.status, 8);
    EXPECT_EQ(refused.lines.back(), "ERROR! Failed to install app '1690800' (Invalid beta password)");
    EXPECT_EQ(install({"-beta", "qa", "-betapassword", "letmein"}).status, 0);
    EXPECT_NE(TempDir::read_file(manifest).find("\"buildid\"\t\t\"16000001\""), std::string::npos);
}

TEST_F(FakeSteamCmd, QuitAloneOnlyChecksForAnUpdateOfItself) {
    const Outcome result = run({"+quit"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(has_line(result.lines, "[  0%] Checking for available update..."));
    EXPECT_TRUE(has_line(result.lines, "[----] Verifying installation..."));
    // Without +login and +app_update there must be neither a connection nor an install result.
    EXPECT_FALSE(has_prefix(result.lines, "Connecting"));
    EXPECT_FALSE(has_prefix(result.lines, "Success!"));
}

TEST_F(FakeSteamCmd, ArchiveIsLaidOutLikeValvesAndWorksFromARelativePath) {
    std::map<std::string, unsigned> modes;
    archive* reader = archive_read_new();
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_tar(reader);
    ASSERT_EQ(archive_read_open_filename(reader, kArchive.c_str(), 65536), ARCHIVE_OK);
    for (archive_entry* entry; archive_read_next_header(reader, &entry) == ARCHIVE_OK;) {
        // Only regular files are collected, so folder entries in the archive do not matter. The
        // whole map is compared below: an extra file, a missing one or a changed mode fails the
        // test.
        if (archive_entry_filetype(entry) == AE_IFREG) {
            modes[archive_entry_pathname(entry)] = archive_entry_perm(entry);
        }
    }
    archive_read_free(reader);
    const std::map<std::string, unsigned> expected = {
        {"steamcmd.sh", 0755}, {"linux32/steamcmd", 0755}, {"linux32/factory-server-sim", 0755}};
    EXPECT_EQ(modes, expected);

    // Unpacked and started as ./steamcmd.sh, the client finds the simulator beside itself, and the
    // script passes the client's exit status on.
    const std::string unpack =
        "cd \"$1\" && \"$2\" -E tar xzf \"$3\" && ./steamcmd.sh \"$4\" ./server +login anonymous "
        "+app_update 1690800 +quit";
    // After -c and its script, sh takes "sh" as $0, then the test folder as $1, cmake as $2, the
    // archive as $3 and "+force_install_dir" as $4. The cd comes first, so ./server is the folder
    // server() names, and the archive's path has to be absolute. The && chain turns a failure of
    // any step into a non-zero status.
    const Outcome unpacked = run(
        {"-c", unpack, "sh", temp_.path(), ORVANE_CMAKE_COMMAND, kArchive, "+force_install_dir"}, "/bin/sh");
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_TRUE(TempDir::exists(server() + "/FactoryServer.sh"));

    // Written only now because the run above had to succeed. The next run starts the steamcmd.sh
    // unpacked there, so it depends on that step, and it installs into a fresh folder, where a
    // missing FactoryServer.sh proves that nothing was installed.
    temp_.write("steamcmd.json", R"({"exit_code": 8})");
    const Outcome failed = run(
        {"+force_install_dir", temp_.file("other"), "+login", "anonymous", "+app_update", "1690800", "+quit"},
        temp_.file("steamcmd.sh"));
    EXPECT_EQ(failed.status, 8);
    EXPECT_FALSE(TempDir::exists(temp_.file("other/FactoryServer.sh")));
}

}  // namespace
}  // namespace orvane::test
