// The Windows programs as files: the format of each program, its console
// subsystem, the DLLs it imports, its load configuration, its manifest, and
// the size of the shipped 32-bit extractor, which is prepended to every
// archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

struct PeProgram {
    const char* name;         // for messages
    std::string path;         // empty when this build was not given one
    const char* toolPrefix;   // of the MinGW binutils that read it
    const char* fileFormat;   // as objdump names it
    const char* magic;        // optional header magic: PE32 or PE32+
    // Every DLL it may import, in lower case. The system maps these, and
    // what they import, before the program's first instruction.
    std::vector<std::string> dlls;
};

void PrintTo(const PeProgram& program, std::ostream* out) { *out << program.name; }

// The packer of a Windows build sits in its packer folder.
std::string PackerBeside(const std::string& sfx) {
    return sfx.empty() ? "" : sfx.substr(0, sfx.rfind('/')) + "/packer/tarnwick.exe";
}

std::vector<PeProgram> Programs() {
    // The extractor: the system's kernel and the C runtime, nothing that
    // brings further DLLs with it (shell32 is loaded from the system folder
    // when the run command starts).
    const std::vector<std::string> extractor = {"kernel32.dll", "msvcrt.dll"};
    const std::vector<std::string> packer = {"kernel32.dll", "msvcrt.dll", "shell32.dll", "normaliz.dll"};
    return {
        {"i686", TARNWICK_WIN32_SFX, "i686-w64-mingw32-", "pei-i386", "010b", extractor},
        {"x86_64", TARNWICK_WIN64_SFX, "x86_64-w64-mingw32-", "pei-x86-64", "020b", extractor},
        {"i686_packer", PackerBeside(TARNWICK_WIN32_SFX), "i686-w64-mingw32-", "pei-i386", "010b", packer},
        {"x86_64_packer", PackerBeside(TARNWICK_WIN64_SFX), "x86_64-w64-mingw32-", "pei-x86-64", "020b", packer},
    };
}

std::string ToLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value on the first line of objdump's listing that begins with `key`
// (leading blanks aside), up to the end of that line, trimmed.
std::string FieldAfter(const std::string& listing, const std::string& key) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (!value.empty() && value[0] != ' ' && value[0] != '\t' && value[0] != ':') continue;
        size_t first = value.find_first_not_of(" \t:");
        size_t last = value.find_last_not_of(" \t\r");
        return first == std::string::npos ? "" : value.substr(first, last - first + 1);
    }
    return "";
}

std::vector<std::string> ImportedDlls(const std::string& listing) {
    std::vector<std::string> dlls;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::string name = FieldAfter(line, "DLL Name:");
        if (!name.empty()) dlls.push_back(name);
    }
    return dlls;
}

class PeChecks : public ::testing::TestWithParam<PeProgram> {
  protected:
    void SetUp() override {
        if (GetParam().path.empty()) GTEST_SKIP() << "no " << GetParam().name << " Windows build given";
        ASSERT_FALSE(ReadFileBytes(GetParam().path).empty()) << "cannot read " << GetParam().path;
        RunResult dump = RunProgram({std::string(GetParam().toolPrefix) + "objdump", "-p", GetParam().path},
                                    "", "", {}, 120);
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        listing_ = dump.out;
    }

    std::string listing_;
};

TEST_P(PeChecks, IsAConsoleProgramOfItsArchitecture) {
    EXPECT_NE(listing_.find("file format " + std::string(GetParam().fileFormat)), std::string::npos) << listing_;
    EXPECT_EQ(FieldAfter(listing_, "Magic").substr(0, 4), GetParam().magic);
    // Subsystem 3 is the Windows character-mode (console) subsystem.
    EXPECT_EQ(FieldAfter(listing_, "Subsystem").substr(0, 8), "00000003");
}

TEST_P(PeChecks, ImportsOnlyItsSystemDlls) {
    std::vector<std::string> dlls = ImportedDlls(listing_);
    EXPECT_FALSE(dlls.empty()) << listing_;
    for (const std::string& dll : dlls) {
        EXPECT_NE(std::find(GetParam().dlls.begin(), GetParam().dlls.end(), ToLower(dll)), GetParam().dlls.end())
            << GetParam().name << " program imports " << dll;
    }
}

uint32_t Little(const std::string& bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The DLLs the program imports, and theirs, are looked for in the system
// folder only: the header's load-configuration entry (objdump's "Entry a")
// leads to a record whose DependentLoadFlags is LOAD_LIBRARY_SEARCH_SYSTEM32.
TEST_P(PeChecks, LoadsDependentDllsFromTheSystemFolder) {
    std::istringstream entry(FieldAfter(listing_, "Entry a"));
    uint32_t rva = 0, size = 0;
    entry >> std::hex >> rva >> size;
    ASSERT_NE(rva, 0u) << "no load configuration\n" << listing_;

    const std::string bytes = ReadFileBytes(GetParam().path);
    const bool pe32 = std::string(GetParam().magic) == "010b";
    const size_t header = Little(bytes, 0x3C, 4);
    const size_t sections = Little(bytes, header + 6, 2);
    const size_t table = header + 24 + Little(bytes, header + 20, 2);
    size_t record = 0;
    for (size_t i = 0; i < sections; i++) {
        const size_t at = table + 40 * i;
        const uint32_t virtualSize = Little(bytes, at + 8, 4), virtualAddress = Little(bytes, at + 12, 4);
        if (rva >= virtualAddress && rva < virtualAddress + virtualSize)
            record = Little(bytes, at + 20, 4) + (rva - virtualAddress);
    }
    ASSERT_NE(record, 0u) << "the load configuration lies in no section";
    EXPECT_EQ(Little(bytes, record, 4), size) << "the record's size and the header's differ";
    EXPECT_EQ(size, pe32 ? 0x48u : 0x70u);
    const uint32_t kSearchSystem32 = 0x800;
    EXPECT_EQ(Little(bytes, record + (pe32 ? 0x36 : 0x4E), 2), kSearchSystem32) << "DependentLoadFlags";
}

TEST_P(PeChecks, RunsAsInvoker) {
    // Without this manifest Windows would ask for administrator rights for a
    // program named like an installer (setup.exe). The packer has it too.
    std::string bytes = ReadFileBytes(GetParam().path);
    EXPECT_NE(bytes.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

TEST_P(PeChecks, DeclaresLongPathAware) {
    std::string bytes = ReadFileBytes(GetParam().path);
    EXPECT_NE(bytes.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                         "</longPathAware>"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(WindowsPrograms, PeChecks, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<PeProgram>& param) { return std::string(param.param.name); });

// Every self-extracting archive carries the 32-bit program in front of its
// data, so its size is part of every archive's size. Measured after strip,
// whatever the build did.
TEST(PeSize, StrippedI686ProgramFitsIn64KiB) {
    const std::string path = TARNWICK_WIN32_SFX;
    if (path.empty()) GTEST_SKIP() << "no i686 Windows build given";
    std::string stripped = MakeTempDir("pe-size") + "/tarnwick-sfx.exe";
    RunResult strip = RunProgram({"i686-w64-mingw32-strip", "-o", stripped, path}, "", "", {}, 120);
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    size_t size = ReadFileBytes(stripped).size();
    ASSERT_GT(size, 0u);
    RecordProperty("i686_stripped_bytes", static_cast<int>(size));
    std::cout << "stripped i686 tarnwick-sfx.exe: " << size << " bytes\n";
    EXPECT_LE(size, 65536u);
}

}  // namespace
