#pragma once
// Fingerprints of a run's inputs, so two reports can tell whether they measured against the
// same dictionary and the same reference texts: SipHash-1-3 with the zero key over a byte
// stream in which a text is its UTF-8 bytes and one 0xFF byte, and a count eight
// little-endian bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

class Fingerprint {
public:
    void bytes(std::string_view data);
    void text(std::string_view value) {
        bytes(value);
        bytes("\xFF");
    }
    void count(std::uint64_t value);

    std::uint64_t finish() const;
    // Sixteen lower-case hexadecimal digits.
    std::string hex() const;

private:
    void compress(std::uint64_t block);

    std::uint64_t v0_ = 0x736f6d6570736575ull;
    std::uint64_t v1_ = 0x646f72616e646f6dull;
    std::uint64_t v2_ = 0x6c7967656e657261ull;
    std::uint64_t v3_ = 0x7465646279746573ull;
    std::uint64_t tail_ = 0;    // bytes not yet forming a whole block, little-endian
    std::uint64_t length_ = 0;  // bytes taken in
};

}  // namespace bench
