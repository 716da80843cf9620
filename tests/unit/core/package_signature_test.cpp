// minisign signatures made by the minisign tool itself, checked by our verifier.
#include <gtest/gtest.h>

#include "core/package_signature.h"
#include "support/minisign_tool.h"
#include "support/temp_dir.h"

using namespace orvane;
using orvane::test::minisign_sign;
using orvane::test::stranger_signing_key;
using orvane::test::TempDir;
using orvane::test::test_signing_key;

namespace {

class PackageSignature : public testing::Test {
protected:
    TempDir dir;
    std::string package = dir.file("Orvane.zip");
    void SetUp() override { dir.write("Orvane.zip", "the new version's files"); }
};

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& signature, int index, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < signature.size()) {
        const size_t end = signature.find('\n', start);
        lines.push_back(signature.substr(start, end - start));
        start = end == std::string::npos ? signature.size() : end + 1;
    }
    lines[size_t(index)] = line;
    std::string out;
    for (const auto& l : lines) {
        out += l + "\n";
    }
    return out;
}

}  // namespace

TEST_F(PackageSignature, GenuineSignatureGivesItsTrustedComment) {
    const std::string signature =
        minisign_sign(test_signing_key(), package, "file:Orvane.zip\tversion:v2.4.0");
    for (const std::string& key :
         {test_signing_key().public_key, TempDir::read_file(test_signing_key().public_key_file)}) {
        const SignatureCheck check = verify_minisign_file(key, package, signature);
        EXPECT_TRUE(check.ok()) << int(check.fault);
        EXPECT_EQ(check.trusted_comment, "file:Orvane.zip\tversion:v2.4.0");
    }
}

TEST_F(PackageSignature, EveryFaultIsRefused) {
    const std::string signature =
        minisign_sign(test_signing_key(), package, "file:Orvane.zip version:v2.4.0");
    const std::string ours = test_signing_key().public_key;
    TempDir other;
    other.write("Orvane.zip", "the new version's files, changed");
    const struct {
        const char* name;
        std::string key;
        std::string file;
        std::string signature;
        SignatureFault fault;
    } cases[] = {
        {"tampered file", ours, other.file("Orvane.zip"), signature, SignatureFault::file_mismatch},
        {"stranger's key", ours, package, minisign_sign(stranger_signing_key(), package, "file:Orvane.zip"),
         SignatureFault::other_key},
        {"verified with the stranger's key", stranger_signing_key().public_key, package, signature,
         SignatureFault::other_key},
        {"altered trusted comment", ours, package,
         with_line(signature, 2, "trusted comment: file:Orvane.zip version:v9.9.9"),
         SignatureFault::comment_mismatch},
        {"legacy signature of the raw file", ours, package,
         minisign_sign(test_signing_key(), package, "", true), SignatureFault::legacy_algorithm},
        {"not a signature", ours, package, "<html>404</html>", SignatureFault::malformed},
        {"truncated", ours, package, signature.substr(0, signature.size() / 2), SignatureFault::malformed},
        {"no key built in", "", package, signature, SignatureFault::no_public_key},
        {"a key that is none", "RWQ-not-base64", package, signature, SignatureFault::bad_public_key},
        {"missing file", ours, dir.file("absent.zip"), signature, SignatureFault::unreadable_file},
    };
    for (const auto& c : cases) {
        const SignatureCheck check = verify_minisign_file(c.key, c.file, c.signature);
        EXPECT_EQ(check.fault, c.fault) << c.name;
        EXPECT_EQ(check.trusted_comment, "") << c.name;
    }
}

TEST(TrustedComment, FieldsAreNameColonValueWords) {
    using Fields = std::map<std::string, std::string>;
    EXPECT_EQ(trusted_comment_fields("timestamp:1700000000\tfile:Orvane.zip\thashed"),
              (Fields{{"timestamp", "1700000000"}, {"file", "Orvane.zip"}}));
    EXPECT_EQ(trusted_comment_fields("file:Setup.exe  version:v2.4.0 channel:stable"),
              (Fields{{"file", "Setup.exe"}, {"version", "v2.4.0"}, {"channel", "stable"}}));
    EXPECT_EQ(trusted_comment_fields("url:http://x:8080/a"), (Fields{{"url", "http://x:8080/a"}}));
    EXPECT_EQ(trusted_comment_fields(""), Fields{});
}
