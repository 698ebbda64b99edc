/*
 * Hashes a byte stream that may arrive in pieces of any size; how it is split does not change the
 * result. bytes gathers input in tail_ and hands each full group of eight to compress, and count
 * feeds its value through bytes as well. finish works on a copy of the state, so it can be called
 * midway and more input may follow.
 */
#include "bench/fingerprint.hpp"

#include <bit>

#include <fmt/format.h>

namespace bench {

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

void Fingerprint::compress(std::uint64_t block) {
    State state{v0_, v1_, v2_, v3_};
    state.v3 ^= block;
    state.round();  // one compression round
    state.v0 ^= block;
    v0_ = state.v0;
    v1_ = state.v1;
    v2_ = state.v2;
    v3_ = state.v3;
}

void Fingerprint::bytes(std::string_view data) {
    for (const char c : data) {
        // The byte at position 10 is shifted by 8 * (10 % 8) = 16 bits. Without the unsigned char
        // cast a byte above 0x7F could be sign-extended over its neighbours.
        tail_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }
}

void Fingerprint::count(std::uint64_t value) {
    char little_endian[8];
    for (int i = 0; i < 8; ++i) little_endian[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    bytes(std::string_view(little_endian, 8));
}

std::uint64_t Fingerprint::finish() const {
    // At most seven bytes are pending, so the top byte is free for the low eight bits of the
    // length.
    const std::uint64_t last = tail_ | (length_ << 56);
    State state{v0_, v1_, v2_, v3_};
    state.v3 ^= last;
    state.round();
    state.v0 ^= last;
    state.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i) state.round();  // three finalisation rounds
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string Fingerprint::hex() const { return fmt::format("{:016x}", finish()); }

}  // namespace bench
