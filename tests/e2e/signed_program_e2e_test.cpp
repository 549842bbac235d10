// Signing the programs create makes, with a throwaway self-signed
// certificate (made by openssl for the run) and osslsigncode: create leaves
// a program whose length is a multiple of 8 and whose PE checksum is the
// whole file's; signed, it verifies, expands byte for byte under wine64,
// with "/e" too, and reads with tarnwick list, test and extract; one changed
// archive byte breaks the signature. A program made without the padding
// expands after signing as well, the signer's alignment stepped over.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/same_bytes.h"
#include "tests/support/sfx_fixture.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

RunResult Exec(const std::vector<std::string>& argv, const std::string& cwd = "") {
    return RunProgram(argv, "", cwd, {}, 600);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b.at(at + i));
    return v;
}

// The optional header of a PE file: the offset of its CheckSum field and
// of data directory 4 (the certificate table).
struct PeFields {
    size_t checksum;
    size_t certificateTable;
};

PeFields FieldsOf(const std::string& b) {
    size_t optional = Le32(b, 60) + 24;
    bool pe64 = (Le32(b, optional) & 0xFFFF) == 0x20b;
    return {optional + 64, optional + (pe64 ? 112 : 96) + 32};
}

// Where the archive starts, by the trailer at `end`.
size_t ArchiveStart(const std::string& b, size_t end) {
    uint64_t length = Le32(b, end - 12) | static_cast<uint64_t>(Le32(b, end - 8)) << 32;
    return end - static_cast<size_t>(length);
}

// A small tree: text, incompressible bytes, a nested and an empty folder.
std::string MakeInput() {
    std::string dir = MakeTempDir("signed-in");
    fs::create_directories(dir + "/in/sub/deeper");
    fs::create_directories(dir + "/in/empty");
    std::vector<uint8_t> text = TextBytes(120000, 21), noise = RandomBytes(70001, 22);
    WriteFileBytes(dir + "/in/readme.txt", std::string(text.begin(), text.end()));
    WriteFileBytes(dir + "/in/sub/deeper/noise.bin", std::string(noise.begin(), noise.end()));
    WriteFileBytes(dir + "/in/sub/one.txt", "1");
    return dir;
}

// openssl and osslsigncode, and a certificate with its key made for this
// run; empty when the tools are missing.
std::string SigningFolder() {
    static const std::string dir = []() -> std::string {
        if (Exec({"osslsigncode", "--version"}).exitCode == 127 || Exec({"openssl", "version"}).exitCode == 127)
            return "";
        std::string d = MakeTempDir("signing-cert");
        RunResult r = Exec({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                           "cert.pem", "-days", "2", "-subj", "/CN=Tarnwick test signer", "-addext",
                           "extendedKeyUsage=codeSigning", "-addext", "keyUsage=digitalSignature"},
                          d);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return d;
    }();
    return dir;
}

RunResult Sign(const std::string& in, const std::string& out) {
    const std::string d = SigningFolder();
    return Exec({"osslsigncode", "sign", "-certs", d + "/cert.pem", "-key", d + "/key.pem", "-n", "Tarnwick test",
                "-h", "sha256", "-in", in, "-out", out});
}

RunResult Verify(const std::string& path) {
    return Exec({"osslsigncode", "verify", "-in", path, "-CAfile", SigningFolder() + "/cert.pem"});
}

bool Verified(const RunResult& r) { return r.exitCode == 0 && Contains(r.out, "Signature verification: ok"); }

struct Stub {
    const char* kind;
    std::string path;
};

