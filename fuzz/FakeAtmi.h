#pragma once
// A stand-in for the workstation client inside the service-library fuzz
// targets: tpcall hands back whatever reply the target scripted, through
// buffers of exactly the requested size (so a write past one is caught).
#include <cstddef>
#include <string>

namespace fakeatmi {

struct Script {
    bool failAlloc = false;  // tpalloc returns null
    int callResult = 0;      // tpcall's result (nonzero: the call failed)
    std::string reply;       // bytes tpcall delivers
    // Seen by the fake:
    std::string service;  // last service called
    std::string request;  // last request bytes
    size_t live = 0;      // buffers allocated and not yet freed
    bool termCalled = false;
};

Script& script();
void reset();

}  // namespace fakeatmi
