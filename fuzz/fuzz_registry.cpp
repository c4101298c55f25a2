/*
 * Keeps the name-to-function map in a function-local static, so registrations made during static
 * initialisation find it built, whatever their order.
 */
#include "fuzz_target.h"

namespace kivfuzz {

std::map<std::string, TargetFn>& targets() {
    static std::map<std::string, TargetFn> all;
    return all;
}

}  // namespace kivfuzz
