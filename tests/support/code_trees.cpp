/*
 * Gives the tests two views of a code tree. SymbolCodes reads each symbol's bit string off a built
 * HuffmanModel. ReferenceCodeTree builds the tree from weights the plain way and returns the new
 * order, which feeds the next call as `previousOrder`. FirstOrder supplies that order before any
 * build.
 */
#include "tests/support/code_trees.h"

#include <algorithm>
#include <utility>

std::vector<std::string> SymbolCodes(const HuffmanModel& model) {
    std::vector<std::string> codes(kModelSymbols);
    std::vector<std::pair<int, std::string>> stack = {{kModelRoot, ""}};
    while (!stack.empty()) {
        // Each stack entry carries its own copy of the path, so the order in which nodes leave the
        // stack changes no code. A root that is already a leaf gets the empty code.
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

ReferenceTree ReferenceCodeTree(const int64_t* weights, const std::vector<int>& previousOrder) {
    ReferenceTree tree;
    tree.order = previousOrder;
    // Equal weights keep their places from previousOrder, so the same weights after a different
    // earlier build can give a different tree.
    std::stable_sort(tree.order.begin(), tree.order.end(), [&](int a, int b) { return weights[a] > weights[b]; });

    struct Entry {
        int node;
        int64_t weight;
    };
    std::vector<Entry> list;
    for (int symbol : tree.order) list.push_back({symbol, weights[symbol]});
    tree.nodes.assign(kModelNodes, CodeNode{kNoChild, kNoChild});
    for (int node = kModelSymbols; node < kModelNodes; node++) {
        Entry last = list.back();
        list.pop_back();
        Entry before = list.back();
        list.pop_back();
        tree.nodes[node] = CodeNode{(int16_t)before.node, (int16_t)last.node};
        Entry merged = {node, before.weight + last.weight};
        // For example, from A5 B3 C3 D1, C and D merge into 4 (C on bit 0), which goes before B3
        // because it is the first lighter entry. Then that node and B merge into 7, which goes to
        // the front.
        auto place = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.weight < merged.weight; });
        list.insert(place, merged);
    }
    return tree;
}

std::vector<int> FirstOrder() {
    std::vector<int> order(kModelSymbols);
    for (int s = 0; s < kModelSymbols; s++) order[s] = s;
    return order;
}
