// Stand-ins for the store's system calls: a file system without hard links.
#pragma once

#include <cerrno>

#include "store/store.hpp"

namespace korvelin::store::testing {

// link() fails as it does on FAT, exFAT and some FUSE and network file systems.
class NoLinks : public FileOps {
public:
    explicit NoLinks(int error = EPERM) : error_(error) {}
    int link(const char*, const char*) const override {
        errno = error_;
        return -1;
    }

private:
    int error_;
};

}  // namespace korvelin::store::testing
