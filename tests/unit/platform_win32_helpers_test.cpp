// The Windows platform layer's pieces that need no system: the \\?\ form
// of a long path.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/long_path.h"

namespace {

TEST(LongPathForm, DriveUncAndDevicePaths) {
    struct Case { const wchar_t* full; const wchar_t* form; } cases[] = {
        {L"C:\\dir\\file.txt", L"\\\\?\\C:\\dir\\file.txt"},
        {L"\\\\server\\share\\dir", L"\\\\?\\UNC\\server\\share\\dir"},
        {L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
    };
    for (const Case& c : cases) {
        std::wstring buffer = std::wstring(6, L'#') + c.full;
        EXPECT_EQ(std::wstring(LongPathForm(&buffer[6])), c.form) << testing::PrintToString(std::wstring(c.full));
    }
}

}  // namespace
