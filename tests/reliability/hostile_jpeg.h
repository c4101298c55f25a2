// Damaged variants of real JPEG files: cuts at many lengths and seeded byte corruptions.
#ifndef KIV_TESTS_RELIABILITY_HOSTILE_JPEG_H
#define KIV_TESTS_RELIABILITY_HOSTILE_JPEG_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kivtest {

struct HostileInput {
    std::string what;                  // file and damage, for failure messages
    std::vector<unsigned char> bytes;  // exactly the damaged stream, nothing after it
};

// Every real JPEG file below the shared test images.
std::vector<std::string> realJpegFiles();

// Cuts and corruptions of `file`. Small files get every prefix; larger ones every prefix of their
// headers and then cuts spread over the rest, so that the decoding work per file stays bounded.
// `seed` fixes the corruptions.
std::vector<HostileInput> hostileVariants(const std::string& file, std::uint32_t seed);

}  // namespace kivtest

#endif
