// The code pages the packer and the browser page offer are those of the
// format's table: --codepage parses every name, and the help texts, the
// usage error and web/tarnwick.js list every page and no other.
#include <gtest/gtest.h>

// GCC 12 under the sanitizers warns of a maybe-uninitialized member deep in
// <regex>'s matcher, which is no fault of this file's.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/format/char_next.h"
#include "core/format/code_pages.h"
#include "packer/codepage.h"
#include "packer/commands.h"

namespace {

using Names = std::set<std::string>;

Names TableNames() {
    Names names;
    for (const CodePageInfo& page : kCodePages) names.insert(page.name);
    return names;
}

std::string Trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// The pages a list such as "1252 (default), 874, 932, 1250 to 1258, or
// utf8 (not for Windows)" names; "A to B" is every page of the table from
// A to B, and the default is left out (it is one of the others).
Names ListedPages(const std::string& list) {
    std::string flat = std::regex_replace(list, std::regex("\\s+"), " ");
    Names names;
    std::stringstream items(flat);
    for (std::string item; std::getline(items, item, ',');) {
        item = Trimmed(item);
        if (item.rfind("or ", 0) == 0) item = item.substr(3);
        if (item.find("(default)") != std::string::npos) continue;
        item = Trimmed(item.substr(0, item.find('(')));
        size_t to = item.find(" to ");
        if (to == std::string::npos) {
            names.insert(item);
            continue;
        }
        unsigned first = std::stoul(item.substr(0, to)), last = std::stoul(item.substr(to + 4));
        int inRange = 0;
        for (const CodePageInfo& page : kCodePages)
            if (page.number >= first && page.number <= last) names.insert(page.name), inRange++;
        EXPECT_EQ(inRange, (int)(last - first + 1)) << "a range over pages the table does not have: " << item;
    }
    return names;
}

// The list after "--codepage CP" in a help text, up to the next option.
std::string CodePageOption(const std::string& help) {
    size_t at = help.find("--codepage CP");
    if (at == std::string::npos) return "";
    size_t colon = help.find(':', at), end = help.find("\n  -", at);
    return help.substr(colon + 1, end - colon - 1);
}

std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text from `begin` to the first `end` after it.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
    size_t from = text.find(begin);
    if (from == std::string::npos) return "";
    from += begin.size();
    return text.substr(from, text.find(end, from) - from);
}

}  // namespace

TEST(CodePages, PackerParsesAndNamesEveryPage) {
    for (const CodePageInfo& page : kCodePages) {
        std::optional<CodePage> parsed = ParseCodePage(page.name);
        ASSERT_TRUE(parsed) << page.name;
        EXPECT_EQ(CodePageNumber(*parsed), page.number);
        EXPECT_STREQ(CodePageName(*parsed), page.name);
    }
    for (const char* other : {"1249", "1259", "437", "65000", "utf16", ""}) EXPECT_FALSE(ParseCodePage(other)) << other;
}

TEST(CodePages, HelpTextsAndUsageErrorListEveryPage) {
    struct Case { const char* where; const char* text; bool isHelp; } cases[] = {
        {"create --help", kCreateHelp, true},   {"list --help", kListHelp, true},
        {"test --help", kTestHelp, true},       {"extract --help", kExtractHelp, true},
        {"the usage error", kCodePageChoices, false},
    };
    for (const Case& c : cases) {
        std::string list = c.isHelp ? CodePageOption(c.text) : c.text;
        ASSERT_FALSE(list.empty()) << c.where;
        EXPECT_EQ(ListedPages(list), TableNames()) << c.where << ":" << list;
    }
}

TEST(CodePages, BrowserPageListsEveryPage) {
    std::string script = SourceFile("web/tarnwick.js");
    ASSERT_FALSE(script.empty()) << "web/tarnwick.js";

    // const codePages = new Map([["874", [874, "windows-874"]], ...]);
    std::string map = Between(script, "const codePages = new Map([", "]);");
    std::set<std::pair<std::string, unsigned>> listed, table;
    std::regex entry("\\[\"([^\"]+)\", \\[(\\d+), \"[^\"]+\"\\]\\]");
    for (std::sregex_iterator m(map.begin(), map.end(), entry), end; m != end; ++m)
        listed.insert({(*m)[1], (unsigned)std::stoul((*m)[2])});
    for (const CodePageInfo& page : kCodePages) table.insert({page.name, page.number});
    EXPECT_EQ(listed, table) << map;

    // Every page has a label for its users (const codePageUsers = {874: "Thai", ...}).
    std::string users = Between(script, "const codePageUsers = {", "};");
    std::set<unsigned> labelled, numbers;
    std::regex label("(\\d+): \"");
    for (std::sregex_iterator m(users.begin(), users.end(), label), end; m != end; ++m)
        labelled.insert((unsigned)std::stoul((*m)[1]));
    for (const CodePageInfo& page : kCodePages) numbers.insert(page.number);
    EXPECT_EQ(labelled, numbers) << users;

    // The double-byte pages are those whose names are stepped two bytes at
    // a lead byte.
    std::string doubleBytes = Between(script, "const doubleBytePages = new Set([", "]);");
    std::set<unsigned> browserDouble, coreDouble;
    std::regex number("\\d+");
    for (std::sregex_iterator m(doubleBytes.begin(), doubleBytes.end(), number), end; m != end; ++m)
        browserDouble.insert((unsigned)std::stoul(m->str()));
    for (const CodePageInfo& page : kCodePages) {
        const char* text = "\x81\x40";
        if (CharNextInCodePage(text, page.number) == text + 2) coreDouble.insert(page.number);
    }
    EXPECT_EQ(browserDouble, coreDouble) << doubleBytes;
    EXPECT_FALSE(coreDouble.empty());
}
