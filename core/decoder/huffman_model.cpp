#include "core/decoder/huffman_model.h"

void ResetModel(HuffmanModel* model, ModelKind kind) {
    for (int s = 0; s < kModelSymbols; s++) {
        int64_t weight = (kind == kDistanceModel && s < 64) ? 2 : 1;
        model->weights[s] = weight;
        model->sorted[s] = (int16_t)s;
        // The leaves keep their symbol and their lack of children; builds
        // only set their weights. The identity list is sorted by these.
        model->nodes[s].weight = weight;
        model->nodes[s].symbol = s;
        model->nodes[s].child0 = kNoChild;
        model->nodes[s].child1 = kNoChild;
    }
}

// The format's build, step by step: bubble passes from the back, then
// merges that insert each new node by walking toward the front. Used only
// for weights outside the range of the fast build (below 1, or summing to
// 2^52 or more), which decoding never produces.
static void BuildCodeTreePlainly(HuffmanModel* model) {
    CodeNode* nodes = model->nodes;
    int16_t list[kModelSymbols];
    for (int k = 0; k < kModelSymbols; k++) {
        list[k] = model->sorted[k];
        nodes[list[k]].weight = model->weights[list[k]];
    }
    int front = 0;
    while (front < kModelSymbols - 1) {
        int firstSwap = -1;
        for (int j = kModelSymbols - 2; j >= front; j--) {
            if (nodes[list[j + 1]].weight > nodes[list[j]].weight) {
                int16_t t = list[j];
                list[j] = list[j + 1];
                list[j + 1] = t;
                firstSwap = j;
            }
        }
        if (firstSwap < 0) break;
        front = firstSwap + 1;
    }
    for (int k = 0; k < kModelSymbols; k++) model->sorted[k] = list[k];
    for (int k = kModelSymbols - 1; k >= 1; k--) {
        int16_t x = list[k - 1], y = list[k];
        int16_t inner = (int16_t)(kModelNodes - k);
        CodeNode& node = nodes[inner];
        node.weight = nodes[x].weight + nodes[y].weight;
        node.symbol = 0;
        node.child0 = x;
        node.child1 = y;
        int place = k - 1;
        while (place > 0 && nodes[list[place - 1]].weight < node.weight) {
            list[place] = list[place - 1];
            place--;
        }
        list[place] = inner;
    }
}

// The fast build sorts and merges keys. A key packs an entry of the merge
// list: its weight above kKeyShift bits; below them, for a leaf, a tag bit,
// 511 - its position in the previous list and its node (= symbol), and for
// an inner node its node alone. Comparing keys compares weights; of equal
// weights the inner node comes first (lighter), then the leaf that stood
// later in the previous list. No two keys are equal.
static const int kKeyShift = 20;
static const uint64_t kLeafTag = (uint64_t)1 << 19;
static const int kPositionShift = 10;
static const uint64_t kNoEntry = ~(uint64_t)0;  // weighs more than any entry
static const int64_t kKeyWeights = (int64_t)1 << 44;

static inline int16_t NodeOfKey(uint64_t key) { return (int16_t)(key & 0x3FF); }

// How many keys from `at` on, stepping by `step`, weigh w. They are sorted
// by weight, and at[limit * step] weighs more. Most weights have a few
// entries, counted without branches; a long run is measured by galloping.
// Four entries must be readable.
static inline int RunOfWeight(const uint64_t* at, int step, uint64_t w, int limit) {
    int e0 = at[0] >> kKeyShift == w;
    int e1 = e0 & (at[step] >> kKeyShift == w);
    int e2 = e1 & (at[2 * step] >> kKeyShift == w);
    int e3 = e2 & (at[3 * step] >> kKeyShift == w);
    if (!e3) return e0 + e1 + e2;
    int equal = 3, beyond = 7;  // at[equal] weighs w; at[beyond] is to be tried
    while (beyond < limit && at[beyond * step] >> kKeyShift == w) {
        equal = beyond;
        beyond = 2 * beyond + 1;
    }
    if (beyond > limit) beyond = limit;
    while (beyond - equal > 1) {
        int middle = (equal + beyond) / 2;
        if (at[middle * step] >> kKeyShift == w)
            equal = middle;
        else
            beyond = middle;
    }
    return beyond;
}

// Sorts distinct keys into decreasing order by insertion, which costs one
// step per displaced place: fast for lists that are nearly sorted. Gives up
// once more than `budget` places were passed, leaving the keys in some
// order; returns whether it finished.
static bool InsertionSortKeys(uint64_t* keys, int count, int budget) {
    int moves = 0;
    for (int i = 1; i < count; i++) {
        uint64_t key = keys[i];
        int j = i;
        while (j > 0 && keys[j - 1] < key) {
            keys[j] = keys[j - 1];
            j--;
        }
        keys[j] = key;
        moves += i - j;
        if (moves > budget) return false;
    }
    return true;
}

