// The installed build from SteamCMD's app manifest and the offered one from its app_info_print.
#include <gtest/gtest.h>

#include "core/key_values.h"
#include "core/server_build.h"

using namespace orvane;

namespace {

// As SteamCMD writes it for a server switched to experimental (newer SteamCMDs add MountedConfig).
constexpr const char* kManifest = R"("AppState"
{
	"appid"		"1690800"
	"Universe"		"1"
	"name"		"Satisfactory Dedicated Server"
	"StateFlags"		"4"
	"installdir"		"SatisfactoryDedicatedServer"
	"buildid"		"15751373"
	"InstalledDepots"
	{
		"1690802"
		{
			"manifest"		"4130208000000000000"
			"size"		"4303569976"
		}
	}
	"UserConfig"
	{
		"BetaKey"		"experimental"
	}
	"MountedConfig"
	{
		"BetaKey"		"experimental"
	}
}
)";

// What `+login anonymous +app_info_update 1 +app_info_print 1690800 +quit` prints, abridged.
constexpr const char* kAppInfo =
    "Redirecting stderr to '/home/steam/Steam/logs/stderr.txt'\n"
    "\x1b[0m[  0%] Checking for available update...\n"
    "Connecting anonymously to Steam Public...OK\n"
    "Waiting for user info...OK\n"
    "AppID : 1690800, change number : 25826155/0, last change : Tue Sep 10 2024\n"
    R"("1690800"
{
	"common"
	{
		"name"		"Satisfactory Dedicated Server"
		"gameid"		"1690800"
	}
	"depots"
	{
		"1690802"
		{
			"manifests"
			{
				"public"
				{
					"gid"		"4130208000000000000"
				}
			}
		}
		"branches"
		{
			"public"
			{
				"buildid"		"15851372"
				"timeupdated"		"1726000000"
			}
			"experimental"
			{
				"buildid"		"15900001"
				"description"		"Experimental // not a comment"
			}
			"qa"
			{
				"pwdrequired"		"1"
			}
		}
	}
}
Unloading Steam API...OK
)";

}  // namespace

// The expectations fix an order of choice for the branch: a mounted key decides if there is one,
// then the user's key, then "public". No build is given when the id is unusable or the text is no
// complete AppState document.
TEST(InstalledBuild, ComesFromTheManifestWithItsBranch) {
    struct Case {
        const char* name;
        std::string manifest;
        std::optional<ServerBuild> expected;
    };
    // It has no BetaKey in any section, so the branch expected from it is "public".
    const std::string plain = R"("AppState" { "appid" "1690800" "buildid" "15684116" })";
    // An empty mounted key still counts as an answer: with UserConfig saying "experimental" and
    // MountedConfig holding "", the server on disk is still the public one. Key case does not
    // matter, as "betakey" and "BetaKey" both occur. A build id of "0" means nothing is installed
    // yet, and an id with anything after its digits is refused whole, not cut to 15684116. The
    // cut-short case has a good id but no closing brace, and gives nothing either.
    const Case cases[] = {
        {"switched_branch", kManifest, ServerBuild{"15751373", "experimental"}},
        {"no_branch_is_public", plain, ServerBuild{"15684116", "public"}},
        {"user_choice_when_nothing_mounted",
         R"("AppState" { "buildid" "7" "UserConfig" { "betakey" "experimental" } })",
         ServerBuild{"7", "experimental"}},
        {"mounted_public_before_a_switch",
         R"("AppState" { "buildid" "7" "UserConfig" { "betakey" "experimental" }
                                          "MountedConfig" { "BetaKey" "" } })",
         ServerBuild{"7", "public"}},
        {"unfinished_install", R"("AppState" { "buildid" "0" })", std::nullopt},
        {"no_number", R"("AppState" { "buildid" "15684116; rm -rf" })", std::nullopt},
        {"other_document", R"("LibraryFolders" { "buildid" "1" })", std::nullopt},
        {"cut_short", R"("AppState" { "buildid" "15684116")", std::nullopt},
        {"not_key_values", "{\"buildid\": 15684116}", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ServerBuild> found = installed_build_from_manifest(c.manifest);
        // ASSERT leaves the whole test on a mismatch, so expected is dereferenced below only when
        // both sides hold a build.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (found) {
            EXPECT_EQ(found->build_id, c.expected->build_id);
            EXPECT_EQ(found->branch, c.expected->branch);
        }
    }
}

