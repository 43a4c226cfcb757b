// Counting allocator: the programs of tests/ and bench/ and the stress host replace the global
// operator new with one that counts, so a test, benchmark or host can prove a render path allocates
// nothing. Linked as an object (the library `platform_alloc`), never from an archive, or the C++
// runtime's operator new could win.
#pragma once

#include <cstdint>

namespace testing_alloc {

// Allocations made by the calling thread since it started.
std::uint64_t threadAllocations();

// Counts the calling thread's allocations made while it is alive.
class AllocationScope {
public:
    AllocationScope() : start_(threadAllocations()) {}
    std::uint64_t count() const { return threadAllocations() - start_; }

private:
    std::uint64_t start_;
};

}  // namespace testing_alloc
