/*
 * Resets both models and builds their trees in the order the decoder does.
 */
#include "packer/item_writer.h"

void ItemWriter::Start() {
    ResetModelEncoder(literalLength.get(), kLiteralLengthModel);
    ResetModelEncoder(distance.get(), kDistanceModel);
    BuildModelEncoder(distance.get());
    BuildModelEncoder(literalLength.get());
}
