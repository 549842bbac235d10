#include "tests/support/code_trees.h"

#include <utility>

std::vector<std::string> SymbolCodes(const HuffmanModel& model) {
    std::vector<std::string> codes(kModelSymbols);
    std::vector<std::pair<int, std::string>> stack = {{kModelRoot, ""}};
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        const CodeNode& n = model.nodes[node];
        if (n.child0 == kNoChild) {
            codes[node] = path;  // a leaf's node number is its symbol
            continue;
        }
        stack.push_back({n.child0, path + "0"});
        stack.push_back({n.child1, path + "1"});
    }
    return codes;
}
