// Keccak-512: the sponge over the Keccak-f[1600] permutation with a rate of
// 72 bytes and the original multi-rate padding (first padding byte 0x01).
// This is NOT FIPS 202 SHA3-512, whose padding starts with 0x06: the two give
// different digests for every message.
//
// Streaming use over a caller-owned context (no state of its own, no
// allocation):
//
//   Keccak512Context ctx;
//   Keccak512Init(ctx);
//   Keccak512Update(ctx, header, 185);
//   Keccak512Final(ctx, digest);     // digest: 64 bytes; ctx is ready again
//
// Thread safety: functions touch only the context they are given; separate
// contexts may be used from separate threads at once.
#ifndef TOVALINE_KECCAK_H
#define TOVALINE_KECCAK_H

#include <cstddef>
#include <cstdint>

// Bytes of a Keccak-512 digest.
constexpr size_t KECCAK512_DIGEST_SIZE = 64;

// Bytes absorbed per permutation by Keccak-512.
constexpr size_t KECCAK512_RATE = 72;

// Sponge state of one Keccak-512 computation. Invariant between calls:
// bufferedBytes < rate; lane (x, y) is lanes[x + 5 * y], read from and written
// to bytes little-endian.
struct Keccak512Context {
    unsigned char buffer[144];  // widest rate of the Keccak family; 72 used here
    size_t bufferedBytes;
    size_t rate;
    uint64_t lanes[25];
};

// Applies the 24-round Keccak-f[1600] permutation to the 25 lanes in place.
void KeccakF1600(uint64_t lanes[25]);

// Clears the lanes, empties the buffer and sets the rate to 72 bytes.
void Keccak512Init(Keccak512Context& ctx);

// Absorbs len bytes (len may be 0; data may then be null).
void Keccak512Update(Keccak512Context& ctx, const void* data, size_t len);

// Pads, writes the 64-byte digest to out and re-initialises the context, so
// it can hash the next message without a new Keccak512Init.
void Keccak512Final(Keccak512Context& ctx, unsigned char out[KECCAK512_DIGEST_SIZE]);

// As Keccak512Final after appending the bitCount (0 to 7) most significant
// bits of extraBits to the message. With extraBits 0x80 and bitCount 2 the
// first padding byte is 0x06, which turns the sponge into FIPS 202 SHA3-512.
// REQUIRES: bitCount <= 7.
void Keccak512FinalBits(Keccak512Context& ctx, unsigned char extraBits, unsigned bitCount,
                        unsigned char out[KECCAK512_DIGEST_SIZE]);

// One-shot Keccak-512 of len bytes.
void Keccak512(const void* data, size_t len, unsigned char out[KECCAK512_DIGEST_SIZE]);

#endif
