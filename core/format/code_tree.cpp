#include "core/format/code_tree.h"

#include <stddef.h>
#include <string.h>

// The format's build, step by step: bubble passes from the back, then
// merges that insert each new node by walking toward the front. Used only
// for weights outside the range of the fast build (below 1, above 2^43, or
// summing to 2^44 or more), which no entry of a real size produces.
static void BuildCodeTreePlainly(HuffmanModel* model) {
    CodeNode* nodes = model->nodes;
    int64_t weight[kModelNodes];
    int16_t list[kModelSymbols];
    for (int k = 0; k < kModelSymbols; k++) {
        list[k] = (int16_t)SortedSymbol(model, k);
        weight[list[k]] = model->weights[list[k]];
    }
    int front = 0;
    while (front < kModelSymbols - 1) {
        int firstSwap = -1;
        for (int j = kModelSymbols - 2; j >= front; j--) {
            if (weight[list[j + 1]] > weight[list[j]]) {
                int16_t t = list[j];
                list[j] = list[j + 1];
                list[j + 1] = t;
                firstSwap = j;
            }
        }
        if (firstSwap < 0) break;
        front = firstSwap + 1;
    }
    // The list notes the order only: these weights do not fit there. A
    // total above any real one sends the next build to sort the whole list
    // instead of comparing weights with it.
    for (int k = 0; k < kModelSymbols; k++) model->lastList[k] = (uint64_t)list[k];
    model->builtTotal = INT64_MAX;
    for (int k = kModelSymbols - 1; k >= 1; k--) {
        int16_t x = list[k - 1], y = list[k];
        int16_t inner = (int16_t)(kModelNodes - k);
        weight[inner] = weight[x] + weight[y];
        nodes[inner].child0 = x;
        nodes[inner].child1 = y;
        int place = k - 1;
        while (place > 0 && weight[list[place - 1]] < weight[inner]) {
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
static const int kKeyShift = kListWeightShift;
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
// order; returns whether it finished. keys[-1] must be kNoEntry, which
// ends every walk to the front.
static bool InsertionSortKeys(uint64_t* keys, int count, int budget) {
    int moves = 0;
    for (int i = 1; i < count; i++) {
        uint64_t key = keys[i];
        int j = i;
        while (keys[j - 1] < key) {
            keys[j] = keys[j - 1];
            j--;
        }
        keys[j] = key;
        moves += i - j;
        if (moves > budget) return false;
    }
    return true;
}

// Sorts keys into decreasing order of weight, keeping the order of equal
// weights: a counting sort on each byte of the weight, lowest first, as
// many bytes as the largest weight has. No comparison branches on the
// data, which matters when the keys are far out of order.
static void RadixSortKeys(uint64_t* keys, int count) {
    uint64_t other[kModelSymbols];
    uint64_t weightBits = 0;
    for (int k = 0; k < count; k++) weightBits |= keys[k];
    weightBits >>= kKeyShift;
    uint64_t* from = keys;
    uint64_t* to = other;
    for (int shift = kKeyShift; weightBits != 0; shift += 8, weightBits >>= 8) {
        uint32_t start[256] = {};
        for (int k = 0; k < count; k++) start[(from[k] >> shift) & 255]++;
        // The heaviest byte value first.
        uint32_t at = 0;
        for (int b = 255; b >= 0; b--) {
            uint32_t n = start[b];
            start[b] = at;
            at += n;
        }
        for (int k = 0; k < count; k++) to[start[(from[k] >> shift) & 255]++] = from[k];
        uint64_t* t = from;
        from = to;
        to = t;
    }
    if (from != keys) memcpy(keys, from, (size_t)count * sizeof keys[0]);
}

// Sorts distinct keys into decreasing order. They come in the previous
// list's order, often nearly sorted already; past a budget of insertion
// steps the radix sort finishes. Keys of equal weight then still stand in
// the previous list's order (the sorted front holds the earlier ones), so
// sorting by weight alone, stably, sorts the keys. keys[-1] must be
// kNoEntry.
static void SortKeys(uint64_t* keys, int count) {
    if (!InsertionSortKeys(keys, count, 4 * count + 64)) RadixSortKeys(keys, count);
}

// The leaves' list starts here; the entries before it stand for "no leaf
// left".
static const int kLeafStart = 4;

// Where the merge's two queues stand. Indices as wide as pointers, so that
// none is widened at every use.
struct MergeQueues {
    uint64_t* innerKeys;       // the inner nodes [head, tail); kNoEntry from tail on
    const uint64_t* leafKeys;  // the leaves, heaviest first, from kLeafStart on
    ptrdiff_t head, tail;      // node kModelSymbols + t is the t-th inner node made
    ptrdiff_t leafCount;       // index of the lightest leaf left
};

// The leaves' keys in the previous build's order, with the current
// weights, and the weights' total. False when a weight is outside the
// keys' range: below 1 or above 2^43, or a total of 2^44 or more.
static bool KeysInPreviousOrder(const HuffmanModel* model, uint64_t* list, uint64_t* total) {
    uint64_t sum = 0, spread = 0;
    for (int k = 0; k < kModelSymbols; k++) {
        int s = SortedSymbol(model, k);
        int64_t weight = model->weights[s];
        spread |= (uint64_t)(weight - 1);  // stays below 2^43 while every weight is 1..2^43
        sum += (uint64_t)weight;
        list[k] = (uint64_t)weight << kKeyShift | kLeafTag | (uint64_t)(kModelSymbols - 1 - k) << kPositionShift |
                  (uint64_t)s;
    }
    *total = sum;
    // Keys hold weights below 2^44, and so does the root if the total is.
    return spread < (uint64_t)kKeyWeights / 2 && sum < (uint64_t)kKeyWeights;
}

// Sorts the keys whose weights changed since the last build (lastList
// holds the weights of then) and merges them into the others, which are
// still in order.
static void SortChangedKeys(const uint64_t* lastList, uint64_t* list) {
    uint64_t unchanged[kModelSymbols + 1], changedKeys[kModelSymbols + 2];
    uint64_t* changed = changedKeys + 1;
    changedKeys[0] = kNoEntry;
    int u = 0, c = 0;
    for (int k = 0; k < kModelSymbols; k++) {
        uint64_t key = list[k];
        int moved = key >> kKeyShift != lastList[k] >> kKeyShift;
        unchanged[u] = key;
        changed[c] = key;
        u += 1 - moved;
        c += moved;
    }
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

// The new list: a stable sort of the previous one by the current weights.
// Late in an entry many symbols have changed a little since the last
// build, and the whole list, nearly sorted, is sorted in place. Early the
// weights grow by more than a 32nd of the total between builds: few
// symbols were coded, but they move far, and they alone are sorted. (After
// a plain build the noted total is above any real one, and the whole list
// is sorted.)
static void SortByCurrentWeights(const HuffmanModel* model, uint64_t* list, uint64_t total) {
    int64_t growth = (int64_t)total - model->builtTotal;
    if (growth > (int64_t)total / 32)
        SortChangedKeys(model->lastList, list);
    else if (!InsertionSortKeys(list, kModelSymbols, kModelSymbols))
        RadixSortKeys(list, kModelSymbols);
}

// Lays out node n over `last` and `before` (taken in this order); its key.
static inline uint64_t MakeNode(CodeNode* nodes, ptrdiff_t n, uint64_t last, uint64_t before, uint64_t weight) {
    nodes[n] = CodeNode{NodeOfKey(before), NodeOfKey(last)};
    return weight << kKeyShift | (uint64_t)n;
}

// The next node, at the end of the inner queue.
static inline void QueueNode(CodeNode* nodes, MergeQueues* q, uint64_t last, uint64_t before) {
    uint64_t weight = (last >> kKeyShift) + (before >> kKeyShift);
    q->innerKeys[q->tail] = MakeNode(nodes, kModelSymbols + q->tail, last, before, weight);
    q->tail++;
}

// Takes every entry of weight w, the lightest, from both queues: merges
// them in pairs, queued newest first, and an odd one out with the
// lightest entry after them.
static inline void MergeLightestWeight(CodeNode* nodes, MergeQueues* q, uint64_t w) {
    // The entries of weight w in taking order: inner [head, head + inners),
    // then the leaves from leafCount down. The pairs are made in this order.
    int inners = RunOfWeight(q->innerKeys + q->head, 1, w, (int)(q->tail - q->head));
    int leaves = RunOfWeight(q->leafKeys + q->leafCount, -1, w, (int)(q->leafCount - kLeafStart + 1));
    int pairs = (inners + leaves) / 2;
    uint64_t pairWeight = 2 * w;
    ptrdiff_t n = kModelSymbols + q->tail;
    uint64_t* at = q->innerKeys + q->tail + pairs;
    const uint64_t* in = q->innerKeys + q->head;
    const uint64_t* lightest = q->leafKeys + q->leafCount;  // leaves taken downward
    int i = 0, l = 0;
    for (; i + 1 < inners; i += 2, n++) *--at = MakeNode(nodes, n, in[i], in[i + 1], pairWeight);
    if (i < inners && leaves > 0) {
        *--at = MakeNode(nodes, n, in[i], lightest[0], pairWeight);
        i++, l++, n++;
    }
    for (; l + 1 < leaves; l += 2, n++) *--at = MakeNode(nodes, n, lightest[-l], lightest[-l - 1], pairWeight);
    uint64_t odd = i < inners ? in[i] : l < leaves ? lightest[-l] : 0;
    q->tail += pairs;
    q->head += inners;
    q->leafCount -= leaves;
    if (odd != 0) {
        // The odd one out and the lightest entry left.
        uint64_t next = q->innerKeys[q->head];
        uint64_t leaf = q->leafKeys[q->leafCount];
        ptrdiff_t innerFirst = next < leaf;
        uint64_t before = innerFirst ? next : leaf;
        q->head += innerFirst;
        q->leafCount -= 1 - innerFirst;
        QueueNode(nodes, q, odd, before);
    }
}

// The merge rule takes the two last (lightest) entries of the list and
// puts the new node after every entry of greater or equal weight. Every
// new node weighs at least as much as the one before, so the list is the
// sorted leaves interleaved with the inner nodes, and its last entry is
// the lighter of two queues' heads:
//   - the leaves, taken from the back of the sorted list;
//   - the inner nodes in taking order: by weight, and of equal weights the
//     newest first, since it was put behind the others. A tie between a
//     leaf and an inner node goes to the inner node, put behind the leaf
//     (the keys compare so).
// Entries are taken in order of weight, so a node made of a <= b weighs no
// less than one made before of c <= d, and the same only when a = b = c =
// d. All entries of the lightest weight w are taken one after another
// (what they make weighs at least 2w), so they are merged in pairs at
// once: these pairs are the only nodes of equal weight, and they join the
// queue newest first. An odd one out is merged with whatever is lightest
// after the pairs, weighing more.
static void MergeIntoTree(CodeNode* nodes, const uint64_t* leafKeys) {
    uint64_t innerKeys[kModelSymbols + 4];
    for (uint64_t& key : innerKeys) key = kNoEntry;
    MergeQueues q = {innerKeys, leafKeys, 0, 0, kLeafStart + kModelSymbols - 1};
    while (q.tail < kModelSymbols - 1) {
        // The lightest entry, and the lightest after it, from the two heads
        // of each queue, all loaded at once. Which queue each comes from
        // depends on the data: plain selections, which compile to
        // conditional moves rather than branches.
        uint64_t inner = innerKeys[q.head], inner1 = innerKeys[q.head + 1];
        uint64_t leaf = leafKeys[q.leafCount], leaf1 = leafKeys[q.leafCount - 1];
        ptrdiff_t firstInner = inner < leaf;
        uint64_t first = firstInner ? inner : leaf;
        uint64_t nextInner = firstInner ? inner1 : inner;
        uint64_t nextLeaf = firstInner ? leaf : leaf1;
        ptrdiff_t secondInner = nextInner < nextLeaf;
        uint64_t second = secondInner ? nextInner : nextLeaf;
        uint64_t w = first >> kKeyShift;
        if (second >> kKeyShift == w) {
            MergeLightestWeight(nodes, &q, w);
            continue;
        }
        q.head += firstInner + secondInner;
        q.leafCount -= 2 - firstInner - secondInner;
        QueueNode(nodes, &q, first, second);
    }
}

void BuildCodeTree(HuffmanModel* model) {
    uint64_t leafKeys[kLeafStart + kModelSymbols];
    uint64_t* list = leafKeys + kLeafStart;
    uint64_t total;
    if (!KeysInPreviousOrder(model, list, &total)) {
        BuildCodeTreePlainly(model);
        return;
    }
    // "No leaf left" for the merge; the last also ends every walk to the
    // front of the sort.
    for (int k = 0; k < kLeafStart; k++) leafKeys[k] = kNoEntry;
    SortByCurrentWeights(model, list, total);
    // The order the next build starts from.
    for (int k = 0; k < kModelSymbols; k++) model->lastList[k] = list[k];
    model->builtTotal = (int64_t)total;
    MergeIntoTree(model->nodes, leafKeys);
}
