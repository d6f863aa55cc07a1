// sha256.h - SHA-256 (FIPS 180-4) of the inputs the batch converts, so that
// the manifest names exactly the bytes that were read and a resumed run can
// tell an unchanged document from a replaced one.
#ifndef SDCBATCH_SHA256_H
#define SDCBATCH_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sdcbatch {

class Sha256 {
public:
    // The blocks go through the processor's SHA instructions where it has
    // them (x86's SHA extensions), else through the portable code; portable
    // asks for the portable code whatever the processor (the tests compare
    // the two).
    explicit Sha256(bool portable = false);
    void Update(const void *data, size_t size);
    std::string HexDigest();  // ends the hash: 64 lowercase hex digits
    // Whether this processor's SHA instructions are used (without portable).
    static bool Accelerated();
    // Hashes whole 64-byte blocks into an eight-word state.
    using Blocks = void (*)(uint32_t *state, const uint8_t *data, size_t blocks);

private:
    Blocks blocks_;
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t used_ = 0;     // bytes waiting in buffer_ (< 64)
    uint64_t total_ = 0;  // bytes hashed so far
};

}  // namespace sdcbatch

#endif