// Each Windows extractor this build was given: the checksum and padding
// that create writes, then signing, verification, list, test, extract, and
// a changed byte.
TEST(SignedProgram, CreateMakesProgramsThatSignVerifyAndRead) {
    if (SigningFolder().empty()) GTEST_SKIP() << "osslsigncode or openssl missing";
    std::vector<Stub> stubs;
    for (Stub s : {Stub{"win32", TARNWICK_WIN32_SFX}, Stub{"win64", TARNWICK_WIN64_SFX}})
        if (!s.path.empty()) stubs.push_back(s);
    if (stubs.empty()) GTEST_SKIP() << "no Windows extractor given to this build";
    const std::string input = MakeInput();
    for (const Stub& stub : stubs) {
        SCOPED_TRACE(stub.kind);
        std::string dir = MakeTempDir(std::string("signed-") + stub.kind);
        ASSERT_EQ(Tarnwick({"create", "-q", "--stub", stub.kind, "-o", dir + "/setup.exe", "in"}, input).exitCode, 0);
        const std::string made = ReadFileBytes(dir + "/setup.exe"), extractor = ReadFileBytes(stub.path);
        ASSERT_GT(made.size(), extractor.size());

        // The extractor, its checksum field aside; fewer than 8 zero bytes;
        // the archive up to a length that is a multiple of 8.
        const PeFields fields = FieldsOf(made);
        EXPECT_EQ(made.substr(0, fields.checksum), extractor.substr(0, fields.checksum));
        EXPECT_EQ(made.substr(fields.checksum + 4, extractor.size() - fields.checksum - 4),
                  extractor.substr(fields.checksum + 4));
        EXPECT_EQ(made.size() % 8, 0u);
        const size_t start = ArchiveStart(made, made.size());
        ASSERT_GE(start, extractor.size());
        EXPECT_LT(start - extractor.size(), 8u);
        EXPECT_EQ(made.substr(extractor.size(), start - extractor.size()), std::string(start - extractor.size(), '\0'));
        EXPECT_EQ(made.substr(start, 4), "TWKX");

        // osslsigncode's own computation of the checksum agrees with the
        // stored one (it tells both when they differ).
        RunResult check = Exec({"osslsigncode", "verify", "-in", dir + "/setup.exe"});
        char shown[64];
        snprintf(shown, sizeof shown, "PE checksum   : %08X", Le32(made, fields.checksum));
        EXPECT_TRUE(Contains(check.out, shown)) << shown << "\n" << check.out;
        EXPECT_FALSE(Contains(check.out + check.err, "Calculated PE checksum")) << check.out;

        RunResult s = Sign(dir + "/setup.exe", dir + "/signed.exe");
        ASSERT_EQ(s.exitCode, 0) << s.out << s.err;
        const std::string signedBytes = ReadFileBytes(dir + "/signed.exe");
        // The signer added the table and nothing else, right behind.
        EXPECT_EQ(signedBytes.substr(0, fields.checksum), made.substr(0, fields.checksum));
        EXPECT_EQ(Le32(signedBytes, fields.certificateTable), made.size());
        EXPECT_EQ(Le32(signedBytes, fields.certificateTable + 4), signedBytes.size() - made.size());
        EXPECT_TRUE(Verified(Verify(dir + "/signed.exe"))) << Verify(dir + "/signed.exe").out;

        RunResult list = Tarnwick({"list", dir + "/signed.exe"});
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_TRUE(Contains(list.out, "in\\sub\\deeper\\noise.bin")) << list.out;
        EXPECT_TRUE(Contains(list.out, "3 files, 1 folders")) << list.out;
        RunResult test = Tarnwick({"test", "-q", dir + "/signed.exe"});
        EXPECT_EQ(test.exitCode, 0) << test.err;
        RunResult x = Tarnwick({"extract", "-q", dir + "/signed.exe", "-C", dir + "/out"});
        EXPECT_EQ(x.exitCode, 0) << x.err;
        ExpectSameTree(input + "/in", dir + "/out/in");

        // One archive byte changed: the signature no longer holds, and the
        // archive's own check finds the damage.
        std::string tampered = signedBytes;
        tampered[start + (made.size() - start) / 2] ^= 0x01;
        WriteFileBytes(dir + "/tampered.exe", tampered, true);
        RunResult v = Verify(dir + "/tampered.exe");
        EXPECT_FALSE(Verified(v)) << v.out;
        EXPECT_NE(v.exitCode, 0);
        RunResult t = Tarnwick({"test", "-q", dir + "/tampered.exe"});
        EXPECT_EQ(t.exitCode, 2) << t.err;
        EXPECT_TRUE(Contains(t.err, "damaged block")) << t.err;
    }
}

