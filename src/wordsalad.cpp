/*
 * Turns 64 bytes into text, eight bytes to a pass: three 16-bit word indexes, one single-byte
 * index and a joiner that may add a fifth word. The writer appends each word and a blank to the
 * caller's buffer. WordSalad supplies such a buffer and returns a string.
 */
#include "wordsalad.h"

#include <cstring>

namespace {

constexpr std::array<uint512, 256> MakeByteFill()
{
    std::array<uint512, 256> rows{};
    // The multiplication repeats the byte across the word: 2 becomes 0x02020202.
    for (uint32_t v = 0; v < 256; ++v)
        for (uint32_t& word : rows[v].pn)
            word = v * 0x01010101u;
    return rows;
}

// Little-endian 16-bit index from two salad bytes.
inline unsigned Pair(const unsigned char* v)
{
    return v[1] * 256u + v[0];
}

class SaladWriter {
public:
    explicit SaladWriter(char* out) : out_(out) {}

    void Append(const SaladWord& word)
    {
        // Copies all eight letters, but advances by the real length, so the blank and the next
        // word overwrite the padding.
        std::memcpy(out_ + length_, word.letters, sizeof(word.letters));
        length_ += word.length;
        out_[length_++] = ' ';
    }
    size_t Length() const { return length_; }

private:
    char* out_;
    size_t length_ = 0;
};

} // namespace

constinit const std::array<uint512, 256> saladByteFill512 = MakeByteFill();

size_t WriteWordSalad(const unsigned char v[64], char out[WORD_SALAD_BUFFER_SIZE])
{
    SaladWriter salad(out);
    // Every pass adds at least 16 characters, so the length ends the loop
    // within the 64 bytes; the byte bound only makes that evident.
    for (size_t k = 0; k < 64 && salad.Length() <= 120; k += 8) {
        salad.Append(saladAdjectives[Pair(v + k) % saladAdjectives.size()]);
        salad.Append(saladNouns[Pair(v + k + 2) % saladNouns.size()]);
        salad.Append(saladVerbs[Pair(v + k + 4) % saladVerbs.size()]);
        salad.Append(saladAdverbs[v[k + 6] % saladAdverbs.size()]);
        // A joiner of 20 picks preposition 20 % 15 = 5; values 32 to 223 add no word.
        const unsigned joiner = v[k + 7];
        if (joiner <= 31)
            salad.Append(saladPrepositions[joiner % saladPrepositions.size()]);
        else if (joiner >= 224)
            salad.Append(saladConjunctions[joiner % saladConjunctions.size()]);
    }
    return salad.Length();
}

std::string WordSalad(const unsigned char v[64])
{
    char text[WORD_SALAD_BUFFER_SIZE];
    const size_t length = WriteWordSalad(v, text);
    return std::string(text, length);
}
