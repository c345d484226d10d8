// An outside miner for tests: solves a getwork reply from its fields alone,
// as a miner on another machine would, with the chain's public hash
// functions: the signature s = h * kinv + prk (mod n) every 64 nonces, the
// whole-block hash over the reply's transactions, and the proof-of-work hash
// from the reply's A, B, prevhashblock and instruction words.
#ifndef TOVALINE_TEST_WORKSOLVER_H
#define TOVALINE_TEST_WORKSOLVER_H

#include "rpcmining.h"

#include <cstdint>
#include <optional>
#include <vector>

// The solved 185-byte header, or nothing when no nonce below nMaxNonces
// meets the target. Throws std::runtime_error for a malformed reply.
[[nodiscard]] std::optional<std::vector<unsigned char>> SolveWork(const CWorkReply& reply, uint32_t nMaxNonces);

// d = pmr * r^-1 mod n, with r from the signature in "data": the secret a
// reply gives away, as 32 big-endian bytes.
[[nodiscard]] std::vector<unsigned char> SecretFromReply(const CWorkReply& reply);

#endif