class SignedUnderWine : public testing::TestWithParam<SfxKind> {};

// The signed program expands into its folder, and with "/e"; so does a
// program made without the padding, which the signer aligned with zeros.
TEST_P(SignedUnderWine, ExpandsByteForByte) {
    if (SigningFolder().empty()) GTEST_SKIP() << "osslsigncode or openssl missing";
    if (!HaveWin64Sfx()) GTEST_SKIP() << "no x86_64 Windows extractor or no wine64";
    const std::string input = MakeInput();
    std::string dir = MakeTempDir("signed-wine");
    // Branded too: the checksum covers the edited resources.
    ASSERT_EQ(Tarnwick({"create", "-q", "--stub", "win64", "--version-info", "FileDescription=Signed setup", "-o",
                        dir + "/made.exe", "in"},
                       input)
                  .exitCode,
              0);
    const std::string made = ReadFileBytes(dir + "/made.exe");
    char shown[64];
    snprintf(shown, sizeof shown, "PE checksum   : %08X", Le32(made, FieldsOf(made).checksum));
    EXPECT_TRUE(Contains(Exec({"osslsigncode", "verify", "-in", dir + "/made.exe"}).out, shown)) << shown;
    fs::create_directories(dir + "/run");
    ASSERT_EQ(Sign(dir + "/made.exe", dir + "/run/setup.exe").exitCode, 0);
    RunResult r = RunSelfExtractor(kWin64Sfx, dir + "/run/setup.exe", "");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "noise.bin ... end.")) << r.out;
    ExpectSameTree(input + "/in", dir + "/run/in");

    // "/e" expands beside the file it names.
    fs::create_directories(dir + "/e");
    fs::copy_file(dir + "/run/setup.exe", dir + "/e/signed.bin");
    r = RunExplicitArchive(kWin64Sfx, dir + "/e/signed.bin", "", dir);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectSameTree(input + "/in", dir + "/e/in");

    // The extractor with an archive appended as it is, its length 8k + 3.
    std::vector<EntryInput> entries = {FileEntry("a.txt", TextBytes(50000, 23)), FolderEntry("f"),
                                       FileEntry("f\\b.bin", RandomBytes(3000, 24))};
    const size_t extractor = ReadFileBytes(SfxPath(kWin64Sfx)).size();
    ArchiveOptions options;
    std::vector<uint8_t> archive = MakeArchive(entries, options);
    while ((extractor + archive.size()) % 8 != 3) {
        options.message += "x";
        archive = MakeArchive(entries, options);
    }
    std::string plain = MakeSelfExtractor(kWin64Sfx, dir, archive, "plain.exe");
    fs::create_directories(dir + "/aligned");
    ASSERT_EQ(Sign(plain, dir + "/aligned/setup.exe").exitCode, 0);
    const std::string signedBytes = ReadFileBytes(dir + "/aligned/setup.exe");
    const size_t table = Le32(signedBytes, FieldsOf(signedBytes).certificateTable);
    ASSERT_EQ(table, extractor + archive.size() + 5);  // 5 zero bytes of alignment
    EXPECT_EQ(signedBytes.substr(table - 5, 5), std::string(5, '\0'));
    EXPECT_TRUE(Verified(Verify(dir + "/aligned/setup.exe")));
    r = RunSelfExtractor(kWin64Sfx, dir + "/aligned/setup.exe", "");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ExpectSameBytes(entries[0].contents, ReadFileBytes(dir + "/aligned/a.txt"));
    ExpectSameBytes(entries[2].contents, ReadFileBytes(dir + "/aligned/f/b.bin"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SignedUnderWine, testing::Values(kWin64Sfx),
                         [](const testing::TestParamInfo<SfxKind>& info) { return SfxKindName(info.param); });

}  // namespace
