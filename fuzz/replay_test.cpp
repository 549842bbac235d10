// The fuzz targets' entry functions on every seed (fuzz/corpus/TARGET) and
// every input that once made a target fail (fuzz/regressions/TARGET), in
// this ordinary build: a target that finds a fault ends the program (see
// fuzz_target.h), and the input it was running is named on standard output.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_target.h"

namespace fs = std::filesystem;

namespace {

struct Target {
    const char* name;  // as the folders of its inputs are named
    int (*run)(const uint8_t* data, size_t size);
    size_t seeds;      // at least this many seeds are kept
};

void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }

const Target kTargets[] = {
    {"archive", FuzzArchive, 10},
    {"stream", FuzzStream, 10},
    {"body", FuzzDecodeBody, 3},
    {"round-trip", FuzzRoundTrip, 3},
    {"api-calls", FuzzApiCalls, 3},
};

std::vector<std::string> InputsIn(const std::string& folder) {
    std::vector<std::string> paths;
    std::error_code error;
    for (const fs::directory_entry& item : fs::directory_iterator(std::string(TARNWICK_FUZZ_INPUTS) + "/" + folder, error))
        if (item.is_regular_file() && item.path().filename().string()[0] != '.') paths.push_back(item.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Runs the target on every input in `inputs`; each must come to `sound`
// when that is given.
void ReplayAll(const Target& target, const std::vector<std::string>& inputs,
               std::optional<int> sound = std::nullopt) {
    for (const std::string& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(file.good() || file.eof()) << path;
        printf("%s\n", path.c_str());
        fflush(stdout);
        int outcome = target.run(bytes.data(), bytes.size());
        if (sound) {
            EXPECT_EQ(outcome, *sound) << path;
        }
    }
}

class FuzzReplay : public testing::TestWithParam<Target> {};

// Every seed is sound, and read or decoded whole.
TEST_P(FuzzReplay, EverySeedIsReadWhole) {
    std::vector<std::string> seeds = InputsIn(std::string("corpus/") + GetParam().name);
    EXPECT_GE(seeds.size(), GetParam().seeds);
    ReplayAll(GetParam(), seeds, 0);
}

TEST_P(FuzzReplay, EveryEarlierFindingRunsClean) {
    const std::string folder = std::string("regressions/") + GetParam().name;
    std::vector<std::string> findings = InputsIn(folder);
    if (findings.empty()) GTEST_SKIP() << "fuzz/" << folder << " holds no findings to replay";
    ReplayAll(GetParam(), findings);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<Target>& info) {
                             std::string name = info.param.name;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