// Sorts distinct keys into decreasing order. They come in the previous
// list's order, often nearly sorted already; past a budget of insertion
// steps a merge sort finishes in n log n.
static void SortKeys(uint64_t* keys, int count) {
    if (InsertionSortKeys(keys, count, 4 * count + 64)) return;
    uint64_t other[kModelSymbols];
    uint64_t* from = keys;
    uint64_t* to = other;
    for (int width = 1; width < count; width *= 2) {
        for (int start = 0; start < count; start += 2 * width) {
            int middle = start + width < count ? start + width : count;
            int stop = start + 2 * width < count ? start + 2 * width : count;
            int a = start, b = middle, k = start;
            while (a < middle && b < stop) to[k++] = from[a] > from[b] ? from[a++] : from[b++];
            while (a < middle) to[k++] = from[a++];
            while (b < stop) to[k++] = from[b++];
        }
        uint64_t* t = from;
        from = to;
        to = t;
    }
    if (from != keys)
        for (int k = 0; k < count; k++) keys[k] = from[k];
}

// Puts inner keys [from, to), a group of equal weight, into taking order:
// newest first.
static void ReverseKeys(uint64_t* keys, int from, int to) {
    for (int a = from, b = to - 1; a < b; a++, b--) {
        uint64_t key = keys[a];
        keys[a] = keys[b];
        keys[b] = key;
    }
}

