// Word salad: a line of English words chosen by the 64 bytes of a 512-bit
// value, hashed by the proof of work from height 300000 on and shown by the
// mining commands. Its words come from six fixed tables, one per word class,
// that together hold the 2048 words of the standard English mnemonic list;
// a word is chosen by its index, so the order of each table is consensus.
//
//   char salad[WORD_SALAD_BUFFER_SIZE];
//   size_t length = WriteWordSalad(digest.begin(), salad);  // no allocation
//   Keccak512Update(ctx, salad, WORD_SALAD_HASHED_LENGTH);
//
// Everything here is read-only after static initialisation and may be used
// from any thread.
#ifndef TOVALINE_WORDSALAD_H
#define TOVALINE_WORDSALAD_H

#include "uint256.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// One word of a table: its letters padded with NULs to eight, so that the
// salad copies every word with one fixed-size move. Built at compile time
// only; a word longer than eight letters does not compile.
struct SaladWord {
    template <size_t N>
    consteval SaladWord(const char (&word)[N]) : letters{}, length(N - 1)
    {
        static_assert(N >= 2 && N <= 9, "a table word has 1 to 8 letters");
        for (size_t i = 0; i + 1 < N; ++i)
            letters[i] = word[i];
    }

    [[nodiscard]] constexpr std::string_view text() const { return {letters, length}; }

    char letters[8];
    unsigned char length;
};

// The word tables (generated into wordlists.cpp). Nouns are every word of the
// English list in no other table, in alphabetical order; the other tables are
// alphabetical too, except that in saladVerbs "assault" follows "assume" and
// "urge" follows "use". Every word is 3 to 8 lower-case letters.
extern const std::array<SaladWord, 1222> saladNouns;
extern const std::array<SaladWord, 433> saladVerbs;
extern const std::array<SaladWord, 323> saladAdjectives;
extern const std::array<SaladWord, 48> saladAdverbs;
extern const std::array<SaladWord, 15> saladPrepositions;
extern const std::array<SaladWord, 7> saladConjunctions;

// Row v has all 64 bytes equal to v: runs of one byte value for the last
// proof-of-work stage.
extern const std::array<uint512, 256> saladByteFill512;

// Bytes of a salad that the proof of work hashes; no salad is shorter.
constexpr size_t WORD_SALAD_HASHED_LENGTH = 121;

// Longest possible salad: passes run while at most 120 characters are
// written, and one pass adds at most four 8-letter words and a 7-letter one,
// each with its blank.
constexpr size_t WORD_SALAD_MAX_LENGTH = 120 + 4 * 9 + 8;

// Room for the longest salad and the slack of the fixed-size word copies.
constexpr size_t WORD_SALAD_BUFFER_SIZE = WORD_SALAD_MAX_LENGTH + 8;

// Writes the salad of v[0..63] to out (no terminating NUL) and returns its
// length, 121 to WORD_SALAD_MAX_LENGTH. The salad ends with a blank; bytes of
// out past its length are scratch.
[[nodiscard]] size_t WriteWordSalad(const unsigned char v[64], char out[WORD_SALAD_BUFFER_SIZE]);

// The salad of v[0..63] as text, for display.
[[nodiscard]] std::string WordSalad(const unsigned char v[64]);

#endif
