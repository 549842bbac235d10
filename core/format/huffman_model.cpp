/*
 * Sets a model to the format's initial weights and identity order, or copies another model's
 * weights and last list while leaving its own tree nodes as they are.
 */
#include "core/format/huffman_model.h"

#include <string.h>

void ResetModel(HuffmanModel* model, ModelKind kind) {
    model->builtTotal = 0;
    for (int s = 0; s < kModelSymbols; s++) {
        // Only the distance model's first 64 symbols start at weight 2, so a distance model starts
        // with builtTotal 64*2 + 448 = 576 and a literal/length model with 512.
        int64_t weight = (kind == kDistanceModel && s < kNearDistanceSymbols) ? kNearDistanceWeight : 1;
        model->weights[s] = weight;
        // The identity list, sorted by the initial weights.
        model->lastList[s] = (uint64_t)weight << kListWeightShift | (uint64_t)s;
        model->builtTotal += weight;
        // The leaves keep their lack of children.
        model->nodes[s].child0 = kNoChild;
        model->nodes[s].child1 = kNoChild;
    }
}

void CopyModelWeights(HuffmanModel* model, const HuffmanModel* from) {
    memcpy(model->weights, from->weights, sizeof model->weights);
    memcpy(model->lastList, from->lastList, sizeof model->lastList);
    model->builtTotal = from->builtTotal;
}