void BuildCodeTree(HuffmanModel* model) {
    CodeNode* nodes = model->nodes;
    int16_t* sorted = model->sorted;

    // The new list is a stable sort of the previous one by the new weights,
    // built at 4..515 of leafKeys, heaviest first; entries 0..3 stand for
    // "no leaf left". The symbols not decoded since the last build keep
    // their weights, so they are in order already. Early in an entry few
    // symbols have been decoded, but they move far: those are sorted alone
    // and merged with the rest. Later many symbols change a little, and
    // the whole list, nearly sorted, is sorted in place.
    const int kLeafStart = 4;
    uint64_t leafKeys[kLeafStart + kModelSymbols];
    uint64_t unchanged[kModelSymbols + 1], changed[kModelSymbols + 1];
    uint64_t* list = leafKeys + kLeafStart;
    int u = 0, c = 0;
    uint64_t total = 0, growth = 0;
    bool inRange = true;
    for (int k = 0; k < kModelSymbols; k++) {
        int s = sorted[k];
        int64_t weight = model->weights[s];
        inRange &= weight >= 1 && weight < kKeyWeights;
        total += (uint64_t)weight & (uint64_t)(kKeyWeights - 1);
        uint64_t key = (uint64_t)weight << kKeyShift | kLeafTag | (uint64_t)(kModelSymbols - 1 - k) << kPositionShift |
                       (uint64_t)s;
        growth += (uint64_t)(weight - nodes[s].weight);
        int moved = weight != nodes[s].weight;
        nodes[s].weight = weight;
        list[k] = key;
        unchanged[u] = key;
        changed[c] = key;
        u += 1 - moved;
        c += moved;
    }
    // Keys hold weights below 2^44, and so does the root if the total is.
    if (!inRange || total >= (uint64_t)kKeyWeights) {
        BuildCodeTreePlainly(model);
        return;
    }
    for (int k = 0; k < kLeafStart; k++) leafKeys[k] = kNoEntry;
    // Weights that grew by more than a 32nd of the total since the last
    // build move too far for insertion.
    if (growth * 32 > total || !InsertionSortKeys(list, kModelSymbols, kModelSymbols)) {
        SortKeys(changed, c);
        unchanged[u] = 0;  // lighter than any key
        uint64_t* out = list;
        const uint64_t* from = unchanged;
        for (int j = 0; j < c; j++) {
            uint64_t key = changed[j];
            while (*from > key) *out++ = *from++;
            *out++ = key;
        }
        while (*from != 0) *out++ = *from++;
    }
    for (int k = 0; k < kModelSymbols; k++) sorted[k] = (int16_t)(list[k] & 0x1FF);

    // The merge rule takes the two last (lightest) entries of the list and
    // puts the new node after every entry of greater or equal weight. Every
    // new node weighs at least as much as the one before, so the list is
    // the sorted leaves interleaved with the inner nodes in the order they
    // were made, and its last entry is the lighter of two queues' heads:
    //   - the leaves, taken from the back of the sorted list;
    //   - the inner nodes, oldest first, except that among inner nodes of
    //     equal weight the newest stands last and goes first. A tie
    //     between a leaf and an inner node goes to the inner node, which
    //     was inserted behind the leaf (the keys compare so).
    // With weights of at least 1 no node joins a group of equal weight once
    // one of the group has been taken: each is the sum of two weights no
    // smaller than that taken one. So inner nodes [head, group) are kept in
    // taking order, and the newest weight's nodes [group, tail) oldest
    // first until a heavier node follows them, one of them is taken, or no
    // older inner node is left (every lighter entry has been merged by
    // then, so nothing made later weighs as little), when they are turned
    // round once.
    //
    // All entries of the lightest weight w are taken one after another
    // (what they make weighs at least 2w), so they are merged in pairs at
    // once: the inner ones first, then the leaves. An odd one out is merged
    // with whatever is lightest after those pairs.
    uint64_t innerKeys[kModelSymbols + 4];
    int head = 0, group = 0, tail = 0;
    int leafCount = kLeafStart + kModelSymbols - 1;  // index of the lightest leaf left
    int created = kModelSymbols;
    auto make = [&](uint64_t last, uint64_t before) {
        uint64_t weight = (last >> kKeyShift) + (before >> kKeyShift);
        CodeNode& node = nodes[created];
        node.weight = (int64_t)weight;
        node.symbol = 0;
        node.child0 = NodeOfKey(before);
        node.child1 = NodeOfKey(last);
        innerKeys[tail++] = weight << kKeyShift | (uint64_t)created;
        innerKeys[tail] = kNoEntry;
        created++;
    };
    // Before a node of `weight` joins the inner queue, and before the
    // newest group is taken from: that group turns round into taking order
    // unless the node joins it.
    auto closeGroup = [&](uint64_t weight) {
        if (group < tail && innerKeys[group] >> kKeyShift != weight) {
            ReverseKeys(innerKeys, group, tail);
            group = tail;
        }
    };
    // The lightest inner node left; four entries past the queue stand for
    // "none left".
    auto lightestInner = [&]() {
        if (head == group) closeGroup(kNoEntry);
        for (int k = 0; k < 4; k++) innerKeys[tail + k] = kNoEntry;
        return innerKeys[head];
    };
    innerKeys[0] = kNoEntry;
    while (created < kModelNodes) {
        // The lightest entry, and the lightest after it. Which queue each
        // comes from depends on the data, so they are chosen with masks.
        if (head == group) closeGroup(kNoEntry);
        uint64_t inner = innerKeys[head], leaf = leafKeys[leafCount];
        int firstInner = inner < leaf;
        uint64_t firstMask = 0 - (uint64_t)firstInner;
        uint64_t first = (inner & firstMask) | (leaf & ~firstMask);
        uint64_t w = first >> kKeyShift;
        uint64_t nextLeaf = leafKeys[leafCount - 1 + firstInner];
        int secondInner = innerKeys[head + firstInner] < nextLeaf;
        uint64_t secondWeight = secondInner ? innerKeys[head + firstInner] >> kKeyShift : nextLeaf >> kKeyShift;
        if (secondWeight != w) {
            // The only entry of its weight, merged with the next lightest:
            // the newest of its group, if that is an inner node.
            int taken = firstInner + secondInner;
            if (head + taken > group) closeGroup(kNoEntry);
            uint64_t secondMask = 0 - (uint64_t)secondInner;
            uint64_t second = (innerKeys[head + firstInner] & secondMask) | (nextLeaf & ~secondMask);
            head += taken;
            leafCount -= 2 - taken;
            closeGroup(w + secondWeight);
            make(first, second);
            continue;
        }
        for (int k = 1; k < 4; k++) innerKeys[tail + k] = kNoEntry;
        // The entries of weight w in taking order: inner [head, innerEnd),
        // then the leaves from leafCount down to leafEnd + 1. Past the
        // lightest inner group every entry is heavier.
        int innerEnd = head + RunOfWeight(innerKeys + head, 1, w, tail - head);
        int leafEnd = leafCount - RunOfWeight(leafKeys + leafCount, -1, w, leafCount - kLeafStart + 1);
        int count = (innerEnd - head) + (leafCount - leafEnd);
        if (count >= 2) closeGroup(2 * w);
        uint64_t odd = 0;
        while (head + 1 < innerEnd) {
            make(innerKeys[head], innerKeys[head + 1]);
            head += 2;
        }
        if (head < innerEnd) {
            if (leafCount > leafEnd) make(innerKeys[head], leafKeys[leafCount--]);
            else odd = innerKeys[head];
            head++;
        }
        while (leafCount - 1 > leafEnd) {
            make(leafKeys[leafCount], leafKeys[leafCount - 1]);
            leafCount -= 2;
        }
        if (leafCount > leafEnd) odd = leafKeys[leafCount--];
        if (odd != 0) {
            // The odd one out and the lightest entry left.
            uint64_t next = lightestInner(), leaf = leafKeys[leafCount];
            int innerFirst = next < leaf;
            uint64_t before = innerFirst ? next : leaf;
            head += innerFirst;
            leafCount -= 1 - innerFirst;
            closeGroup((odd >> kKeyShift) + (before >> kKeyShift));
            make(odd, before);
        }
    }
}

int DecodeSymbol(HuffmanModel* model, BitReader* reader) {
    const CodeNode* nodes = model->nodes;
    int node = kModelRoot;
    do {
        node = NextBit(reader) ? nodes[node].child1 : nodes[node].child0;
    } while (nodes[node].child0 != kNoChild);
    int symbol = nodes[node].symbol;
    model->weights[symbol]++;
    return symbol;
}
