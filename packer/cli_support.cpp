#include "packer/cli_support.h"

#include "packer/platform/packer_platform.h"

void UsageError(const std::string& message) { throw CliError(kExitUsage, message + " (see --help)"); }

const std::string& ArgumentCursor::Current() { return current_; }

bool ArgumentCursor::Next() {
    if (index_ >= argc_) return false;
    current_ = argv_[index_++];
    isOption_ = false;
    if (!optionsEnded_ && current_ == "--") {
        optionsEnded_ = true;
        return Next();
    }
    isOption_ = !optionsEnded_ && current_.size() > 1 && current_[0] == '-';
    return true;
}

bool ArgumentCursor::IsOption() const { return isOption_; }

std::string ArgumentCursor::Name() const {
    size_t eq = current_.find('=');
    if (current_.rfind("--", 0) == 0 && eq != std::string::npos) return current_.substr(0, eq);
    return current_;
}

std::string ArgumentCursor::Value() {
    size_t eq = current_.find('=');
    if (current_.rfind("--", 0) == 0 && eq != std::string::npos) return current_.substr(eq + 1);
    std::string name = current_;
    if (index_ >= argc_) UsageError(name + " needs a value");
    return argv_[index_++];
}

std::string ReadWholeFile(const std::string& path) {
    FILE* in = OpenFileStream(path, "rb");
    if (!in) throw CliError(kExitRefused, "cannot read \"" + path + "\"");
    std::string text;
    char piece[65536];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, in)) > 0) text.append(piece, n);
    const bool failed = ferror(in) != 0;
    fclose(in);
    if (failed) throw CliError(kExitRefused, "cannot read \"" + path + "\"");
    return text;
}

std::string PasswordFromFile(const std::string& path) {
    std::string text = ReadWholeFile(path);
    size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}