// The sample has log lines before the block and one after it, so the reader has to find the block
// in the midst of them. The description holding "//" inside quotes comes with the same branch
// whose id is expected, so those slashes must not start a comment.
TEST(OfferedBuild, IsTheBranchsBuildIdInSteamCmdsOutput) {
    EXPECT_EQ(offered_build(kAppInfo, "public"), "15851372");
    EXPECT_EQ(offered_build(kAppInfo, "experimental"), "15900001");
    // Branch names match in any letter case, and an empty name on the next line stands for
    // "public".
    EXPECT_EQ(offered_build(kAppInfo, "Experimental"), "15900001");
    EXPECT_EQ(offered_build(kAppInfo, ""), "15851372");
    EXPECT_EQ(offered_build(kAppInfo, "qa"), std::nullopt);  // a password hides it
    EXPECT_EQ(offered_build(kAppInfo, "nonexistent"), std::nullopt);
    // SteamCMD that printed only its own chatter, or stopped half-way through the block.
    EXPECT_EQ(
        offered_build("Connecting anonymously to Steam Public...OK\n\"1690800\" is unknown\n", "public"),
        std::nullopt);
    // The cut falls right before the experimental key, after public's section with 15851372 is
    // complete. The outer braces stay open, so even that finished id is not reported.
    const std::string text(kAppInfo);
    EXPECT_EQ(offered_build(text.substr(0, text.find("\"experimental\"")), "public"), std::nullopt);
}

// The braces balance, which leaves depth as the one reason to refuse. With two rounds instead of
// 100 the text would be "a" { "k" { "k" "v" } }.
TEST(KeyValues, NestingBeyondReasonIsRefused) {
    std::string deep = "\"a\" ";
    for (int i = 0; i < 100; ++i) {
        deep += "{ \"k\" ";
    }
    deep += "\"v\"";
    for (int i = 0; i < 100; ++i) {
        deep += " }";
    }
    EXPECT_EQ(parse_key_values(deep), std::nullopt);
    // A comment after the root's closing brace is allowed, while a further brace there is an
    // error, as the stray_brace case below shows.
    EXPECT_EQ(parse_key_values(R"("a" { "b" "c" } // trailing words)"), (Json{{"a", {{"b", "c"}}}}));
}

TEST(KeyValues, ReadsWhatSteamWrites) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<Json> expected;
    };
    // Keys are folded to lower case, the root's too, so "Key" and "KEY" are one key and the later
    // value "2" stays. Values keep their case and remain strings, even 15684116. In unclosed_quote
    // the brace is swallowed by the open string, so the text ends inside it.
    const Case cases[] = {
        {"keys_lower_cased_later_wins", R"("A" { "Key" "1" "KEY" "2" })", Json{{"a", {{"key", "2"}}}}},
        {"bare_tokens", "AppState { buildid 15684116 }", Json{{"appstate", {{"buildid", "15684116"}}}}},
        {"escapes", R"("a" { "path" "C:\\steam\\\"x\"" "t" "1\t2" })",
         Json{{"a", {{"path", "C:\\steam\\\"x\""}, {"t", "1\t2"}}}}},
        {"comments_between", "// made by SteamCMD\n\"a\" // here\n{ \"b\" \"c\" // there\n}",
         Json{{"a", {{"b", "c"}}}}},
        {"unclosed_quote", R"("a" { "b" "c })", std::nullopt},
        {"stray_brace", R"("a" { "b" "c" } })", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the optionals whole also covers the refused texts, so nothing needs to be
        // dereferenced here.
        EXPECT_EQ(parse_key_values(c.text), c.expected);
    }
}
