#include "core/format/keystream.h"

#include <string.h>

#include "core/common/run_once.h"

uint32_t KeystreamSeedFor(bool passwordFlag, uint16_t passwordCheck) {
    return passwordFlag ? (kKeystreamSeed & 0xFFFF0000u) | passwordCheck : kKeystreamSeed;
}

// The register times x^j modulo x^31 + x^3 + 1, for 1 <= j <= 8: the j bits
// shifted out at the top fold back in at bits 3 and 0 (x^31 = x^3 + 1), and
// the fold cannot overflow again.
static inline uint32_t StepRegister(uint32_t state, int j) {
    uint32_t out = state >> (31 - j);
    return ((state << j) & 0x7FFFFFFFu) ^ (out << 3) ^ out;
}

// The register's next eight output bytes depend linearly (over GF(2)) on
// its state, so they are the XOR of the contributions of its four bytes:
// gByteTables[c][v] holds the eight outputs, lowest byte first, of a state
// whose byte c is v and whose other bits are 0. Filled once, at first use
// (see RunOnce).
static uint64_t gByteTables[4][256];
static uint32_t gByteTablesState;

static void FillByteTables() {
    for (int c = 0; c < 4; c++)
        for (uint32_t v = 0; v < 256; v++) {
            uint32_t state = (v << (8 * c)) & 0x7FFFFFFFu;
            uint64_t outputs = 0;
            for (int j = 1; j <= 8; j++) outputs |= (uint64_t)(uint8_t)StepRegister(state, j) << (8 * (j - 1));
            gByteTables[c][v] = outputs;
        }
}

void KeystreamApply(const KeystreamCursor* cursor, uint8_t* bytes, size_t count) {
    if (count == 0) return;
    const int32_t passwordLength = cursor->passwordLength;
    if (passwordLength > 0) {
        int32_t index = *cursor->passwordIndex;
        for (size_t i = 0; i < count; i++) {
            bytes[i] ^= cursor->password[index - 1];
            index = index == passwordLength ? 1 : index + 1;
        }
        *cursor->passwordIndex = index;
    }
    // Galois LFSR, x^31 + x^3 + 1, stepped before each byte; the byte takes
    // the low 8 bits. Bit 31 of a seed falls out at the first shift. Eight
    // bytes at a time: their outputs from the tables, XORed in as one
    // little-endian word.
    RunOnce(&gByteTablesState, FillByteTables);
    uint32_t state = *cursor->keystreamState & 0x7FFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t outputs = gByteTables[0][state & 0xFF] ^ gByteTables[1][(state >> 8) & 0xFF] ^
                           gByteTables[2][(state >> 16) & 0xFF] ^ gByteTables[3][state >> 24];
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        word ^= outputs;
        memcpy(bytes + i, &word, 8);
        state = StepRegister(state, 8);
    }
    for (; i < count; i++) {
        state = StepRegister(state, 1);
        bytes[i] ^= (uint8_t)state;
    }
    *cursor->keystreamState = state;
}
